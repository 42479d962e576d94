/*
 * Builds the manager's outgoing APDUs and sends them on the connection of an agent's slot. Answers
 * are built and sent; requests also take the slot's next invoke id where they need one, arm a
 * timer before the send and start it afterwards, and the handler of the agent's answer stops it.
 * Report confirmations can also be encoded early and sent later as bytes, which serves reports
 * held back until the agent is registered. sendTrigSegmentXfer is the one sender that blocks: it
 * asks for segment information and waits for handleSegmentInfo before it triggers the transfer.
 */
#include "src/manager/senders.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "src/codec/types/nomenclature_codes.h"
#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/manager/agent_table.h"
#include "src/manager/timers.h"

namespace {

constexpr int32_t ABORT_RESPONSE_TIMEOUT = 2;
// Bounds the wait for segment information in sendTrigSegmentXfer, counted from before the request
// is sent.
constexpr auto TRANSFER_INFO_WAIT = std::chrono::seconds(3);

// Incremented before use, so the slot holds the id of its latest request; the returned id is 16
// bits wide and goes from 65535 to 0. The index is not checked here and must be a slot of the
// table.
uint16_t nextInvokeId(int32_t index) { return ++agentTable[index].invokeId; }

// An index outside the table gives a null handle instead of an access past its end. The slot is
// read at each call, so two calls can return different connections if the agent changes in
// between.
ConnectionHandle connectionOf(int32_t index) {
  return isAgentIndex(index) ? agentTable[index].connection.load() : nullptr;
}

// The encoding of a value, as the octets of an ANY; empty on failure.
struct EncodedArgs {
  OctetStringValue octets{};
  bool ok = false;
  // The buffer belongs to this object and is freed with it, so the object must outlive the
  // building of the APDU that reads it. Copying is deleted because two copies would free the same
  // buffer.
  EncodedArgs(const TypeDescriptor* type, const void* value) { ok = encodeToAny(&octets, type, value) >= 0; }
  ~EncodedArgs() { std::free(octets.buf); }
  EncodedArgs(const EncodedArgs&) = delete;
  EncodedArgs& operator=(const EncodedArgs&) = delete;
};

// Sends a confirmed request and starts its timer once the request is out and logged. The timer
// is armed before the send: the agent may answer, and the answer be handled, before this thread
// gets past its log, and that answer must still stop the timer. -1 when the send failed (the
// armed timer is then never started).
int32_t sendRequest(int32_t index, const EncodedApdu& apdu, const char* failed, const char* sendingLine,
                    int32_t timer, int32_t seconds) {
  const ArmedTimer armed = armTimer(index, timer);
  if (sendEncodedApdu(connectionOf(index), apdu, failed, sendingLine, index) != 0) return RESULT_FAILED;
  startArmedTimer(armed, seconds);
  return 0;
}

// The common steps of a confirmed ACTION: build, send, log, start its timer. Every failure
// gives -6, each with its own message.
struct ActionTexts {
  const char* cannotBuild;
  const char* failed;
  const char* sendingLine;
};

int32_t sendAction(int32_t index, uint16_t handle, uint16_t actionType, const EncodedArgs& args,
                   const ActionTexts& texts, int32_t timer, int32_t seconds) {
  std::unique_ptr<EncodedApdu> apdu = newApdu();
  // When newApdu fails, the rest of the condition is skipped and no invoke id is used up. A failed
  // build ends before sendRequest, so no timer is armed for it.
  if (!apdu || buildConfirmedAction(apdu.get(), nextInvokeId(index), handle, actionType, args.octets.buf,
                                    args.octets.size) != 0) {
    consoleErr("%s", texts.cannotBuild);
    return RESULT_REQUEST_NOT_SENT;
  }
  if (sendRequest(index, *apdu, texts.failed, texts.sendingLine, timer, seconds) != 0) return RESULT_REQUEST_NOT_SENT;
  return 0;
}

// Unlike sendAction, this passes sendRequest's result on: a failed build gives
// RESULT_REQUEST_NOT_SENT, a failed send RESULT_FAILED. The timer runs for 3 seconds.
int32_t sendGet(int32_t index, uint16_t handle, const char* cannotBuild, const char* failed,
                const char* sendingLine, int32_t timer) {
  std::unique_ptr<EncodedApdu> apdu = newApdu();
  if (!apdu || buildGet(apdu.get(), nextInvokeId(index), handle) != 0) {
    consoleErr("%s", cannotBuild);
    return RESULT_REQUEST_NOT_SENT;
  }
  return sendRequest(index, *apdu, failed, sendingLine, timer, 3);
}

}  // namespace

