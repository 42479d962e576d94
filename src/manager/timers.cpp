#include "src/manager/timers.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/common/threads.h"
#include "src/manager/agent_table.h"
#include "src/manager/apdu_output.h"

namespace {

constexpr int32_t ABORT_RESPONSE_TIMEOUT = 2;

std::atomic<int32_t> gDurationOverrideMs{0};

// Deadline in calendar time: whole seconds from now, or the test override.
std::chrono::system_clock::time_point deadlineAfter(int32_t seconds) {
  const int32_t overrideMs = gDurationOverrideMs.load();
  const auto now = std::chrono::system_clock::now();
  if (overrideMs > 0) return now + std::chrono::milliseconds(overrideMs);
  return std::chrono::time_point_cast<std::chrono::seconds>(now) + std::chrono::seconds(seconds);
}

void runTimer(int32_t index, int32_t variable, uint64_t ticket, uint64_t association,
              std::chrono::system_clock::time_point deadline) {
  AgentSlot& slot = agentTable[index];
  TimeoutVariable& timeout = slot.timeouts[static_cast<size_t>(variable)];
  std::unique_lock<std::mutex> lock(timeout.mutex);
  consoleOut("\nMUTEX LOCKED\n");
  consoleOut("\n\nWaiting on condition\n\n");
  const bool stopped = timeout.condition.wait_until(
      lock, deadline, [&] { return timeout.ticketsStopped >= ticket; });
  if (stopped) return;

  consoleErr("\npthread_cond_timedwait timedout while waiting on Conditional Variable %d. %s\n",
             variable, std::strerror(ETIMEDOUT));
  const bool sameAssociation = slot.associationGeneration.load() == association;
  lock.unlock();  // the abort must not hold up a stop on the connection thread
  if (slot.associated == 1 || variable == TO_RELEASE) {
    consoleErr("\nTime Out Occurred\n");
    // A timer acts only on the association it was started for: after a release and a new
    // association on the same slot, an old timer leaves the new one alone.
    if (sameAssociation) sendAbort(slot.connection.load(), ABORT_RESPONSE_TIMEOUT, index);
  }
}

}  // namespace

ArmedTimer armTimer(int32_t index, int32_t variable) {
  if (!isAgentIndex(index) || variable < 0 || variable >= TIMEOUT_KIND_COUNT) return {};
  AgentSlot& slot = agentTable[index];
  TimeoutVariable& timeout = slot.timeouts[static_cast<size_t>(variable)];
  ArmedTimer timer{index, variable, 0, slot.associationGeneration.load()};
  std::lock_guard<std::mutex> lock(timeout.mutex);
  timer.ticket = ++timeout.ticketsIssued;
  return timer;
}

void startArmedTimer(const ArmedTimer& timer, int32_t seconds) {
  if (timer.ticket == 0) return;
  const auto deadline = deadlineAfter(seconds);
  consoleOut("\n Timer started for Timeout variable %d for %ds\n", timer.variable, seconds);
  // A timer whose thread fails ends without acting: its timeout is then not taken.
  startDetachedThread("timer", [=] {
    runTimer(timer.index, timer.variable, timer.ticket, timer.association, deadline);
  });
}

void startTimer(int32_t index, int32_t variable, int32_t seconds) {
  startArmedTimer(armTimer(index, variable), seconds);
}

int32_t stopTimer(int32_t index, int32_t variable) {
  if (!isAgentIndex(index) || variable < 0 || variable >= TIMEOUT_KIND_COUNT) return RESULT_TIMER_LOCK_FAILED;
  TimeoutVariable& timeout = agentTable[index].timeouts[static_cast<size_t>(variable)];
  {
    std::lock_guard<std::mutex> lock(timeout.mutex);
    timeout.ticketsStopped = timeout.ticketsIssued;
  }
  timeout.condition.notify_all();
  return 0;
}

void setTimerDurationOverride(int32_t milliseconds) { gDurationOverrideMs = milliseconds; }
