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
#include "support/vectors.h"

namespace config_bytes {

using Bytes = std::vector<uint8_t>;

inline void appendU16(Bytes& out, size_t n) {
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
}

// One AVA-Type: attribute id, value length, value.
inline Bytes attr(uint16_t id, const char* valueHex) {
  const Bytes value = fromHex(valueHex);
  Bytes out;
  appendU16(out, id);
  appendU16(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// A list header (count, length) followed by its elements.
inline Bytes list(const std::vector<Bytes>& elements) {
  Bytes content;
  for (const Bytes& e : elements) content.insert(content.end(), e.begin(), e.end());
  Bytes out;
  appendU16(out, elements.size());
  appendU16(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes object(uint16_t objClass, uint16_t handle, const std::vector<Bytes>& attributes) {
  Bytes out;
  appendU16(out, objClass);
  appendU16(out, handle);
  const Bytes attrs = list(attributes);
  out.insert(out.end(), attrs.begin(), attrs.end());
  return out;
}

// A ConfigReport with config-report-id 0x4000.
inline Bytes report(const std::vector<Bytes>& objects) {
  Bytes out = fromHex("40 00");
  const Bytes objs = list(objects);
  out.insert(out.end(), objs.begin(), objs.end());
  return out;
}

// The encoded ConfigReport that a recorded configuration event report carries as event-info.
inline Bytes recordedReport(const std::string& name) {
  const Bytes& apduBytes = exampleVector(name);
  OwnedValue<ApduType> apdu(DEF_ApduType);
  OwnedValue<DataApdu> data(DEF_DataApdu);
  if (apdu.decode(apduBytes.data(), apduBytes.size()).code != DECODE_OK ||
      apdu->present != ApduType::PR_prst ||
      data.decode(apdu->choice.prst.buf, static_cast<size_t>(apdu->choice.prst.size)).code !=
          DECODE_OK ||
      data->message.present != DataApdu_message::PR_roiv_cmip_confirmed_event_report) {
    ADD_FAILURE() << name << " is not a confirmed event report";
    return {};
  }
  const ANY& info = data->message.choice.roiv_cmip_confirmed_event_report.event_info;
  return Bytes(info.buf, info.buf + info.size);
}

}  // namespace config_bytes
