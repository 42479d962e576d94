// Configuration reports for tests, assembled from their parts: attributes, lists, objects, and
// the ConfigReport that a recorded configuration event report carries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "src/codec/owned_value.h"
#include "src/codec/types/catalogue.h"
#include "support/hex.h"
#include "support/mder_bytes.h"
#include "support/prst_message.h"
#include "support/vectors.h"

namespace config_bytes {

// One AVA-Type: attribute id, value length, value.
inline Bytes attr(uint16_t id, const char* valueHex) { return attribute(id, fromHex(valueHex)); }

inline Bytes object(uint16_t objClass, uint16_t handle, const std::vector<Bytes>& attributes) {
  return u16(objClass) + u16(handle) + listOf(attributes);
}

// A ConfigReport with config-report-id 0x4000.
inline Bytes report(const std::vector<Bytes>& objects) { return fromHex("40 00") + listOf(objects); }

// The encoded ConfigReport that a recorded configuration event report carries as event-info.
inline Bytes recordedReport(const std::string& name) {
  const OwnedValue<DataApdu> data = decodePrstMessage(exampleVector(name));
  if (!data || data->message.present != DataApdu_message::PR_roiv_cmip_confirmed_event_report) {
    ADD_FAILURE() << name << " is not a confirmed event report";
    return {};
  }
  const ANY& info = data->message.choice.roiv_cmip_confirmed_event_report.event_info;
  return Bytes(info.buf, info.buf + info.size);
}

}  // namespace config_bytes
