/*
 * Turns the bytes of one received APDU into plain records for the caller. The first octet picks
 * the path: a presentation APDU is decoded in layers, first the outer choice, then the DataApdu
 * inside its octets, then for some messages a further payload chosen by event or action type.
 * Other APDUs take one decode, and what is kept of them is copied into small structures before the
 * decoded value is released. A DecodedPrst holds the presentation result and tracks whether its
 * payload is its own or lies inside its DataApdu.
 */
#include "src/apdu/apdu_decode.h"

#include <cstring>
#include <new>

#include "src/codec/mder.h"
#include "src/codec/owned_value.h"
#include "src/codec/types/nomenclature_codes.h"
#include "src/common/console.h"
#include "src/common/result_codes.h"

namespace {

// High octet of the two-octet choice value that opens an APDU. The low octet is not compared here;
// the full ApduType decode settles it.
constexpr uint8_t PRST_FIRST_BYTE = 0xE7;

// One row ties an event type to the message kind reported and to the descriptor its event-info is
// decoded with.
struct EventClass {
  int32_t eventType;
  PrstKind kind;
  int8_t multiPerson;  // -1: not set for this kind
  const TypeDescriptor* payloadType;
};

// Searched from the top, first match wins. Plain, buffered and unbuffered forms of a report share
// kind and descriptor, so the distinction survives only in the event type inside the DataApdu. An
// event type without a row is refused, and the descriptor in a row must match the type readers ask
// payloadAs for.
const EventClass kEventClasses[] = {
    {MDC_NOTI_CONFIG, MSG_CONFIG_REPORT, -1, &DEF_ConfigReport},
    {MDC_NOTI_SCAN_REPORT_FIXED, MSG_FIXED_SCAN_REPORT, 0, &DEF_ScanReportInfoFixed},
    {MDC_NOTI_UNBUF_SCAN_REPORT_FIXED, MSG_FIXED_SCAN_REPORT, 0, &DEF_ScanReportInfoFixed},
    {MDC_NOTI_BUF_SCAN_REPORT_FIXED, MSG_FIXED_SCAN_REPORT, 0, &DEF_ScanReportInfoFixed},
    {MDC_NOTI_SCAN_REPORT_VAR, MSG_VAR_SCAN_REPORT, 0, &DEF_ScanReportInfoVar},
    {MDC_NOTI_UNBUF_SCAN_REPORT_VAR, MSG_VAR_SCAN_REPORT, 0, &DEF_ScanReportInfoVar},
    {MDC_NOTI_BUF_SCAN_REPORT_VAR, MSG_VAR_SCAN_REPORT, 0, &DEF_ScanReportInfoVar},
    {MDC_NOTI_SCAN_REPORT_MP_FIXED, MSG_MP_FIXED_SCAN_REPORT, 1, &DEF_ScanReportInfoMPFixed},
    {MDC_NOTI_UNBUF_SCAN_REPORT_MP_FIXED, MSG_MP_FIXED_SCAN_REPORT, 1, &DEF_ScanReportInfoMPFixed},
    {MDC_NOTI_BUF_SCAN_REPORT_MP_FIXED, MSG_MP_FIXED_SCAN_REPORT, 1, &DEF_ScanReportInfoMPFixed},
    {MDC_NOTI_SCAN_REPORT_MP_VAR, MSG_MP_VAR_SCAN_REPORT, 1, &DEF_ScanReportInfoMPVar},
    {MDC_NOTI_UNBUF_SCAN_REPORT_MP_VAR, MSG_MP_VAR_SCAN_REPORT, 1, &DEF_ScanReportInfoMPVar},
    {MDC_NOTI_BUF_SCAN_REPORT_MP_VAR, MSG_MP_VAR_SCAN_REPORT, 1, &DEF_ScanReportInfoMPVar},
    {MDC_NOTI_SEGMENT_DATA, MSG_SEGMENT_DATA, -1, &DEF_SegmentDataEvent},
    {MDC_NOTI_UNBUF_SCAN_REPORT_GROUPED, MSG_GROUPED_SCAN_REPORT, 0, &DEF_ScanReportInfoGrouped},
    {MDC_NOTI_BUF_SCAN_REPORT_GROUPED, MSG_GROUPED_SCAN_REPORT, 0, &DEF_ScanReportInfoGrouped},
    {MDC_NOTI_UNBUF_SCAN_REPORT_MP_GROUPED, MSG_MP_GROUPED_SCAN_REPORT, 1, &DEF_ScanReportInfoMPGrouped},
    {MDC_NOTI_BUF_SCAN_REPORT_MP_GROUPED, MSG_MP_GROUPED_SCAN_REPORT, 1, &DEF_ScanReportInfoMPGrouped},
};

// Decodes `octets` as `type` into a payload the record owns (also when decoding fails, so
// that a partly filled value is still released with the record).
int32_t decodeOwnedPayload(DecodedPrst* record, const TypeDescriptor* type,
                           const OctetStringValue& octets) {
  // Set before decoding, because the destructor needs the type to release whatever a failed decode
  // leaves in payload.
  record->payloadType = type;
  const DecodeResult result = mderDecode(nullptr, type, &record->payload, octets.buf,
                                         static_cast<size_t>(octets.size));
  // Truncated content (DECODE_WANT_MORE) counts as a bad value too, since no further bytes will
  // follow.
  return result.code == DECODE_OK ? 0 : RESULT_BAD_VALUE;
}

uint8_t bit(const BitStringValue& bits, int32_t n) {
  return static_cast<uint8_t>(testBit(bits, n));
}

}  // namespace

