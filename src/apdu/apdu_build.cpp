#include "src/apdu/apdu_build.h"

#include <cstdlib>
#include <cstring>

#include "src/codec/mder.h"
#include "src/codec/types/nomenclature_codes.h"
#include "src/common/console.h"
#include "src/common/result_codes.h"

namespace {

constexpr uint32_t NO_TIME = 0xFFFFFFFFu;
constexpr int32_t SEVTSTA_MANAGER_CONFIRM = 8;

// Fills `proto` with the manager's association information made from `info`.
bool fillDataProto(DataProto* proto, const DataProtoInfo& info) {
  PhdAssociationInformation phd{};
  newFixedBitString(&DEF_EncodingRules, &phd.encoding_rules);
  newFixedBitString(&DEF_FunctionalUnits, &phd.functional_units);
  newFixedBitString(&DEF_DataReqModeFlags, &phd.data_req_mode_capab.data_req_mode_flags);
  setBit32(&phd.protocol_version, 0);
  if (info.mder) {
    setBit16(&phd.encoding_rules, 0);
  } else if (info.xer) {
    setBit16(&phd.encoding_rules, 1);
  } else if (info.per) {
    setBit16(&phd.encoding_rules, 2);
  }
  setBit32(&phd.nomenclature_version, 0);
  setBit32(&phd.system_type, info.isAgent == 1 ? 8 : 0);
  const void* zero = std::memchr(info.systemId, 0, sizeof info.systemId);
  const int32_t idLength = zero != nullptr
                               ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - info.systemId)
                               : static_cast<int32_t>(sizeof info.systemId);
  octetStringFromBuffer(&phd.system_id, info.systemId, idLength);
  phd.dev_config_id = info.configId;

  proto->data_proto_id = DATA_PROTO_ID_20601;
  const int32_t bits = encodeToAny(&proto->data_proto_info, &DEF_PhdAssociationInformation, &phd);
  freeValue(&DEF_PhdAssociationInformation, &phd, true);
  if (bits < 0) {
    consoleErr("\nCould not encode data proto.");
    return false;
  }
  return true;
}

// Encodes a DataApdu as a PRST into `apdu`. Either stage failing prints its message and
// returns its code; a PRST with missing octets is never left to be sent.
int32_t encodePresentation(EncodedApdu* apdu, const DataApdu& data, const char* prstMessage,
                           int32_t prstCode, const char* apduMessage) {
  apdu->length = 0;
  ApduType outer{};
  outer.present = ApduType::PR_prst;
  int32_t result = 0;
  if (encodeDataApduToPrst(&outer, &data) != 0) {
    consoleErr("%s", prstMessage);
    result = prstCode;
  } else if (encodeApdu(&outer, apdu) != 0) {
    consoleErr("%s", apduMessage);
    result = RESULT_REQUEST_NOT_SENT;
  }
  freeValue(&DEF_ApduType, &outer, true);
  return result;
}

// The event-report result that answers `report`, apart from its event-reply-info.
void fillEventReportResult(DataApdu* data, const DecodedPrst& report, uint32_t currentTime,
                           int32_t eventType) {
  const EventReportArgumentSimple& event = report.apdu.message.choice.roiv_cmip_event_report;
  data->invoke_id = report.apdu.invoke_id;
  data->message.present = DataApdu_message::PR_rors_cmip_confirmed_event_report;
  EventReportResultSimple& result = data->message.choice.rors_cmip_confirmed_event_report;
  result.obj_handle = event.obj_handle;
  integerFromUnsigned32(&result.currentTime, currentTime);
  result.event_type = eventType;
}

bool isEventReport(const DecodedPrst& report) {
  const int32_t present = report.apdu.message.present;
  return present == DataApdu_message::PR_roiv_cmip_event_report ||
         present == DataApdu_message::PR_roiv_cmip_confirmed_event_report;
}

int32_t buildReasonApdu(EncodedApdu* apdu, int32_t alternative, int32_t reason) {
  apdu->length = 0;
  ApduType value{};
  value.present = alternative;
  // The three reason APDUs hold one integer at the same place.
  value.choice.rlrq.reason = reason;
  if (encodeApdu(&value, apdu) != 0) {
    consoleErr("\ngetMsg Failed");
    return RESULT_REQUEST_NOT_SENT;
  }
  return 0;
}

}  // namespace

// ---- Supporting operations ---------------------------------------------------------------------