// ---- Answers -------------------------------------------------------------------------------------

int32_t sendRlre(int32_t index, int32_t reason) {
  std::unique_ptr<EncodedApdu> apdu = newApdu();
  if (!apdu || buildRlre(apdu.get(), reason) != 0) {
    consoleErr("\nCannot generate RLRE message");
    return RESULT_FAILED;
  }
  if (sendEncodedApdu(connectionOf(index), *apdu, "\nSending Abort failed",
                      "\nSending Association Release Response APDU\n", index) != 0) {
    return RESULT_FAILED;
  }
  // Freed only after the response has gone out, because the send takes its connection from the
  // slot. If building or sending fails, the slot is left as it was.
  freeAgentInfo(index);
  return 0;
}

// Takes the connection itself, so an error can be answered without a valid slot index. `invokeId`
// is the id of the message being rejected.
int32_t sendRoer(int32_t invokeId, const ConnectionHandle& connection, int32_t errorValue, int32_t agentIndex) {
  if (!connection) {
    consoleErr("\nParameter at FILE: %s :: Line: %d cannot be NULL\n", __FILE__, __LINE__);
    return RESULT_NULL_ARGUMENT;
  }
  // Checked before the cast to 16 bits, which would turn -1 into the valid id 65535.
  if (invokeId < 0) {
    consoleErr("\nInvalid invoke id\n");
    return RESULT_REQUEST_NOT_SENT;
  }
  std::unique_ptr<EncodedApdu> apdu = newApdu();
  if (!apdu || buildRoer(apdu.get(), static_cast<uint16_t>(invokeId), errorValue) != 0) {
    consoleErr("\nCannot generate Abort message");
    return RESULT_REQUEST_NOT_SENT;
  }
  return sendEncodedApdu(connection, *apdu, "\nSending ROER failed", "\nSending ROER APDU\n", agentIndex) == 0
             ? 0
             : RESULT_REQUEST_NOT_SENT;
}

int32_t sendConfigResponse(int32_t configResult, const DecodedPrst& report, int32_t index) {
  std::unique_ptr<EncodedApdu> apdu = newApdu();
  if (!apdu || buildConfigResponse(apdu.get(), report, configResult) != 0) {
    consoleErr("\nCannot generate Configuration Response Message");
    return RESULT_FAILED;
  }
  if (SendBytes(connectionOf(index), apdu->data, apdu->length) < 0) {
    consoleErr("\nSending Configuration Response failed");
    return RESULT_FAILED;
  }
  // The slot starts operating only once an accepting answer (result 0) was sent; other results
  // leave its state alone. The state changes before the log is written, because the agent may send
  // its first report as soon as it has the answer. That is why the send and the log are separate
  // steps here.
  if (configResult == 0) agentTable[index].state = STATE_OPERATING;
  logSentApdu("\nSending Configuration Response APDU\n", apdu->data, static_cast<size_t>(apdu->length), index);
  return 0;
}

namespace {

struct ConfirmationTexts {
  const char* cannotBuild;
  const char* failed;
  const char* sendingLine;
};

ConfirmationTexts confirmationTexts(bool segmentData) {
  if (segmentData) {
    return {"\nCannot generate Seg Data Report Response Message", "\nSending Seg Data Report Response failed",
            "\nSending Seg Data Report Response APDU\n"};
  }
  return {"\nCannot generate Scan Report Response Message", "\nSending Scan Report Response failed",
          "\nSending Scan Report Response APDU\n"};
}

// Shared by confirmations sent at once and those kept for later, so both are encoded alike. Null
// on failure, with the message already printed.
std::unique_ptr<EncodedApdu> encodeConfirmation(const DecodedPrst& prst, bool segmentData) {
  std::unique_ptr<EncodedApdu> apdu = newApdu();
  const bool built = apdu && (segmentData ? buildSegDataResponse(apdu.get(), prst)
                                          : buildScanReportResponse(apdu.get(), prst)) == 0;
  if (!built) {
    consoleErr("%s", confirmationTexts(segmentData).cannotBuild);
    return nullptr;
  }
  return apdu;
}

// A null APDU means there is nothing to send and gives -1 without a further message. No timer is
// involved, as a confirmation expects no answer.
int32_t sendConfirmation(int32_t index, const std::unique_ptr<EncodedApdu>& apdu, bool segmentData) {
  if (!apdu) return RESULT_FAILED;
  const ConfirmationTexts texts = confirmationTexts(segmentData);
  return sendEncodedApdu(connectionOf(index), *apdu, texts.failed, texts.sendingLine, index);
}

}  // namespace