// A payload that points into apdu has a null payloadType. The first call relies on freeValue
// leaving such a value alone, as its memory is not a separate allocation.
DecodedPrst::~DecodedPrst() {
  freeValue(payloadType, payload);
  // Contents only: the DataApdu is a member of the record, so its own storage goes away with the
  // record.
  freeValue(&DEF_DataApdu, &apdu, true);
}

int32_t deserializeApdu(const uint8_t* bytes, int32_t length, ApduKind* kind, ApduRecord* record) {
  if (bytes == nullptr || length < 1 || kind == nullptr || record == nullptr) {
    consoleErr("\nInvalid parameters received in deserializeApdu() buf = NULL || length < 1\n");
    return RESULT_INVALID_PARAMETERS;
  }
  // Anything that does not start like a PRST goes this way, unknown choices included; they are
  // refused there. The length check above makes reading the first octet valid.
  if (bytes[0] != PRST_FIRST_BYTE) return deserializeAssociationApdu(bytes, length, kind, record);

  // Replaces a presentation left from an earlier call. The nothrow form turns exhausted memory
  // into a return code.
  record->presentation.reset(new (std::nothrow) DecodedPrst());
  if (!record->presentation) {
    consoleErr("\nMemory allocation error in deserializeApdu\n");
    return RESULT_OUT_OF_MEMORY;
  }
  *kind = APDU_PRST;
  // The record stays in place and kind stays set even when this fails, so callers must go by the
  // return code and not by the presence of a record.
  return deserializePresentationApdu(record->presentation.get(), bytes, length);
}

