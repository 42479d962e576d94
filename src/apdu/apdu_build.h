// Building of every APDU the manager sends. Each builder fills an EncodedApdu with the whole
// APDU, header included, ready to be sent; it returns 0, or a negative code after one message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/apdu/apdu_records.h"
#include "src/codec/owned_value.h"

inline constexpr int32_t ENCODED_APDU_CAPACITY = 65536;

// Allocate with `new EncodedApdu` (not `EncodedApdu()`), so the buffer is not zeroed first.
struct EncodedApdu {
  uint8_t data[ENCODED_APDU_CAPACITY];
  int32_t length = 0;
};

// ---- Supporting operations -------------------------------------------------------------------

// ByteConsumer that appends to an EncodedApdu (the key); negative when the bytes do not fit.
int appendToApdu(const void* bytes, size_t count, void* apdu);

// Encodes a whole ApduType into `apdu`; 0 or -4.
int32_t encodeApdu(const ApduType* value, EncodedApdu* apdu);

// Encodes `dataApdu` into the octets of the prst alternative of `value`; 0 or -4.
int32_t encodeDataApduToPrst(ApduType* value, const DataApdu* dataApdu);

// Replaces the octets of an ANY with the encoding of `value`; the bits encoded, or -1.
int32_t encodeToAny(OctetStringValue* any, const TypeDescriptor* type, const void* value);

// The manager's PhdAssociationInformation for an AARE, wrapped in a DataProto; empty on failure.
OwnedValue<DataProto> buildDataProto(const DataProtoInfo& info);

// ---- Builders ----------------------------------------------------------------------------------

int32_t buildAare(EncodedApdu* apdu, uint16_t result, const DataProtoInfo& info);
int32_t buildRlrq(EncodedApdu* apdu, int32_t reason);
int32_t buildRlre(EncodedApdu* apdu, int32_t reason);
int32_t buildAbrt(EncodedApdu* apdu, int32_t reason);
int32_t buildRoer(EncodedApdu* apdu, uint16_t invokeId, int32_t errorValue);

// Answers to the agent's confirmed event reports.
int32_t buildConfigResponse(EncodedApdu* apdu, const DecodedPrst& report, int32_t configResult);
int32_t buildScanReportResponse(EncodedApdu* apdu, const DecodedPrst& report);
int32_t buildSegDataResponse(EncodedApdu* apdu, const DecodedPrst& event);

// Manager-initiated requests.
int32_t buildGet(EncodedApdu* apdu, uint16_t invokeId, uint16_t handle);
int32_t buildConfirmedSet(EncodedApdu* apdu, uint16_t invokeId, uint16_t handle,
                          const SetOfList& modifications);
int32_t buildConfirmedAction(EncodedApdu* apdu, uint16_t invokeId, uint16_t handle,
                             uint16_t actionType, const uint8_t* args, int32_t argsLength);
