// Decoding of received APDUs into the records of apdu_records.h. Every operation returns 0
// on success or a negative code: -2 invalid parameters or an unexpected message choice, -3 a
// payload that does not decode or an unknown event type, -5 an APDU that does not decode or an
// empty protocol list, -6 an oversized system-id, -7 memory exhausted.
#pragma once

#include "src/apdu/apdu_records.h"

// Decodes one whole APDU (4-byte header included). The record receives what the kind yields.
int32_t deserializeApdu(const uint8_t* bytes, int32_t length, ApduKind* kind, ApduRecord* record);

// The association APDUs: AARQ, AARE, RLRQ, RLRE, ABRT.
int32_t deserializeAssociationApdu(const uint8_t* bytes, int32_t length, ApduKind* kind,
                                   ApduRecord* record);

// Fills `info` from a decoded ApduType holding an AARQ.
int32_t deserializeAssociationRequest(const ApduType* value, AssociationRequestInfo* info);

// Fills `info` from one data-proto entry whose data-proto-info is PhdAssociationInformation.
int32_t getDataPrototype(DataProtoInfo* info, const DataProto* entry);

// Decodes a PRST down to its DataApdu and classifies the message it carries.
int32_t deserializePresentationApdu(DecodedPrst* record, const uint8_t* bytes, int32_t length);

// Classifies an event report by its event type and decodes its event-info.
int32_t deserializeEventReportPrstApdu(const DataApdu* apdu, DecodedPrst* record);

// Classifies an action result by its action type and decodes its action-info-args.
int32_t classifyActionResult(DecodedPrst* record);

// The invoke-id of a PRST (0 when its DataApdu does not decode that far); -2 for anything else.
int32_t getInvokeID(const uint8_t* bytes, int32_t length);
