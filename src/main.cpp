// The manager program: starts the service on the built-in ports and runs until it is stopped.
// SIGTERM, SIGINT and SIGHUP stop it after the reports still queued are written; SIGKILL loses
// at most those.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>

#include "src/command/command_thread.h"
#include "src/common/console.h"
#include "src/manager/manager_startup.h"
#include "src/persistence/measurement_store.h"
#include "src/persistence/report_writer.h"

int main() {
  // Every agent thread would otherwise get a malloc arena of its own, each holding freed memory
  // back; eight shared ones keep the resident memory of 128 agents at half, at the same speed.
  mallopt(M_ARENA_MAX, 8);
  // The stop signals are taken here, by sigwait; every thread started from now on has them blocked.
  sigset_t stops;
  sigemptyset(&stops);
  for (int stop : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, stop);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed console pipe fails writes with EPIPE instead of ending the manager

  startConsoleWriter();
  startBackgroundMeasurementWrites();
  if (startManager(ManagerPorts{}, commandConnectionCallback) != 0) return -1;

  int received = 0;
  while (sigwait(&stops, &received) != 0) {
  }
  consoleErr("\nStop signal received: writing the reports still queued\n");
  if (!flushMeasurementReports(std::chrono::seconds(30))) {
    consoleErr("\nReports still queued after 30 s were not written\n");
  }
  flushConsole();
  // Ended by the signal itself, as before, so whoever stopped the manager sees how it ended.
  signal(received, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  raise(received);
  return 128 + received;
}
