// The reduced forms of received APDUs that the state machine works with, and the record that
// owns whichever of them an APDU produced.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "src/codec/types/catalogue.h"

// The kind of a top-level APDU: the number of its ApduType alternative.
enum ApduKind : int32_t {
  APDU_NONE = 0,
  APDU_AARQ = 1,
  APDU_AARE = 2,
  APDU_RLRQ = 3,
  APDU_RLRE = 4,
  APDU_ABRT = 5,
  APDU_PRST = 6,
};

inline constexpr int32_t DATA_PROTO_ID_20601 = 20601;
inline constexpr int32_t SYSTEM_ID_CAPACITY = 128;

// The association information of one data-proto entry, reduced to plain fields. The AARE
// builder takes the same record as input.
struct DataProtoInfo {
  int32_t configId;
  uint8_t systemId[SYSTEM_ID_CAPACITY];  // the octets of system-id; its length is not kept
  uint8_t isAgent;
  uint8_t mder, xer, per;
  uint8_t suppStop;
  uint8_t suppScopeAll, suppScopeClass, suppScopeHandle;
  uint8_t suppModeSingleRsp, suppModeTimePeriod, suppModeTimeNoLimit;
  uint8_t suppPersonId;
  uint8_t suppInitAgent;
  int32_t initAgentCount;
  int32_t initManagerCount;
};

// What an AARQ yields: one DataProtoInfo per 20601 entry of its data-proto-list, in order.
struct AssociationRequestInfo {
  uint8_t versionSupported;
  std::vector<DataProtoInfo> dataProtos;  // room for as many entries as the list had
  uint8_t dataProtoCount;
};

// What an RLRQ, RLRE or ABRT yields.
struct ReasonInfo {
  int32_t reason;
};

enum PrstKind : int32_t {
  MSG_UNCLASSIFIED = 0,
  MSG_CONFIG_REPORT = 1,
  MSG_GET_RESPONSE = 2,
  MSG_SET_RESPONSE = 3,
  MSG_ERROR_OR_REJECT = 4,
  MSG_SET_TIME_RESPONSE = 6,
  MSG_VAR_SCAN_REPORT = 7,
  MSG_MP_VAR_SCAN_REPORT = 8,
  MSG_FIXED_SCAN_REPORT = 9,
  MSG_MP_FIXED_SCAN_REPORT = 10,
  MSG_GROUPED_SCAN_REPORT = 11,
  MSG_MP_GROUPED_SCAN_REPORT = 12,
  MSG_SEGMENT_DATA = 13,
  MSG_GET_SEGMENT_INFO_RESPONSE = 14,
  MSG_CLEAR_SEGMENTS_RESPONSE = 15,
  MSG_TRIG_SEGMENT_XFER_RESPONSE = 16,
};

// A decoded presentation APDU: its DataApdu, the message kind and, by kind, the payload.
// Payloads of kinds 2, 3 and 4 point into apdu; the others are values of their own that the
// record owns (payloadType says which type to release them with).
struct DecodedPrst {
  PrstKind kind = MSG_UNCLASSIFIED;
  DataApdu apdu{};
  uint8_t multiPerson = 0;
  void* payload = nullptr;
  const TypeDescriptor* payloadType = nullptr;  // set when payload is owned

  DecodedPrst() = default;
  ~DecodedPrst();
  DecodedPrst(const DecodedPrst&) = delete;
  DecodedPrst& operator=(const DecodedPrst&) = delete;

  template <typename T>
  T* payloadAs() const { return static_cast<T*>(payload); }
};

// Whatever one received APDU yielded; which member is set follows from the kind.
struct ApduRecord {
  std::unique_ptr<AssociationRequestInfo> association;  // APDU_AARQ
  std::unique_ptr<ReasonInfo> reason;                   // APDU_RLRQ, APDU_RLRE, APDU_ABRT
  std::unique_ptr<DecodedPrst> presentation;            // APDU_PRST
};