int32_t deserializeAssociationApdu(const uint8_t* bytes, int32_t length, ApduKind* kind,
                                   ApduRecord* record) {
  if (bytes == nullptr || length < 1 || kind == nullptr || record == nullptr) {
    consoleErr("\nInvalid parameters received in deserializeAssociationApdu buf = NULL || length < 1\n");
    return RESULT_INVALID_PARAMETERS;
  }
  // Released on every return, so whatever the caller is to keep has to be copied into the record
  // first.
  OwnedValue<ApduType> apdu(DEF_ApduType);
  if (apdu.decode(bytes, static_cast<size_t>(length)).code != DECODE_OK) return RESULT_BAD_VALUE;

  switch (apdu->present) {
    case ApduType::PR_aarq:
      *kind = APDU_AARQ;
      record->association.reset(new (std::nothrow) AssociationRequestInfo());
      if (!record->association) {
        consoleErr("\nMemory allocation error in deserializeAssociationApdu");
        return RESULT_OUT_OF_MEMORY;
      }
      return deserializeAssociationRequest(apdu.get(), record->association.get());
    // Only the kind is reported for an AARE; the record is left as it was.
    case ApduType::PR_aare:
      *kind = APDU_AARE;
      return 0;
    case ApduType::PR_rlrq:
    case ApduType::PR_rlre:
    // The cast works because ApduKind uses the numbers of the ApduType alternatives. Renumbering
    // either enum would break it.
    case ApduType::PR_abrt: {
      *kind = static_cast<ApduKind>(apdu->present);
      record->reason.reset(new (std::nothrow) ReasonInfo());
      if (!record->reason) {
        consoleErr("\nMemory allocation error in deserializeAssociationApdu");
        return RESULT_OUT_OF_MEMORY;
      }
      const ApduType& value = *apdu;
      // Only the alternative named by present holds a valid reason, so each is read under its own
      // test; abrt is what remains of the three labels.
      record->reason->reason = value.present == ApduType::PR_rlrq   ? value.choice.rlrq.reason
                               : value.present == ApduType::PR_rlre ? value.choice.rlre.reason
                                                                    : value.choice.abrt.reason;
      return 0;
    }
    // Also reached when a PRST is passed in directly. Neither kind nor record is changed.
    default:
      return RESULT_BAD_APDU;
  }
}

int32_t deserializeAssociationRequest(const ApduType* value, AssociationRequestInfo* info) {
  if (value == nullptr || info == nullptr) return RESULT_INVALID_PARAMETERS;
  if (value->present != ApduType::PR_aarq) return RESULT_BAD_APDU;
  const AarqApdu& aarq = value->choice.aarq;
  // Bit 0 is the only protocol version looked at.
  info->versionSupported = bit(aarq.assoc_version, 0);

  const SetOfList& protocols = aarq.data_proto_list;
  if (protocols.count == 0) {
    consoleErr("\nProtocol List Empty!!!");
    return RESULT_BAD_APDU;
  }
  try {
    // Sized for the whole list, so found can never index past the end. The empty initializer
    // zeroes every entry, which also pads the system-id of those filled below.
    info->dataProtos.assign(static_cast<size_t>(protocols.count), DataProtoInfo{});
  } catch (const std::bad_alloc&) {
    consoleErr("\nMemory allocation error in deserializeAssociationRequest");
    return RESULT_OUT_OF_MEMORY;
  }

  int32_t result = 0;
  size_t found = 0;
  for (int32_t i = 0; i < protocols.count; ++i) {
    const DataProto* entry = static_cast<const DataProto*>(protocols.items[i]);
    // Other protocols are skipped without leaving a gap. For the ids 20601, 1, 20601 the first two
    // slots are filled, the third stays zero and the count is 2. With no 20601 entry at all the
    // call succeeds with a count of 0.
    if (entry->data_proto_id != DATA_PROTO_ID_20601) continue;
    consoleOut("\n\n    %ld \n\n", static_cast<long>(entry->data_proto_id));
    result = getDataPrototype(&info->dataProtos[found], entry);
    ++found;
  }
  // The count is one byte wide; more entries than it can say are never read.
  info->dataProtoCount = static_cast<uint8_t>(found > 255 ? 255 : found);
  return result;
}