int appendToApdu(const void* bytes, size_t count, void* key) {
  EncodedApdu* apdu = static_cast<EncodedApdu*>(key);
  if (count > static_cast<size_t>(ENCODED_APDU_CAPACITY - apdu->length)) return RESULT_FAILED;
  std::memcpy(apdu->data + apdu->length, bytes, count);
  apdu->length += static_cast<int32_t>(count);
  return 0;
}

int32_t encodeApdu(const ApduType* value, EncodedApdu* apdu) {
  const EncodeResult result = mderEncode(&DEF_ApduType, value, appendToApdu, apdu);
  if (result.encoded < 0 || (result.encoded + 7) / 8 != apdu->length) {
    consoleErr("\nWrong number of bytes encoded");
    return RESULT_NOT_BUILT;
  }
  return 0;
}

int32_t encodeDataApduToPrst(ApduType* value, const DataApdu* dataApdu) {
  if (value == nullptr || value->present != ApduType::PR_prst) return RESULT_NOT_BUILT;
  uint8_t* bytes = nullptr;
  size_t size = 0;
  if (mderEncodeToNewBuffer(&DEF_DataApdu, dataApdu, &bytes, &size).encoded < 0) {
    consoleErr("\nFailed to calculate size of outgoing apdu");
    return RESULT_NOT_BUILT;
  }
  std::free(value->choice.prst.buf);
  value->choice.prst.buf = bytes;
  value->choice.prst.size = static_cast<int32_t>(size);
  return 0;
}

int32_t encodeToAny(OctetStringValue* any, const TypeDescriptor* type, const void* value) {
  if (any == nullptr) return RESULT_FAILED;
  std::free(any->buf);
  any->buf = nullptr;
  any->size = 0;
  uint8_t* bytes = nullptr;
  size_t size = 0;
  const EncodeResult result = mderEncodeToNewBuffer(type, value, &bytes, &size);
  if (result.encoded < 0) return RESULT_FAILED;
  any->buf = bytes;
  any->size = static_cast<int32_t>(size);
  return result.encoded;
}

OwnedValue<DataProto> buildDataProto(const DataProtoInfo& info) {
  OwnedValue<DataProto> proto(DEF_DataProto, std::calloc(1, sizeof(DataProto)));
  if (!proto || !fillDataProto(proto.get(), info)) proto.reset();
  return proto;
}

// ---- Builders ------------------------------------------------------------------------------------

int32_t buildAare(EncodedApdu* apdu, uint16_t result, const DataProtoInfo& info) {
  apdu->length = 0;
  ApduType value{};
  value.present = ApduType::PR_aare;
  value.choice.aare.result = result;
  if (!fillDataProto(&value.choice.aare.selected_data_proto, info)) {
    consoleErr("\nCopyASN failed");
    freeValue(&DEF_ApduType, &value, true);
    return RESULT_FAILED;
  }
  const int32_t encoded = encodeApdu(&value, apdu);
  freeValue(&DEF_ApduType, &value, true);
  if (encoded != 0) {
    consoleErr("\ngetMsg Failed");
    return RESULT_REQUEST_NOT_SENT;
  }
  return 0;
}

int32_t buildRlrq(EncodedApdu* apdu, int32_t reason) {
  return buildReasonApdu(apdu, ApduType::PR_rlrq, reason);
}
int32_t buildRlre(EncodedApdu* apdu, int32_t reason) {
  return buildReasonApdu(apdu, ApduType::PR_rlre, reason);
}
int32_t buildAbrt(EncodedApdu* apdu, int32_t reason) {
  return buildReasonApdu(apdu, ApduType::PR_abrt, reason);
}

int32_t buildRoer(EncodedApdu* apdu, uint16_t invokeId, int32_t errorValue) {
  DataApdu data{};
  data.invoke_id = invokeId;
  data.message.present = DataApdu_message::PR_roer;
  data.message.choice.roer.error_value = errorValue;
  return encodePresentation(apdu, data, "\ngetMsg Failed", RESULT_REQUEST_NOT_SENT, "\ngetMsg Failed");
}

int32_t buildConfigResponse(EncodedApdu* apdu, const DecodedPrst& report, int32_t configResult) {
  const ConfigReport* config = report.payloadAs<ConfigReport>();
  if (report.kind != MSG_CONFIG_REPORT || config == nullptr || !isEventReport(report)) return RESULT_NOT_BUILT;
  DataApdu data{};
  fillEventReportResult(&data, report, NO_TIME, MDC_NOTI_CONFIG);
  const ConfigReportRsp reply{config->config_report_id, configResult};
  int32_t result = RESULT_NOT_BUILT;
  if (encodeToAny(&data.message.choice.rors_cmip_confirmed_event_report.event_reply_info,
                  &DEF_ConfigReportRsp, &reply) >= 0) {
    result = encodePresentation(apdu, data, "\nFailed to encode DataApdu to ApduType", RESULT_NOT_BUILT,
                                "\ngetMsg Failed");
  }
  freeValue(&DEF_DataApdu, &data, true);
  return result;
}