int32_t sendScanReportResponse(int32_t index, const DecodedPrst& report) {
  return sendConfirmation(index, encodeConfirmation(report, false), false);
}

int32_t sendSegDataResponse(int32_t index, const DecodedPrst& event) {
  return sendConfirmation(index, encodeConfirmation(event, true), true);
}

// Encodes now what may be sent later: the bytes no longer depend on the decoded report, which need
// not outlive the call. An empty vector stands for a failed build.
std::vector<uint8_t> buildReportConfirmation(const DecodedPrst& prst, bool segmentData) {
  const std::unique_ptr<EncodedApdu> apdu = encodeConfirmation(prst, segmentData);
  if (!apdu) return {};
  return std::vector<uint8_t>(apdu->data, apdu->data + apdu->length);
}

int32_t sendReportConfirmation(int32_t index, const std::vector<uint8_t>& bytes, bool segmentData) {
  std::unique_ptr<EncodedApdu> apdu = newApdu();
  // Empty bytes are a confirmation that could not be built, and more bytes than the buffer holds
  // must not be copied. Either way the APDU is dropped and -1 returned, so nothing partial goes
  // out.
  if (apdu && !bytes.empty() && bytes.size() <= sizeof apdu->data) {
    std::copy(bytes.begin(), bytes.end(), apdu->data);
    apdu->length = static_cast<int32_t>(bytes.size());
  } else {
    apdu.reset();
  }
  return sendConfirmation(index, apdu, segmentData);
}

// ---- Requests --------------------------------------------------------------------------------------

int32_t sendRlrq(int32_t index, int32_t reason) {
  std::unique_ptr<EncodedApdu> apdu = newApdu();
  if (!apdu || buildRlrq(apdu.get(), reason) != 0) {
    consoleErr("\nCannot generate RLRQ message");
    return RESULT_REQUEST_NOT_SENT;
  }
  // The slot is releasing before the request goes out: an RLRE handled before this thread gets
  // past the send then finds it releasing rather than unprovoked.
  const bool inTable = isAgentIndex(index);
  // The exchange clears the flag and fetches its old value in one step, so a failed send can put
  // back exactly what was there. A failed build returns before this and leaves the flag untouched.
  const uint8_t wasAssociated = inTable ? agentTable[index].associated.exchange(0) : 0;
  if (sendRequest(index, *apdu, "\nSending RLRQ failed", "\nSending Association RLRQ APDU\n", TO_RELEASE, 3) != 0) {
    if (inTable) agentTable[index].associated = wasAssociated;
    // A code of its own, so the caller can tell a failed send from a request that could not be
    // built.
    return RESULT_RELEASE_NOT_SENT;
  }
  return 0;
}

// Object handle 0 is the MDS itself. handleGetResult recognises the answer by that handle, stops
// TO_GET_MDS and registers the agent.
int32_t sendGetMds(int32_t index) {
  return sendGet(index, 0, "\nCannot generate MDS Attribute Request Message",
                 "\nSending MDS Attribute Request Message Failed", "\nSending  MDS Attribute Request Message\n",
                 TO_GET_MDS);
}

// The handle must not be 0: that would ask for the MDS, and the answer would be handled as MDS
// attributes while TO_GET_PM_STORE kept running.
int32_t sendGetPmStore(int32_t index, int32_t pmStoreHandle) {
  return sendGet(index, static_cast<uint16_t>(pmStoreHandle), "\nCannot generate PM Store Attribute Request Message",
                 "\nSending PM Store Attribute Request Message Failed",
                 "\nSending  PM Store Attribute Request Message\n", TO_GET_PM_STORE);
}

