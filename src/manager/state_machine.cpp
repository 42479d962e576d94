/*
 * Decodes one received APDU and carries out its effect on the agent's slot. msgRecvd settles the
 * association kinds itself and passes presentation APDUs to handlePresentation, which checks the
 * slot's state before a handler sees the payload. Handlers stop the timer of the request being
 * answered, then update the slot in agentTable, which other threads use too. Bytes that do not
 * decode and presentation kinds out of range get an error response; a message in the wrong state
 * ends in an abort. Configuration moves a slot from STATE_CONFIG_WAITING through
 * STATE_CONFIG_CHECKING to STATE_OPERATING.
 */
#include "src/manager/state_machine.h"

#include <mutex>

#include "src/apdu/apdu_decode.h"
#include "src/codec/owned_value.h"
#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/interpretation/config_report.h"
#include "src/manager/agent_table.h"
#include "src/manager/association.h"
#include "src/manager/presentation_handlers.h"
#include "src/manager/senders.h"
#include "src/manager/timers.h"

namespace {

constexpr int32_t ROER_NO_SUCH_OBJECT_INSTANCE = 1;
constexpr int32_t ABORT_UNDEFINED = 0;
constexpr int32_t RELEASE_NORMAL = 0;

struct StateRule {
  int32_t requiredState;      // -1: any state
  const char* wrongStateMessage;
};

// The state each presentation kind needs, and what is printed when the slot is elsewhere.
StateRule ruleFor(PrstKind kind) {
  switch (kind) {
    case MSG_CONFIG_REPORT:
      return {STATE_CONFIG_WAITING, "\nConfiguration message received in wrong state. Aborting association"};
    case MSG_GET_RESPONSE:
      return {STATE_OPERATING, "\nResponse to GET received in wrong state. Aborting association"};
    case MSG_SET_RESPONSE:
      return {STATE_OPERATING, "\nSET Result received in wrong state\n"};
    case MSG_SET_TIME_RESPONSE:
      return {STATE_OPERATING, "\nSET AGENT TIME ACTION Result received in wrong state\n"};
    case MSG_SEGMENT_DATA:
      return {STATE_OPERATING, "\nSEG DATA REPORT received in wrong state. Aborting association"};
    case MSG_GET_SEGMENT_INFO_RESPONSE:
      return {STATE_OPERATING, "\nResponse to GET SEGMENT INFO received in wrong state. Aborting association"};
    case MSG_CLEAR_SEGMENTS_RESPONSE:
      return {STATE_OPERATING, "\nResponse to CLEAR SEGMENT INFO received in wrong state. Aborting association"};
    case MSG_TRIG_SEGMENT_XFER_RESPONSE:
      return {STATE_OPERATING, "\nResponse to TX SEGMENT received in wrong state. Aborting association"};
    case MSG_ERROR_OR_REJECT:
      return {-1, ""};
    // handlePresentation rejects kinds outside the known range before asking for a rule. A new
    // kind inside the range would count as a scan report here and in the dispatch until it gets
    // its own case.
    default:  // the six scan report kinds
      return {STATE_OPERATING, "\nSCAN REPORT received in wrong state. Aborting association"};
  }
}

// The configuration result for a report: accepted when the id is a configurable one and
// objects are listed, standard-config-unknown for an empty list, unsupported otherwise.
int32_t configResultFor(const ConfigReport& report) {
  // With three objects listed, id 0x4000 gives 0; the same id with an empty list gives 2; ids 0
  // and 0x8000 give 1 whatever they list.
  if (report.config_report_id >= 1 && report.config_report_id <= 0x7FFF) {
    return report.config_obj_list.count > 0 ? 0 : 2;
  }
  return 1;
}

int32_t handleConfigReport(int32_t index, const DecodedPrst& prst) {
  AgentSlot& slot = agentTable[index];
  // Stopped before the report is checked, so that the configuration timeout cannot abort the
  // association while the answer is prepared.
  stopTimer(index, TO_CONFIG);
  slot.state = STATE_CONFIG_CHECKING;
  int32_t result = configResultFor(*prst.payloadAs<ConfigReport>());

  slot.invokeId = static_cast<uint16_t>(prst.apdu.invoke_id);
  const OctetStringValue& octets = prst.apdu.message.choice.roiv_cmip_event_report.event_info;
  // The slot keeps its own copy of the encoded report, and the parser reads that copy.
  slot.configReport.assign(octets.buf, octets.buf + octets.size);
  // Parsing runs even when the report is already due for refusal, and a failure replaces the
  // earlier result: an empty list that gave 2 is then answered with 1.
  if (parseConfigReport(slot.configReport.data(), static_cast<int32_t>(slot.configReport.size()),
                        slot.configObjects) != 0) {
    consoleErr("\nFailed to parse Configuration Report\n");
    result = 1;
  }

  const int32_t sent = sendConfigResponse(result, prst, index);
  if (sent != 0) return sent;  // not answered: the state stays STATE_CONFIG_CHECKING
  consoleBrief("Agent %d: configuration %s (result %d)\n", index, result == 0 ? "accepted" : "refused", result);
  if (result == 0) {
    // Must hold before the GET goes out, because its response is accepted only in STATE_OPERATING.
    slot.state = STATE_OPERATING;
    return sendGetMds(index);
  }
  slot.state = STATE_CONFIG_WAITING;  // the agent's next report is checked anew
  return 0;
}

// Stores the operational state the agent reports in the scanner with the matching handle. Gives
// RESULT_FAILED when the list holds no such attribute, and aborts when no scanner has the handle.
int32_t handleSetResult(int32_t index, const ConnectionHandle& connection, const SetResultSimple& result) {
  stopTimer(index, TO_SET_SCANNER);
  AgentSlot& slot = agentTable[index];
  // Held until the last write below: scanner points into the vector, and a rebuild by another
  // thread would leave it dangling.
  std::unique_lock<std::mutex> lock(slot.servicesMutex);
  ScannerServiceInfo* scanner = nullptr;
  for (ScannerServiceInfo& candidate : slot.scanners) {
    if (candidate.objHandle == result.obj_handle) {
      scanner = &candidate;
      break;
    }
  }
  if (scanner == nullptr) {
    // The mutex is not recursive, so it is released before the abort, which could not take it
    // again on this thread.
    lock.unlock();
    consoleErr("\nSET Result received for non existent Scanner object\n");
    return sendAbort(connection, ABORT_UNDEFINED, index);
  }
  for (int32_t i = 0; i < result.attribute_list.count; ++i) {
    const AVA_Type* attribute = static_cast<const AVA_Type*>(result.attribute_list.items[i]);
    if (attribute->attribute_id != MDC_ATTR_OP_STAT) continue;
    OwnedValue<MachineInteger> state(DEF_INT_U16);
    if (state.decode(attribute->attribute_value.buf, static_cast<size_t>(attribute->attribute_value.size)).code !=
        DECODE_OK) {
      return RESULT_BAD_VALUE;
    }
    scanner->attributeId = MDC_ATTR_OP_STAT;
    // Only the low byte fits the field: a decoded 0x0001 is stored as 1. The first matching
    // attribute decides, and later ones are not read.
    scanner->operationalState = static_cast<uint8_t>(*state & 0xFF);
    return 0;
  }
  return RESULT_FAILED;
}

int32_t handlePresentation(int32_t index, const ConnectionHandle& connection, const DecodedPrst& prst) {
  // Relies on the enum order: every kind to be dispatched must lie between these two.
  if (prst.kind < MSG_CONFIG_REPORT || prst.kind > MSG_TRIG_SEGMENT_XFER_RESPONSE) {
    consoleErr("\nUnidentified or Illegal message type");
    return sendRoer(prst.apdu.invoke_id, connection, ROER_NO_SUCH_OBJECT_INSTANCE, index);
  }
  // Handled ahead of the state check, so an error or reject aborts in whatever state the slot is.
  if (prst.kind == MSG_ERROR_OR_REJECT) {
    consoleErr("\nReceived an ROER/RORJ from agent. Sending Abort message");
    return sendAbort(connection, ABORT_UNDEFINED, index);
  }
  const StateRule rule = ruleFor(prst.kind);
  // Aborts for SET and set-time results as well, though their messages do not mention it.
  if (agentTable[index].state != rule.requiredState) {
    consoleErr("%s", rule.wrongStateMessage);
    return sendAbort(connection, ABORT_UNDEFINED, index);
  }

  switch (prst.kind) {
    case MSG_CONFIG_REPORT:
      return handleConfigReport(index, prst);
    case MSG_GET_RESPONSE:
      return handleGetResult(index, *prst.payloadAs<GetResultSimple>());
    case MSG_SET_RESPONSE:
      return handleSetResult(index, connection, *prst.payloadAs<SetResultSimple>());
    case MSG_SET_TIME_RESPONSE:
      stopTimer(index, TO_SET_TIME);
      return 0;
    case MSG_CLEAR_SEGMENTS_RESPONSE:
      stopTimer(index, TO_CLEAR_SEGMENTS);
      return 0;
    case MSG_TRIG_SEGMENT_XFER_RESPONSE: {
      const int32_t code = prst.payloadAs<TrigSegmDataXferRsp>()->trig_segm_xfer_rsp;
      if (code != 0) {
        // No segment data follows a refusal: the wait for it ends here.
        stopTimer(index, TO_SEGMENT_TRANSFER);
        consoleErr("\nAgent refused Transfer with code %lld\n", static_cast<long long>(code));
        return RESULT_FAILED;
      }
      // TO_SEGMENT_TRANSFER keeps running after an acceptance, since the segment data is still to
      // come.
      return 0;
    }
    case MSG_SEGMENT_DATA:
      return handleSegmentData(index, prst);
    case MSG_GET_SEGMENT_INFO_RESPONSE:
      return handleSegmentInfo(index, prst);
    default:
      return handleScanReport(index, prst);
  }
}

}  // namespace