int32_t buildScanReportResponse(EncodedApdu* apdu, const DecodedPrst& report) {
  if (!isEventReport(report)) return RESULT_NOT_BUILT;
  const EventReportArgumentSimple& event = report.apdu.message.choice.roiv_cmip_event_report;
  DataApdu data{};
  fillEventReportResult(&data, report, readUnsigned32(event.event_time), event.event_type);
  const int32_t result = encodePresentation(apdu, data, "\nFailed to encode DataApdu to ApduType",
                                            RESULT_NOT_BUILT, "\ngetMsg Failed");
  freeValue(&DEF_DataApdu, &data, true);
  return result;
}

int32_t buildSegDataResponse(EncodedApdu* apdu, const DecodedPrst& event) {
  const SegmentDataEvent* segment = event.payloadAs<SegmentDataEvent>();
  if (event.kind != MSG_SEGMENT_DATA || segment == nullptr || !isEventReport(event)) return RESULT_NOT_BUILT;
  DataApdu data{};
  fillEventReportResult(&data, event, NO_TIME, MDC_NOTI_SEGMENT_DATA);
  SegmentDataResult reply{};
  int32_t result = RESULT_NOT_BUILT;
  if (CopyASN(&DEF_SegmDataEventDescr, &reply.segm_data_event_descr,
              &segment->segm_data_event_descr) == 0) {
    setBit16(&reply.segm_data_event_descr.segm_evt_status, SEVTSTA_MANAGER_CONFIRM);
    if (encodeToAny(&data.message.choice.rors_cmip_confirmed_event_report.event_reply_info,
                    &DEF_SegmentDataResult, &reply) >= 0) {
      result = encodePresentation(apdu, data, "\nFailed to encode DataApdu to ApduType", RESULT_NOT_BUILT,
                                  "\ngetMsg Failed");
    }
  }
  freeValue(&DEF_SegmentDataResult, &reply, true);
  freeValue(&DEF_DataApdu, &data, true);
  return result;
}

int32_t buildGet(EncodedApdu* apdu, uint16_t invokeId, uint16_t handle) {
  DataApdu data{};
  data.invoke_id = invokeId;
  data.message.present = DataApdu_message::PR_roiv_cmip_get;
  data.message.choice.roiv_cmip_get.obj_handle = handle;
  return encodePresentation(apdu, data, "\ngetMsg Failed", RESULT_REQUEST_NOT_SENT, "\ngetMsg Failed");
}

int32_t buildConfirmedSet(EncodedApdu* apdu, uint16_t invokeId, uint16_t handle,
                          const SetOfList& modifications) {
  DataApdu data{};
  data.invoke_id = invokeId;
  data.message.present = DataApdu_message::PR_roiv_cmip_confirmed_set;
  SetArgumentSimple& set = data.message.choice.roiv_cmip_confirmed_set;
  set.obj_handle = handle;
  int32_t result = RESULT_REQUEST_NOT_SENT;
  if (CopyASN(&DEF_ModificationList, &set.modification_list, &modifications) == 0) {
    result = encodePresentation(apdu, data, "\nsetMsg Failed", RESULT_REQUEST_NOT_SENT, "\nsetMsg Failed");
  } else {
    consoleErr("\nsetMsg Failed");
  }
  freeValue(&DEF_DataApdu, &data, true);
  return result;
}

int32_t buildConfirmedAction(EncodedApdu* apdu, uint16_t invokeId, uint16_t handle,
                             uint16_t actionType, const uint8_t* args, int32_t argsLength) {
  DataApdu data{};
  data.invoke_id = invokeId;
  data.message.present = DataApdu_message::PR_roiv_cmip_confirmed_action;
  ActionArgumentSimple& action = data.message.choice.roiv_cmip_confirmed_action;
  action.obj_handle = handle;
  action.action_type = actionType;
  int32_t result = RESULT_REQUEST_NOT_SENT;
  if (octetStringFromBuffer(&action.action_info_args, args, args == nullptr ? 0 : argsLength) == 0) {
    result = encodePresentation(apdu, data, "\nAction Msg Failed", RESULT_REQUEST_NOT_SENT, "\nAction Msg Failed");
  } else {
    consoleErr("\nAction Msg Failed");
  }
  freeValue(&DEF_DataApdu, &data, true);
  return result;
}