int32_t sendSetScanner(int32_t index, const ScannerServiceInfo& scanner, int32_t newState) {
  uint8_t state[2];
  const MachineInteger value = newState;
  // `encoded` counts bits, so 16 means both octets of `state` were filled; a new state of 1
  // becomes 00 01.
  if (mderEncodeToBuffer(&DEF_INT_U16, &value, state, sizeof state).encoded != 16) {
    consoleErr("\nCannot generate MDS Attribute Request Message");
    return RESULT_REQUEST_NOT_SENT;
  }
  AttributeModEntry entry{};
  entry.modify_operator = 0;  // replace
  entry.attribute.attribute_id = scanner.attributeId;
  // Points at the local array without copying it, so the request has to be built before this
  // function returns.
  entry.attribute.attribute_value = {state, 2};
  SetOfList modifications{};
  if (setOfAdd(&modifications, &entry) != 0) {
    consoleErr("\nFailed ADD Sequence");
    return RESULT_REQUEST_NOT_SENT;
  }
  std::unique_ptr<EncodedApdu> apdu = newApdu();
  const bool built = apdu && buildConfirmedSet(apdu.get(), nextInvokeId(index),
                                               static_cast<uint16_t>(scanner.objHandle), modifications) == 0;
  // Emptied before the result is checked, so the list is released whether or not the build
  // succeeded.
  setOfEmpty(&modifications);  // the entry lives on this stack frame
  if (!built) {
    consoleErr("\nCannot generate MDS Attribute Request Message");
    return RESULT_REQUEST_NOT_SENT;
  }
  return sendRequest(index, *apdu, "\nSending MDS Attribute Request Message Failed",
                     "\nSending Set Scanner Request Message\n", TO_SET_SCANNER, 3);
}

int32_t sendSetTime(int32_t index, const SetTimeInvoke& time) {
  // Encoded separately because the action carries its argument as an ANY; sendAction then wraps
  // these octets. The action goes to handle 0, the MDS.
  const EncodedArgs args(&DEF_SetTimeInvoke, &time);
  if (!args.ok) {
    consoleErr("\nCannot generate send Set Time Action Message\n");
    return RESULT_REQUEST_NOT_SENT;
  }
  return sendAction(index, 0, MDC_ACT_SET_TIME, args,
                    {"\nCannot generate Set Time Message\n", "\nSending Set Time Action Message Failed",
                     "\nSending Set Time Action Message\n"},
                    TO_SET_TIME, 3);
}

int32_t sendClearSegments(int32_t index, const std::shared_ptr<PmStoreServiceInfo>& pmStore,
                          const SegmSelection& selection) {
  // A null PM-store means the caller's lookup found no such object, so nothing is encoded or sent.
  if (!pmStore) {
    consoleErr("\nInvalid Object handle for clear segments. Object handle not found in agent configuration\n");
    return RESULT_REQUEST_NOT_SENT;
  }
  const EncodedArgs args(&DEF_SegmSelection, &selection);
  if (!args.ok) {
    consoleErr("\nCannot generate Clear Segments Action Message\n");
    return RESULT_REQUEST_NOT_SENT;
  }
  return sendAction(index, static_cast<uint16_t>(pmStore->objHandle), MDC_ACT_SEG_CLR, args,
                    {"\nCannot generate Clear Segments Action Message\n",
                     "\nSending Clear Segments Action Message Failed", "\nSending Clear Segments Action Message\n"},
                    TO_CLEAR_SEGMENTS, 5);
}

