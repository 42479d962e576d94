/*
 * Passes built APDUs to the transport and logs each one only after its send succeeded, so a failed
 * send leaves its failure message and no dump. The abort builds its own APDU, takes the same path
 * and then frees the slot.
 */
#include "src/manager/apdu_output.h"

#include <new>
#include <string>

#include "src/common/console.h"
#include "src/common/hex_dump.h"
#include "src/common/result_codes.h"
#include "src/manager/agent_table.h"

namespace {

// The slot whose agent is on `connection`, or -1 when no slot holds it.
int32_t agentIndexOf(const ConnectionHandle& connection) {
  // Slots without a connection hold null, so a null handle would match the first of them.
  if (!connection) return -1;
  for (int32_t index = 0; index < AGENT_TABLE_SIZE; ++index) {
    if (agentTable[index].connection.load() == connection) return index;
  }
  return -1;
}

}  // namespace

// The non-throwing new turns a lack of memory into null, which callers must test before they build
// into the buffer.
std::unique_ptr<EncodedApdu> newApdu() { return std::unique_ptr<EncodedApdu>(new (std::nothrow) EncodedApdu); }

int32_t sendEncodedApdu(const ConnectionHandle& connection, const EncodedApdu& apdu,
                        const char* failedMessage, const char* sendingLine, int32_t agentIndex) {
  if (SendBytes(connection, apdu.data, apdu.length) < 0) {
    consoleErr("%s", failedMessage);
    return RESULT_FAILED;
  }
  // The look-up loads every slot's connection, which is not free under load: only when needed.
  const int32_t index = isAgentIndex(agentIndex) ? agentIndex : agentIndexOf(connection);
  logSentApdu(sendingLine, apdu.data, static_cast<size_t>(apdu.length), index);
  return 0;
}

void logSentApdu(const char* sendingLine, const uint8_t* bytes, size_t length, int32_t index) {
  std::string header = sendingLine;
  if (isAgentIndex(index)) header += "to Agent ID " + std::to_string(index) + "\n";
  dumpHexEntry(header, "", bytes, length);
}

int32_t sendAbort(const ConnectionHandle& connection, int32_t reason, int32_t index) {
  if (!connection) {
    consoleErr("\nParameter at FILE: %s :: Line: %d cannot be NULL\n", __FILE__, __LINE__);
    return RESULT_NULL_ARGUMENT;
  }
  std::unique_ptr<EncodedApdu> apdu = newApdu();
  if (!apdu || buildAbrt(apdu.get(), reason) != 0) {
    consoleErr("\nCannot generate Abort message");
    return RESULT_FAILED;
  }
  if (sendEncodedApdu(connection, *apdu, "\nSending Abort failed", "\nSending Association Abort APDU\n", index) != 0) {
    return RESULT_FAILED;
  }
  consoleBrief("Agent %d: association aborted by the manager (reason %d)\n", index, reason);
  // Reached only when the abort went out; after a failed build or send the slot keeps its
  // association. An index of -1 changes no slot and only prints a message.
  freeAgentInfo(index);
  return 0;
}
