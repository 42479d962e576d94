/*
 * Decides whether an agent's association request is accepted, prepares its slot and sends the
 * answer. The request is checked first; an accepted one resets the slot's identity, connection and
 * held-back measurements before the answer goes out, and the slot waits for the configuration once
 * it has been sent. A rejected one is answered with its reason and leaves the slot unchanged, so
 * the agent may ask again on the same connection.
 */
#include "src/manager/association.h"

#include <cstring>
#include <memory>
#include <new>

#include "src/apdu/apdu_build.h"
#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/manager/agent_table.h"
#include "src/manager/senders.h"
#include "src/manager/timers.h"

namespace {

constexpr int32_t ABORT_UNDEFINED = 0;
constexpr int32_t CONFIG_TIMEOUT_SECONDS = 10;

// What the manager says of itself in every AARE.
void writeManagerInformation(DataProtoInfo& info) {
  // Clears the whole record first, because it still holds what the agent sent and none of that may
  // go back in the answer.
  info = DataProtoInfo{};
  info.configId = 0;
  std::memcpy(info.systemId, "IIIIIIII", 8);
  info.isAgent = 0;
  info.mder = 1;
}

// The first failing test decides the result: a request with both mder and versionSupported at 0 is
// refused with 5, not 8. The count is tested first because the record list may be empty. A request
// that passes gets 3, so its configuration is treated as unknown.
uint16_t checkRequest(const AssociationRequestInfo& request) {
  if (request.dataProtoCount == 0) {
    consoleErr("\nNo common protocol. Rejecting Association");
    return REJECTED_NO_COMMON_PROTOCOL;
  }
  if (request.dataProtos[0].mder == 0) {
    consoleErr("\nNon MDER Encoding found. Rejecting Association");
    return REJECTED_NO_COMMON_PARAMETER;
  }
  if (request.versionSupported == 0) {
    consoleErr("\nUnsupported Association Version found. Rejecting Association");
    return REJECTED_UNSUPPORTED_ASSOC_VERSION;
  }
  return ACCEPTED_UNKNOWN_CONFIG;
}

}  // namespace

int32_t handleAssociationRequest(int32_t index, const ConnectionHandle& connection,
                                 AssociationRequestInfo& request) {
  AgentSlot& slot = agentTable[index];
  // A second request during an association is not answered with an AARE: the abort, once sent,
  // ends the existing association too.
  if (slot.state > STATE_UNASSOCIATED || slot.associated == 1) {
    consoleErr("\nAARQ Received in wrong state. Sending abort message.\n");
    return sendAbort(connection, ABORT_UNDEFINED, index);
  }
  const uint16_t result = checkRequest(request);
  if (result == ACCEPTED_UNKNOWN_CONFIG) {
    slot.serialNum = -1;
    // Nothing of an earlier agent's identity may pass to this one: an attribute it omits stays
    // empty, or its reports would be registered under another device.
    slot.mds = MdsInfo{};
    slot.connection.store(connection);
    slot.state = STATE_UNASSOCIATED;
    slot.invokeId = 0;
    ++slot.associationGeneration;  // timers of an earlier association no longer act
    slot.associated = 1;
    slot.registered = 0;
    slot.dropPendingMeasurements();
  }
  // Overwrites the request's first record, so checkRequest has to be finished with it by now.
  const int32_t sent = sendAare(connection, request, result, index);
  // Started after the answer, so the time spent sending it does not count against the 10 seconds.
  if (result == ACCEPTED_UNKNOWN_CONFIG) startTimer(index, TO_CONFIG, CONFIG_TIMEOUT_SECONDS);
  return sent;
}

int32_t sendAare(const ConnectionHandle& connection, AssociationRequestInfo& request,
                 uint16_t result, int32_t index) {
  if (!connection) {
    consoleErr("\nParameter at FILE: %s :: Line: %d cannot be NULL\n", __FILE__, __LINE__);
    return RESULT_NULL_ARGUMENT;
  }
  // The manager's information goes into the first record (the request may have none).
  if (request.dataProtos.empty()) request.dataProtos.resize(1);
  writeManagerInformation(request.dataProtos[0]);

  std::unique_ptr<EncodedApdu> apdu(new (std::nothrow) EncodedApdu);
  if (!apdu || buildAare(apdu.get(), result, request.dataProtos[0]) != 0) {
    consoleErr("\nCannot generate Response message");
    return RESULT_FAILED;
  }
  if (SendBytes(connection, apdu->data, apdu->length) < 0) {
    consoleErr("\nSending response failed");
    return RESULT_FAILED;
  }
  logSentApdu("\nSending Association Response APDU\n", apdu->data, static_cast<size_t>(apdu->length), index);
  consoleBrief("Agent %d: association %s (result %u)\n", index,
               result == ACCEPTED_UNKNOWN_CONFIG ? "accepted" : "refused", unsigned{result});
  // Set only after the send succeeded, so a failed one leaves the state at STATE_UNASSOCIATED. An
  // index of -1 stands for no slot and must not reach the table.
  if (index != -1 && result == ACCEPTED_UNKNOWN_CONFIG) agentTable[index].state = STATE_CONFIG_WAITING;
  return 0;
}
