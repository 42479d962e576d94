// A whole agent session through the state machine: after an association request, the input is
// read as a sequence of APDUs (each as long as its header says; a last incomplete one is
// dropped, as the transport would) and handed one by one to msgRecvd of one slot. So
// configuration reports, MDS and PM-store GET results, segment information, segment data and
// scan reports all reach their decoders in the states an agent can bring about, and what they
// decode is registered and stored in a real database.
//
// The manager's answers go into a socket pair whose other end is emptied after every APDU.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "src/common/console.h"
#include "src/manager/agent_table.h"
#include "src/manager/state_machine.h"
#include "src/manager/timers.h"
#include "src/persistence/database.h"
#include "src/transport/transport_api.h"

namespace {

// The association request of a weighing scale with an extended configuration.
constexpr uint8_t kAssociationRequest[] = {
    0xE2, 0x00, 0x00, 0x32, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x2A, 0x50, 0x79, 0x00, 0x26, 0x80, 0x00,
    0x00, 0x00, 0xA0, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x08,
    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x40, 0x00, 0x00, 0x81, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};

int gManagerEnd = -1;  // the manager writes its answers here
int gDrainEnd = -1;    // and they are read away here
MessageBuffer& gBuffer = *new MessageBuffer();
std::string gDirectory;

// The database lives only as long as the run.
void removeDatabase() {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    ::unlink((gDirectory + "/" + DATABASE_FILE + suffix).c_str());
  }
  ::rmdir(gDirectory.c_str());
}

void drain() {
  uint8_t bytes[4096];
  while (::recv(gDrainEnd, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
  }
}

void deliver(int32_t index, const uint8_t* data, size_t size) {
  std::memcpy(gBuffer.data, data, size);
  gBuffer.length = static_cast<int32_t>(size);
  msgRecvd(&gBuffer, index);
  drain();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setConsoleQuiet(true);
  char directory[] = "/tmp/fuzz_agent_session.XXXXXX";
  if (::mkdtemp(directory) == nullptr) __builtin_trap();
  gDirectory = directory;
  std::atexit(removeDatabase);
  if (InitDatabaseAt(gDirectory + "/" + DATABASE_FILE) != 0) __builtin_trap();
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) __builtin_trap();
  gManagerEnd = ends[0];
  gDrainEnd = ends[1];
  // A full pair refuses a send instead of blocking the only thread that empties it.
  ::fcntl(gManagerEnd, F_SETFL, ::fcntl(gManagerEnd, F_GETFL) | O_NONBLOCK);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  clearAgentTable();
  auto connection = std::make_shared<ConnectionInfo>();
  connection->type = TRANSPORT_TCP;
  connection->socket = gManagerEnd;
  gBuffer.connection = connection;
  const int32_t index = allocateAgentSlot(connection);
  if (index < 0) __builtin_trap();

  deliver(index, kAssociationRequest, sizeof kAssociationRequest);
  size_t at = 0;
  while (size - at >= 4) {
    const size_t length = 4 + ((static_cast<size_t>(data[at + 2]) << 8) | data[at + 3]);
    if (length > size - at) break;
    deliver(index, data + at, length);
    at += length;
  }

  // Every timer the session started ends now, before the next input reuses the slot.
  for (int32_t kind = 0; kind < TIMEOUT_KIND_COUNT; ++kind) stopTimer(index, kind);
  if (agentTable[index].associated == 1) freeAgentInfo(index);
  gBuffer.connection.reset();
  clearAgentTable();
  return 0;
}