int32_t getDataPrototype(DataProtoInfo* info, const DataProto* entry) {
  if (info == nullptr || entry == nullptr) return RESULT_INVALID_PARAMETERS;
  OwnedValue<PhdAssociationInformation> association(DEF_PhdAssociationInformation);
  const DecodeResult decoded = association.decode(entry->data_proto_info.buf,
                                                  static_cast<size_t>(entry->data_proto_info.size));
  // Tested before the code, because a failed allocation also comes back as DECODE_FAILED and would
  // otherwise be reported as a bad value.
  if (!association) return RESULT_OUT_OF_MEMORY;
  if (decoded.code != DECODE_OK) {
    consoleErr("\nAPDU Decode error in getDataPrototype()\n");
    return RESULT_BAD_VALUE;
  }

  const PhdAssociationInformation& phd = *association;
  info->mder = bit(phd.encoding_rules, 0);
  info->xer = bit(phd.encoding_rules, 1);
  info->per = bit(phd.encoding_rules, 2);
  // Not read from the message: in this protocol the agent is the side that sends the association
  // request.
  info->isAgent = 1;
  info->configId = phd.dev_config_id;

  // Keeps the copy inside the fixed array: 128 octets still fit, 129 are refused. The fields set
  // above keep their values on this return.
  if (phd.system_id.size > SYSTEM_ID_CAPACITY) {
    consoleErr("\nInvalid ASN data error in getDataPrototype()\n");
    return RESULT_REQUEST_NOT_SENT;
  }
  // Octets beyond the copied ones are not cleared here. An id of 8 octets leaves the other 120 as
  // the caller prepared them, zero when called from deserializeAssociationRequest.
  if (phd.system_id.size > 0) {
    std::memcpy(info->systemId, phd.system_id.buf, static_cast<size_t>(phd.system_id.size));
  }

  // The positions have gaps: bits 1 to 3, 7 and 12 to 14 are not carried into the record.
  const BitStringValue& flags = phd.data_req_mode_capab.data_req_mode_flags;
  info->suppStop = bit(flags, 0);
  info->suppScopeAll = bit(flags, 4);
  info->suppScopeClass = bit(flags, 5);
  info->suppScopeHandle = bit(flags, 6);
  info->suppModeSingleRsp = bit(flags, 8);
  info->suppModeTimePeriod = bit(flags, 9);
  info->suppModeTimeNoLimit = bit(flags, 10);
  info->suppPersonId = bit(flags, 11);
  info->suppInitAgent = bit(flags, 15);
  info->initAgentCount = phd.data_req_mode_capab.data_req_init_agent_count;
  info->initManagerCount = phd.data_req_mode_capab.data_req_init_manager_count;
  return 0;
}

int32_t deserializePresentationApdu(DecodedPrst* record, const uint8_t* bytes, int32_t length) {
  if (record == nullptr || bytes == nullptr || length < 1) return RESULT_INVALID_PARAMETERS;
  OwnedValue<ApduType> outer(DEF_ApduType);
  // A truncated APDU yields DECODE_WANT_MORE, not DECODE_FAILED, but choiceDecode then returns
  // before it stores present, so the last test catches it.
  if (outer.decode(bytes, static_cast<size_t>(length)).code == DECODE_FAILED || !outer ||
      outer->present != ApduType::PR_prst) {
    return RESULT_BAD_APDU;
  }
  const OctetStringValue& octets = outer->choice.prst;
  // Because the slot already holds an address, the decoder fills the record's own DataApdu instead
  // of allocating one.
  void* slot = &record->apdu;
  const DecodeResult inner =
      mderDecode(nullptr, &DEF_DataApdu, &slot, octets.buf, static_cast<size_t>(octets.size));
  if (inner.code == DECODE_FAILED) return RESULT_BAD_APDU;

  DataApdu_message& message = record->apdu.message;
  switch (message.present) {
    case DataApdu_message::PR_roiv_cmip_event_report:
    case DataApdu_message::PR_roiv_cmip_confirmed_event_report:
      return deserializeEventReportPrstApdu(&record->apdu, record);
    case DataApdu_message::PR_rors_cmip_confirmed_event_report:
      consoleErr("\n Event Type unknown or unimplemented in Message Parser\n");
      return RESULT_BAD_VALUE;
    case DataApdu_message::PR_rors_cmip_get:
      // Borrowed from apdu, so payloadType stays null and the payload is valid only as long as the
      // record.
      record->payload = &message.choice.rors_cmip_get;
      record->kind = MSG_GET_RESPONSE;
      return 0;
    case DataApdu_message::PR_rors_cmip_confirmed_set:
      record->payload = &message.choice.rors_cmip_confirmed_set;
      record->kind = MSG_SET_RESPONSE;
      return 0;
    case DataApdu_message::PR_rors_cmip_confirmed_action:
      return classifyActionResult(record);
    // An error and a reject share one kind. Readers must look at apdu.message.present to know
    // which type payload points to.
    case DataApdu_message::PR_roer:
      record->payload = &message.choice.roer;
      record->kind = MSG_ERROR_OR_REJECT;
      return 0;
    case DataApdu_message::PR_rorj:
      record->payload = &message.choice.rorj;
      record->kind = MSG_ERROR_OR_REJECT;
      return 0;
    // The kind stays MSG_UNCLASSIFIED and payload stays null.
    default:
      consoleErr("\nInvalid Parameters error in deserializePresentationApdu()\n");
      return RESULT_INVALID_PARAMETERS;
  }
}

