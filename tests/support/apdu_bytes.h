// Assembles APDU bytes for tests from their parts, computing every length on the way, so a
// case states only the fields it is about.
#pragma once

#include <cstdint>
#include <vector>

#include "support/hex.h"
#include "support/mder_bytes.h"

// A PRST carrying a DataApdu with the given invoke-id and message.
inline Bytes prst(uint32_t invokeId, uint32_t messageChoice, const Bytes& message) {
  return choiceOf(0xE700, prefixed(u16(invokeId) + choiceOf(messageChoice, message)));
}

// An event report (0x0101 confirmed, 0x0100 not) from `handle` at time 0.
inline Bytes eventReport(uint32_t invokeId, uint32_t eventType, const Bytes& eventInfo,
                         uint32_t choice = 0x0101, uint32_t handle = 0) {
  return prst(invokeId, choice, u16(handle) + fromHex("00 00 00 00") + u16(eventType) + prefixed(eventInfo));
}

// An action result (rors-cmip-confirmed-action) of the MDS.
inline Bytes actionResult(uint32_t invokeId, uint32_t actionType, const Bytes& args) {
  return prst(invokeId, 0x0207, u16(0) + u16(actionType) + prefixed(args));
}

// PhdAssociationInformation as an agent sends it, with the given system-id.
inline Bytes associationInfo(const Bytes& systemId, uint32_t configId = 0x4000) {
  return fromHex("80 00 00 00  A0 00  80 00 00 00  00 00 00 00  00 80 00 00") + prefixed(systemId) +
         u16(configId) + fromHex("00 81 01 01") + listOf({});
}

inline Bytes dataProto(uint32_t id, const Bytes& info) { return u16(id) + prefixed(info); }

// An AARQ for association version 1 with the given data-proto entries.
inline Bytes aarq(const std::vector<Bytes>& protocols) {
  return choiceOf(0xE200, fromHex("80 00 00 00") + listOf(protocols));
}