int32_t msgRecvd(const MessageBuffer* buffer, int32_t index) {
  if (buffer == nullptr || !isAgentIndex(index)) return RESULT_INVALID_PARAMETERS;
  const ConnectionHandle& connection = buffer->connection;
  ApduKind kind = APDU_NONE;
  // Handlers work on references reached through this local record, so whatever must outlast the
  // call has to be copied into the slot.
  ApduRecord record;
  if (deserializeApdu(buffer->data, buffer->length, &kind, &record) < 0) {
    consoleErr("\nFailed to deserialize APDU. Possibly of invalid type\n");
    // The record is unusable after a failed decode, so the invoke-id is taken from the raw bytes.
    return sendRoer(getInvokeID(buffer->data, buffer->length), connection, ROER_NO_SUCH_OBJECT_INSTANCE, index);
  }

  AgentSlot& slot = agentTable[index];
  switch (kind) {
    case APDU_AARQ:
      return handleAssociationRequest(index, connection, *record.association);
    case APDU_AARE:
      consoleErr("\nReceived an AARE from an agent???? Sending Abort message");
      return sendAbort(connection, ABORT_UNDEFINED, index);
    case APDU_RLRQ: {
      const int32_t reason = record.reason->reason;
      consoleErr("\nReceived Association Release Request message with code %d", reason);
      consoleBrief("Agent %d: release requested (reason %d)\n", index, reason);
      // An associated agent gets its own reason back. Otherwise STATE_UNASSOCIATED leads to an
      // abort, and any other state is answered with RELEASE_NORMAL, as when the manager's own
      // release request has already cleared the flag.
      if (slot.associated == 1) return sendRlre(index, reason);
      consoleErr("\nRelease Request received in unassocited (wrong) state without provocation\n");
      if (slot.state == STATE_UNASSOCIATED) return sendAbort(connection, ABORT_UNDEFINED, index);
      return sendRlre(index, RELEASE_NORMAL);
    }
    case APDU_RLRE:
      consoleErr("\nReceived Association Release Response message with code %d", record.reason->reason);
      // sendRlrq leaves associated at 0 while it waits, so 0 marks a response that may be
      // expected; with 1, no release is under way.
      if (slot.associated == 0) {
        freeAgentInfo(index);
        return 0;
      }
      consoleErr("\nUnprovoked RLRE received from agent\n");
      return sendAbort(connection, ABORT_UNDEFINED, index);
    case APDU_ABRT:
      consoleErr("\nReceived Association Abort message with code %d", record.reason->reason);
      consoleBrief("Agent %d: association aborted by the agent (reason %d)\n", index, record.reason->reason);
      // An abort is not answered; the slot is given up whatever its state.
      freeAgentInfo(index);
      return 0;
    case APDU_PRST:
      return handlePresentation(index, connection, *record.presentation);
    default:
      return RESULT_BAD_APDU;
  }
}
