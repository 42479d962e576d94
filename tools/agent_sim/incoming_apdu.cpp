#include "tools/agent_sim/incoming_apdu.h"

#include "src/codec/mder.h"
#include "src/codec/owned_value.h"
#include "src/codec/types/catalogue.h"
#include "tools/agent_sim/apdu_builder.h"

namespace agent_sim {

namespace {

template <typename T>
const T& item(const SetOfList& list, int32_t i) {
  return *static_cast<const T*>(list.items[i]);
}

std::vector<uint8_t> octets(const OctetStringValue& value) {
  if (value.buf == nullptr || value.size <= 0) return {};
  return {value.buf, value.buf + value.size};
}

// Decodes `bytes` as `value`'s type; true only when the encoding is taken whole.
template <typename T>
bool decodeWhole(OwnedValue<T>& value, const uint8_t* bytes, size_t length) {
  const DecodeResult result = value.decode(bytes, length);
  return result.code == DECODE_OK && static_cast<size_t>(result.consumed) == length * 8;
}

IncomingApdu undecodable(std::string problem) {
  IncomingApdu apdu;
  apdu.problem = std::move(problem);
  return apdu;
}

void takeEventReportResult(const EventReportResultSimple& result, IncomingApdu& apdu) {
  apdu.kind = IncomingKind::EventReportResult;
  apdu.handle = static_cast<uint16_t>(result.obj_handle);
  apdu.eventType = static_cast<uint16_t>(result.event_type);
  apdu.currentTime = readUnsigned32(result.currentTime);
  apdu.eventReplyInfo = octets(result.event_reply_info);
  if (apdu.eventType != MDC_NOTI_CONFIG) return;
  OwnedValue<ConfigReportRsp> response(DEF_ConfigReportRsp);
  if (!decodeWhole(response, result.event_reply_info.buf,
                   static_cast<size_t>(result.event_reply_info.size))) {
    apdu.kind = IncomingKind::Undecodable;
    apdu.problem = "configuration response whose reply-info does not decode";
    return;
  }
  apdu.configId = static_cast<uint16_t>(response->config_report_id);
  apdu.configResult = static_cast<uint16_t>(response->config_result);
}

void takeAction(const ActionArgumentSimple& action, bool confirmed, IncomingApdu& apdu) {
  apdu.kind = IncomingKind::ActionRequest;
  apdu.confirmed = confirmed;
  apdu.handle = static_cast<uint16_t>(action.obj_handle);
  apdu.actionType = static_cast<uint16_t>(action.action_type);
  apdu.actionArgs = octets(action.action_info_args);
  if (apdu.actionType != MDC_ACT_SET_TIME) return;
  OwnedValue<SetTimeInvoke> time(DEF_SetTimeInvoke);
  if (!decodeWhole(time, apdu.actionArgs.data(), apdu.actionArgs.size())) return;
  const AbsoluteTime& t = time->date_time;
  const uint8_t bcd[8] = {static_cast<uint8_t>(t.century), static_cast<uint8_t>(t.year),
                          static_cast<uint8_t>(t.month),   static_cast<uint8_t>(t.day),
                          static_cast<uint8_t>(t.hour),    static_cast<uint8_t>(t.minute),
                          static_cast<uint8_t>(t.second),  static_cast<uint8_t>(t.sec_fractions)};
  apdu.setTime = wallTimeFromBcd(bcd);
}

void takeSet(const SetArgumentSimple& set, bool confirmed, IncomingApdu& apdu) {
  apdu.kind = IncomingKind::SetRequest;
  apdu.confirmed = confirmed;
  apdu.handle = static_cast<uint16_t>(set.obj_handle);
  for (int32_t i = 0; i < set.modification_list.count; ++i) {
    const AttributeModEntry& entry = item<AttributeModEntry>(set.modification_list, i);
    apdu.modifications.push_back({entry.modify_operator,
                                  static_cast<uint16_t>(entry.attribute.attribute_id),
                                  octets(entry.attribute.attribute_value)});
  }
}

IncomingApdu decodePresentation(const OctetStringValue& octetsOfApdu) {
  OwnedValue<DataApdu> data(DEF_DataApdu);
  if (!decodeWhole(data, octetsOfApdu.buf, static_cast<size_t>(octetsOfApdu.size))) {
    return undecodable("PRST whose DataApdu does not decode");
  }
  IncomingApdu apdu;
  apdu.invokeId = static_cast<uint16_t>(data->invoke_id);
  const DataApdu_message& message = data->message;
  switch (message.present) {
    case DataApdu_message::PR_roiv_cmip_event_report:
    case DataApdu_message::PR_roiv_cmip_confirmed_event_report:
      apdu.kind = IncomingKind::EventReport;
      apdu.handle = static_cast<uint16_t>(message.choice.roiv_cmip_event_report.obj_handle);
      apdu.eventType = static_cast<uint16_t>(message.choice.roiv_cmip_event_report.event_type);
      break;
    case DataApdu_message::PR_rors_cmip_confirmed_event_report:
      takeEventReportResult(message.choice.rors_cmip_confirmed_event_report, apdu);
      break;
    case DataApdu_message::PR_roiv_cmip_get: {
      const GetArgumentSimple& get = message.choice.roiv_cmip_get;
      apdu.kind = IncomingKind::GetRequest;
      apdu.handle = static_cast<uint16_t>(get.obj_handle);
      for (int32_t i = 0; i < get.attribute_id_list.count; ++i) {
        apdu.attributeIds.push_back(static_cast<uint16_t>(item<OID_Type>(get.attribute_id_list, i)));
      }
      break;
    }
    case DataApdu_message::PR_roiv_cmip_set:
      takeSet(message.choice.roiv_cmip_set, false, apdu);
      break;
    case DataApdu_message::PR_roiv_cmip_confirmed_set:
      takeSet(message.choice.roiv_cmip_confirmed_set, true, apdu);
      break;
    case DataApdu_message::PR_roiv_cmip_action:
      takeAction(message.choice.roiv_cmip_action, false, apdu);
      break;
    case DataApdu_message::PR_roiv_cmip_confirmed_action:
      takeAction(message.choice.roiv_cmip_confirmed_action, true, apdu);
      break;
    case DataApdu_message::PR_rors_cmip_get:
    case DataApdu_message::PR_rors_cmip_confirmed_set:
    case DataApdu_message::PR_rors_cmip_confirmed_action:
      apdu.kind = IncomingKind::OtherResult;
      break;
    case DataApdu_message::PR_roer:
      apdu.kind = IncomingKind::ErrorResult;
      apdu.reason = message.choice.roer.error_value;
      break;
    case DataApdu_message::PR_rorj:
      apdu.kind = IncomingKind::RejectResult;
      apdu.reason = message.choice.rorj.problem;
      break;
    default:
      return undecodable("PRST with an unknown message choice");
  }
  return apdu;
}

}  // namespace

IncomingApdu decodeIncoming(const uint8_t* bytes, size_t length) {
  OwnedValue<ApduType> outer(DEF_ApduType);
  if (!decodeWhole(outer, bytes, length)) return undecodable("APDU does not decode");
  IncomingApdu apdu;
  switch (outer->present) {
    case ApduType::PR_aarq:
      apdu.kind = IncomingKind::Aarq;
      return apdu;
    case ApduType::PR_aare:
      apdu.kind = IncomingKind::Aare;
      apdu.reason = outer->choice.aare.result;
      return apdu;
    case ApduType::PR_rlrq:
      apdu.kind = IncomingKind::Rlrq;
      apdu.reason = outer->choice.rlrq.reason;
      return apdu;
    case ApduType::PR_rlre:
      apdu.kind = IncomingKind::Rlre;
      apdu.reason = outer->choice.rlre.reason;
      return apdu;
    case ApduType::PR_abrt:
      apdu.kind = IncomingKind::Abrt;
      apdu.reason = outer->choice.abrt.reason;
      return apdu;
    case ApduType::PR_prst:
      return decodePresentation(outer->choice.prst);
    default:
      return undecodable("APDU of an unknown choice");
  }
}

const char* incomingKindName(IncomingKind kind) {
  switch (kind) {
    case IncomingKind::Undecodable: return "undecodable APDU";
    case IncomingKind::Aarq: return "AARQ";
    case IncomingKind::Aare: return "AARE";
    case IncomingKind::Rlrq: return "RLRQ";
    case IncomingKind::Rlre: return "RLRE";
    case IncomingKind::Abrt: return "ABRT";
    case IncomingKind::EventReport: return "event report";
    case IncomingKind::EventReportResult: return "event report result";
    case IncomingKind::GetRequest: return "GET";
    case IncomingKind::SetRequest: return "SET";
    case IncomingKind::ActionRequest: return "ACTION";
    case IncomingKind::OtherResult: return "GET, SET or ACTION result";
    case IncomingKind::ErrorResult: return "error result (roer)";
    case IncomingKind::RejectResult: return "reject result (rorj)";
  }
  return "";
}

}  // namespace agent_sim
