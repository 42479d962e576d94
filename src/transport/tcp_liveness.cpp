#include "src/transport/tcp_liveness.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>

namespace {

// Set by tests before connections are made, read by the listener threads.
std::atomic<int> gIdleSeconds{KeepaliveSettings{}.idleSeconds};
std::atomic<int> gIntervalSeconds{KeepaliveSettings{}.intervalSeconds};
std::atomic<int> gProbeCount{KeepaliveSettings{}.probeCount};
std::atomic<int> gUserTimeoutMs{KeepaliveSettings{}.userTimeoutMs};
std::atomic<int64_t> gCompletionLimitMs{0};  // 0: APDU_COMPLETION_LIMIT

void setIntOption(int socket, int level, int option, int value) {
  ::setsockopt(socket, level, option, &value, sizeof value);
}

}  // namespace

void applyKeepalive(int socket) {
  setIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
  setIntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, gIdleSeconds.load());
  setIntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, gIntervalSeconds.load());
  setIntOption(socket, IPPROTO_TCP, TCP_KEEPCNT, gProbeCount.load());
  setIntOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, gUserTimeoutMs.load());
}

std::chrono::milliseconds apduCompletionLimit() {
  const int64_t limit = gCompletionLimitMs.load();
  return limit > 0 ? std::chrono::milliseconds(limit) : APDU_COMPLETION_LIMIT;
}

void setKeepaliveForTests(const KeepaliveSettings& settings) {
  gIdleSeconds = settings.idleSeconds;
  gIntervalSeconds = settings.intervalSeconds;
  gProbeCount = settings.probeCount;
  gUserTimeoutMs = settings.userTimeoutMs;
}

void setApduCompletionLimitForTests(std::chrono::milliseconds limit) {
  gCompletionLimitMs = static_cast<int64_t>(limit.count());
}