int32_t deserializeEventReportPrstApdu(const DataApdu* apdu, DecodedPrst* record) {
  if (apdu == nullptr || record == nullptr) return RESULT_INVALID_PARAMETERS;
  // Both event report alternatives have the same type and share one place.
  const EventReportArgumentSimple& report = apdu->message.choice.roiv_cmip_event_report;
  for (const EventClass& eventClass : kEventClasses) {
    if (eventClass.eventType != report.event_type) continue;
    // Set before the payload is decoded, so it still names the message when decoding fails.
    record->kind = eventClass.kind;
    // A negative entry leaves the field at its default of 0, so a configuration report reads 0
    // just like a single-person scan report.
    if (eventClass.multiPerson >= 0) record->multiPerson = static_cast<uint8_t>(eventClass.multiPerson);
    return decodeOwnedPayload(record, eventClass.payloadType, report.event_info);
  }
  consoleErr("\n Event Type unknown or unimplemented in Message Parser\n");
  return RESULT_BAD_VALUE;
}

// Reads the action alternative without checking present, so it may be called only once the message
// is known to be a confirmed action response.
int32_t classifyActionResult(DecodedPrst* record) {
  if (record == nullptr) return RESULT_INVALID_PARAMETERS;
  const ActionResultSimple& result = record->apdu.message.choice.rors_cmip_confirmed_action;
  switch (result.action_type) {
    // Clearing segments and setting the time have no payload decoded; payload remains null.
    case MDC_ACT_SEG_CLR:
      record->kind = MSG_CLEAR_SEGMENTS_RESPONSE;
      return 0;
    case MDC_ACT_SEG_GET_INFO:
      record->kind = MSG_GET_SEGMENT_INFO_RESPONSE;
      return decodeOwnedPayload(record, &DEF_SegmentInfoList, result.action_info_args);
    case MDC_ACT_SET_TIME:
      record->kind = MSG_SET_TIME_RESPONSE;
      return 0;
    case MDC_ACT_SEG_TRIG_XFER:
      record->kind = MSG_TRIG_SEGMENT_XFER_RESPONSE;
      return decodeOwnedPayload(record, &DEF_TrigSegmDataXferRsp, result.action_info_args);
    // Returns 0 with the kind still MSG_UNCLASSIFIED, so callers must check the kind as well as
    // the result.
    default:
      consoleErr("\nReceived Response to invalid ACTION type %ld", static_cast<long>(result.action_type));
      return 0;
  }
}

int32_t getInvokeID(const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length < 1) {
    consoleErr("\nInvalid parameters received in getInvokeID() buf = NULL || length < 1\n");
    return RESULT_INVALID_PARAMETERS;
  }
  // Only a PRST carries a DataApdu, and with it an invoke-id.
  if (bytes[0] != PRST_FIRST_BYTE) return RESULT_INVALID_PARAMETERS;
  DecodedPrst* record = new (std::nothrow) DecodedPrst();
  if (record == nullptr) {
    consoleErr("\nMemory allocation error in deserializeApdu\n");
    return RESULT_OUT_OF_MEMORY;
  }
  // The result is ignored on purpose: an APDU with an unknown event type fails here, yet its
  // invoke-id has been decoded. The value-initialized record supplies 0 otherwise.
  deserializePresentationApdu(record, bytes, length);
  const int32_t invokeId = record->apdu.invoke_id;
  delete record;
  return invokeId;
}
