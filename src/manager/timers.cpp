#include "src/manager/timers.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <queue>
#include <vector>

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

// The timeout of a timer nobody stopped: the association it was armed for ends.
void takeTimeout(const ArmedTimer& timer) {
  AgentSlot& slot = agentTable[timer.index];
  consoleErr("\npthread_cond_timedwait timedout while waiting on Conditional Variable %d. %s\n", timer.variable,
             std::strerror(ETIMEDOUT));
  if (slot.associated == 1 || timer.variable == TO_RELEASE) {
    consoleErr("\nTime Out Occurred\n");
    // A timer acts only on the association it was started for: after a release and a new
    // association on the same slot, an old timer leaves the new one alone.
    if (slot.associationGeneration.load() == timer.association) {
      sendAbort(slot.connection.load(), ABORT_RESPONSE_TIMEOUT, timer.index);
    }
  }
}

struct DueTimer {
  std::chrono::system_clock::time_point deadline;
  ArmedTimer timer;
};
struct LaterDeadlineFirst {
  bool operator()(const DueTimer& a, const DueTimer& b) const { return a.deadline > b.deadline; }
};

// Every started timer waits in one queue, served by one thread, rather than on a thread of its
// own: an association starts two or three timers, and threads cost more than the rest of it.
// A stopped timer stays queued until its deadline and is then passed over.
struct TimerService {
  std::mutex mutex;
  std::condition_variable changed;  // a timer due earlier than the first one was queued
  std::priority_queue<DueTimer, std::vector<DueTimer>, LaterDeadlineFirst> due;  // guarded by mutex
  std::once_flag started;
};

TimerService& timerService() {
  static TimerService* service = new TimerService();  // never destroyed: connection threads start timers until the end
  return *service;
}

// A timer at its deadline: nothing when stopped since it was armed; otherwise the timeout, on a
// thread of its own, since the abort may wait on a connection that no longer reads.
void expire(const ArmedTimer& timer) {
  TimeoutVariable& timeout = agentTable[timer.index].timeouts[static_cast<size_t>(timer.variable)];
  {
    std::lock_guard<std::mutex> lock(timeout.mutex);
    if (timeout.ticketsStopped >= timer.ticket) return;
  }
  if (startDetachedThread("timeout", [timer] { takeTimeout(timer); }) != 0) takeTimeout(timer);
}

[[noreturn]] void serveTimers() {
  TimerService& service = timerService();
  std::unique_lock<std::mutex> lock(service.mutex);
  for (;;) {
    if (service.due.empty()) {
      service.changed.wait(lock);
      continue;
    }
    const auto deadline = service.due.top().deadline;
    if (std::chrono::system_clock::now() < deadline) {
      service.changed.wait_until(lock, deadline);
      continue;
    }
    const ArmedTimer timer = service.due.top().timer;
    service.due.pop();
    lock.unlock();
    expire(timer);
    lock.lock();
  }
}

}  // namespace

bool startTimerService() { return startServiceThreadOnce(timerService().started, "timers", serveTimers); }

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
  // A timer without a thread to serve it ends without acting: its timeout is then not taken.
  if (!startTimerService()) return;
  consoleOut("\nMUTEX LOCKED\n");
  consoleOut("\n\nWaiting on condition\n\n");
  TimerService& service = timerService();
  bool earliest = false;
  {
    std::lock_guard<std::mutex> lock(service.mutex);
    earliest = service.due.empty() || deadline < service.due.top().deadline;
    service.due.push(DueTimer{deadline, timer});
  }
  if (earliest) service.changed.notify_one();
}

void startTimer(int32_t index, int32_t variable, int32_t seconds) {
  startArmedTimer(armTimer(index, variable), seconds);
}

int32_t stopTimer(int32_t index, int32_t variable) {
  if (!isAgentIndex(index) || variable < 0 || variable >= TIMEOUT_KIND_COUNT) return RESULT_TIMER_LOCK_FAILED;
  TimeoutVariable& timeout = agentTable[index].timeouts[static_cast<size_t>(variable)];
  std::lock_guard<std::mutex> lock(timeout.mutex);
  timeout.ticketsStopped = timeout.ticketsIssued;
  return 0;
}

void setTimerDurationOverride(int32_t milliseconds) { gDurationOverrideMs = milliseconds; }