// Returns once the request is out, without waiting for the answer. handleSegmentInfo later stops
// the timer, fills the PM-store and wakes its waiters. sendTrigSegmentXfer calls this with
// xferWait.mutex held, so it must not lock that mutex.
int32_t sendGetSegmentInfo(int32_t index, const std::shared_ptr<PmStoreServiceInfo>& pmStore,
                           const SegmSelection& selection) {
  if (!pmStore) {
    consoleErr("\nInvalid Object handle for Get Segments Info. Object handle not found in agent configuration\n");
    return RESULT_REQUEST_NOT_SENT;
  }
  const EncodedArgs args(&DEF_SegmSelection, &selection);
  if (!args.ok) {
    consoleErr("\nCannot generate Get Segments Info Action Message\n");
    return RESULT_REQUEST_NOT_SENT;
  }
  return sendAction(index, static_cast<uint16_t>(pmStore->objHandle), MDC_ACT_SEG_GET_INFO, args,
                    {"\nCannot generate Get Segments Info Message\n",
                     "\nSending Get Segments Info Action Message Failed",
                     "\nSending Get Segments Info Action Message\n"},
                    TO_GET_SEGMENT_INFO, 3);
}

// Refreshes the segment information first, then sends the trigger. It can block for about 3
// seconds and must not run on the thread that handles this agent's APDUs: handleSegmentInfo could
// then not run and the wait would always time out.
int32_t sendTrigSegmentXfer(int32_t index, const std::shared_ptr<PmStoreServiceInfo>& pmStore,
                            const TrigSegmDataXferReq& request) {
  if (!pmStore) {
    consoleErr(
        "\nInvalid Object handle for Trigger Segment Data Txfer. Object handle not found in agent configuration\n");
    return RESULT_REQUEST_NOT_SENT;
  }
  // Fixed before the request, so time spent sending counts: if the send takes 1 second, 2 remain
  // for the answer.
  const auto deadline = std::chrono::system_clock::now() + TRANSFER_INFO_WAIT;
  // The agent asked; if it is gone when the wait ends, another agent may have its slot.
  const ConnectionHandle asked = connectionOf(index);
  {
    // Held from before the request until the wait, so the answer cannot slip in between.
    std::unique_lock<std::mutex> lock(pmStore->xferWait.mutex);
    consoleOut("\nMUTEX LOCKED\n");
    // Any later change of the count ends the wait, so an answer to another segment information
    // request for this PM-store counts too.
    const uint64_t seen = pmStore->xferWait.signals;
    // All segments are asked for, whichever one `request` is about.
    SegmSelection all{};
    all.present = SegmSelection::PR_all_segments;
    all.choice.all_segments = 0;
    if (sendGetSegmentInfo(index, pmStore, all) != 0) {
      consoleErr("\nSending the GET_SEGMENT_INFO command failed\n");
      return RESULT_REQUEST_NOT_SENT;
    }
    // The mutex is released while waiting, which lets wake() raise the count. The condition is
    // tested before the first wait and again at the deadline, so an answer that has just arrived
    // still counts.
    const bool answered = pmStore->xferWait.condition.wait_until(
        lock, deadline, [&] { return pmStore->xferWait.signals != seen; });
    // Also reached when an answer came but could not be parsed, since handleSegmentInfo then wakes
    // nobody.
    if (!answered) {
      consoleErr("\npthread_cond_timedwait %s\n", "Connection timed out");
      consoleErr("\nCall to Get Seg Info timed out\n");
      // Released before the abort, so that a late answer's wake() is not blocked while the abort
      // is being sent.
      lock.unlock();
      if (asked && connectionOf(index) == asked) sendAbort(asked, ABORT_RESPONSE_TIMEOUT, index);
      return RESULT_REQUEST_NOT_SENT;
    }
    consoleOut("\n\nWaiting on condition\n\n");
  }

  // From here the mutex is free again. The trigger's own timer of 6 seconds is stopped by
  // handleSegmentData when segment data arrives.
  const EncodedArgs args(&DEF_TrigSegmDataXferReq, &request);
  if (!args.ok) {
    consoleErr("\nCannot generate Trigger Segment Data Txfer Action Message\n");
    return RESULT_REQUEST_NOT_SENT;
  }
  return sendAction(index, static_cast<uint16_t>(pmStore->objHandle), MDC_ACT_SEG_TRIG_XFER, args,
                    {"\nCannot generate Trigger Segment Data Txfer Message\n",
                     "\nSending Trigger Segment Data Txfer Action Message Failed",
                     "\nSending Trigger Segment Data Txfer Action Message\n"},
                    TO_SEGMENT_TRANSFER, 6);
}
