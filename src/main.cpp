// The manager program: starts the service (on the built-in ports unless options say otherwise)
// and runs until it is stopped.
// SIGTERM and SIGINT stop it after the reports still queued are written and the database is
// closed with its log copied in, so the database file alone holds everything; the console then
// gets 2 s at most, so output to a pipe nobody reads cannot keep a stopping manager alive.
// SIGKILL loses at most the queued reports, none of which was confirmed. SIGHUP, which log rotation
// and a closed terminal send, does not stop it: its output goes to standard output and error, so
// there is no file to reopen. A start-up that fails prints why before the process exits.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "src/command/command_thread.h"
#include "src/common/console.h"
#include "src/manager/manager_startup.h"
#include "src/persistence/database.h"
#include "src/persistence/measurement_store.h"
#include "src/persistence/report_writer.h"
#include "src/persistence/sqlite_connection.h"
#include "src/program/manager_options.h"

namespace {

// How long a stopping manager waits for its console: output to a pipe nobody reads must not
// keep it alive once its reports are written.
constexpr std::chrono::seconds CONSOLE_FLUSH_LIMIT{2};

}  // namespace

int main(int argc, char** argv) {
  const ParsedManagerOptions parsed = parseManagerOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "phd-manager: %s\nTry 'phd-manager --help' for the options.\n", parsed.error.c_str());
    return 2;
  }
  const ManagerOptions& options = parsed.options;
  if (options.help || options.version) {
    std::fputs(options.help ? managerUsage() : managerVersionText().c_str(), stdout);
    return 0;
  }
  setConsoleLevel(options.log);
  // Every agent thread would otherwise get a malloc arena of its own, each holding freed memory
  // back. Shared ones cost waits for their locks instead, the report writer's among them, which
  // every agent waits for: 32 (four agent threads to an arena at 128) store a fifth more reports
  // per second than 8, more add nothing, and the resident memory of 128 agents stays at 50 MB
  // (38 MB with 8, 80 MB with one each).
  mallopt(M_ARENA_MAX, 32);
  // The stop signals and SIGHUP are taken here, by sigwait; every thread started from now on has
  // them blocked.
  sigset_t stops;
  sigemptyset(&stops);
  for (int stop : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, stop);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed console pipe fails writes with EPIPE instead of ending the manager

  startConsoleWriter();
  startBackgroundMeasurementWrites();
  if (startManager(options.settings, commandConnectionCallback) != 0) {
    flushConsoleWithin(CONSOLE_FLUSH_LIMIT);
    return -1;
  }

  int received = 0;
  while (sigwait(&stops, &received) != 0 || received == SIGHUP) {
    if (received == SIGHUP) consoleErr("\nSIGHUP received: the manager goes on (only SIGTERM or SIGINT stop it)\n");
    received = 0;
  }
  consoleErr("\nStop signal received: writing the reports still queued\n");
  if (!flushMeasurementReports(std::chrono::seconds(30))) {
    consoleErr("\nReports still queued after 30 s were not written\n");
  }
  const int checkpointed = closeDatabaseForExit();
  if (checkpointed != SQLITE_OK) {
    const std::string& database = options.settings.databasePath;
    consoleErr("\nCopying the database log into %s failed with sqlite error code %d: %s\n",
               database.empty() ? DATABASE_FILE : database.c_str(),
               checkpointed, sqlite3_errstr(checkpointed));
  }
  flushConsoleWithin(CONSOLE_FLUSH_LIMIT);
  // Ended by the signal itself, as before, so whoever stopped the manager sees how it ended.
  signal(received, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  raise(received);
  return 128 + received;
}
