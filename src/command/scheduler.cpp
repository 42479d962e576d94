/*
 * Runs queued command lines when they fall due, with one detached thread for each StartScheduler
 * call. The thread sleeps until the time, checks the queue again, builds the command document and
 * passes it to handleCommand with the connection it was given, where the answers go.
 */
#include "src/command/scheduler.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "src/command/dispatcher.h"
#include "src/command/queue_documents.h"
#include "src/common/console.h"
#include "src/common/threads.h"
#include "src/persistence/command_queue.h"

namespace {

void runQueuedEntry(const ConnectionHandle& connection, int64_t index, int64_t timeOfExec) {
  // A private wait that nothing signals: the thread sleeps until the entry's time.
  std::mutex mutex;
  std::condition_variable condition;
  std::unique_lock<std::mutex> lock(mutex);
  consoleOut("\nMUTEX LOCKED\n");
  consoleOut("\n\nWaiting on condition\n\n");
  // The loop tests the clock again after each wake-up, because a condition variable may wake
  // early; a time already past skips the wait.
  const auto due = std::chrono::system_clock::time_point(std::chrono::seconds(timeOfExec));
  while (std::chrono::system_clock::now() < due) condition.wait_until(lock, due);

  // Asked only after the wait, since the entry may have been removed or the queue cleared while
  // the thread slept.
  if (GetQueueEntryActive(index) != 1) {
    consoleErr("\n Command at index %lld is either not active or does not exist anymore\n",
               static_cast<long long>(index));
    return;
  }
  std::string document;
  if (GetQueuedCommandDocument(index, document) != 0) {
    consoleErr("\n Could not obtain command string from command queue table\n");
    return;
  }
  consoleErr("\nExecuting command in queue %s : %s\n", document.c_str(), document.c_str());
  // Taken only now: an entry waiting for its time holds no more than its thread.
  auto message = std::make_unique<CommandMessage>();
  message->length = static_cast<int32_t>(document.size());
  std::copy(document.begin(), document.end(), message->data);
  handleCommand(*message, connection);
  // Reached whatever handleCommand returned, so a command that failed is marked done too.
  MarkQueueEntryDone(index);
}

}  // namespace

int32_t StartScheduler(const ConnectionHandle& connection, int64_t index, int64_t timeOfExec) {
  // Captured by value, because the thread outlives this call and the caller's reference.
  return startDetachedThread("scheduler",
                             [connection, index, timeOfExec] { runQueuedEntry(connection, index, timeOfExec); });
}
