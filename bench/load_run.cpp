// The load run: the real manager against the agent simulator. N agents each send M confirmed
// blood-pressure reports (variable format) as fast as the manager confirms them, or at a given
// rate. Reports the stored reports per second (counted in the database afterwards, once the
// manager has written what was still queued and stopped on SIGTERM), the round
// trip of a confirmed report (p50/p99, from the simulator), the manager's peak and idle resident
// memory, its CPU time per report, and, in the same run, the rate at which SQLite alone inserts
// the same rows with the manager's settings and table definition (1, 64 and 256 rows per
// transaction), with the manager's rate as a fraction of the last, and two fractions that
// compare like with like: both up to the log checkpointed into the database file at the end (the
// manager's stop does that), and both without it (the manager to its last confirmation, SQLite
// alone to its last commit).
//
// --tables T runs the load run twice: on an empty database, then on one that already holds T
// measurement tables, made by the manager itself (T more agents registered, one report each,
// the manager restarted on it), and prints both rates and their ratio. SQLite alone then starts
// from a copy of that database, so it meets the same tables.
//
// --returning registers the N agents first (one report each, the manager restarted on that
// database), so that the measured run is of devices that come back to tables that exist, as
// SQLite alone's inserts do; their first reports are not counted, and SQLite alone starts from a
// copy of that database too.
//
// --associations K measures new agents instead (see association_run.h): C client threads run K
// associations in all, each a new agent that associates, configures, sends one report and
// releases, with N agents registered before; with --returning the registered agents themselves
// associate again, in turn, as devices that come back do.
//
//   build/bench-load [--agents N] [--reports M] [--rate R] [--tables T | --returning]
//                    [--build DIR] [--in DIR] [--keep] [--manager-option OPTION]...
//   build/bench-load --associations K [--registered N] [--clients C] [--returning]
//                    [--build DIR] [--in DIR] [--keep] [--manager-option OPTION]...
//
// The manager runs in a new folder below --in (default /tmp; kept with --keep or when the run
// fails), where its database lands, with each --manager-option given to it (e.g. --outbox, whose
// rows are counted too), on ports that were free when it started, so other managers may run
// meanwhile.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/association_run.h"
#include "bench/child_process.h"
#include "bench/manager_database.h"
#include "bench/manager_process.h"
#include "bench/sqlite_alone.h"

namespace {

struct Options {
  int agents = 128;
  int reports = 200;
  double rate = 0;  // per agent; 0 as fast as confirmed
  int tables = 0;   // measurement tables already in the database of a second run
  int associations = 0;
  int registered = 0;
  int clients = 1;
  bool returning = false;
  std::string build = "build";
  std::string parent = "/tmp";
  bool keep = false;
  std::vector<std::string> managerOptions;
};

struct LoadOutcome {
  bool passed = false;
  double storedPerSecond = 0;
};

const char* const kDatabaseFile = "/11073Manager.db";

// The tables there before a load run with their largest serialNum, and a copy of the database
// file as it was then.
struct Existing {
  std::map<std::string, long long> tables;
  std::string copy;
};

// One load run with the manager in `directory`; the rows there before (up to each table's serial
// in `before`) are not counted, and SQLite alone starts from the copy of the database as it was.
// Prints the figures.
LoadOutcome loadRun(const Options& options, const std::string& build, const std::string& directory,
                    const Existing& before) {
  const std::map<std::string, long long>& existing = before.tables;
  const ManagerRun run = startManager(build, options.managerOptions, directory);
  const pid_t manager = run.pid;
  if (manager < 0) return {};
  const long idleKb = statusKb(manager, "VmRSS");
  const double cpuBefore = cpuSeconds(manager);

  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", options.rate);
  const bool simulatorPassed =
      runSimulator(build, run.agentPort,
                   {"--agents", std::to_string(options.agents), "--count", std::to_string(options.reports), "--rate",
                    rate, "--form", "var", "--profile", "bp", "--timeout", "20000"},
                   directory, "simulator");
  const double cpuUsed = cpuSeconds(manager) - cpuBefore;
  const long peakKb = statusKb(manager, "VmHWM");
  // Answered reports may still be queued for writing: the manager writes them before it ends on
  // SIGTERM, and that time counts as reporting time.
  const double draining = stopManager(manager);

  const std::string summary = readFile(directory + "/simulator.out");
  const std::string confirmed = summaryValue(summary, "reports confirmed");
  const std::string latency = summaryValue(summary, "latency of confirmed reports");
  const std::string throughput = summaryValue(summary, "throughput");
  const size_t in = throughput.find(" reports in ");
  const double seconds = in == std::string::npos ? 0 : std::atof(throughput.c_str() + in + 12) + draining;

  const std::string database = directory + kDatabaseFile;
  const auto rows = storedReports(database, existing);
  const double stored = static_cast<double>(rows.size());
  const double storedPerSecond = seconds > 0 ? stored / seconds : 0.0;
  std::printf("agents %d, reports per agent %d, rate %s\n", options.agents, options.reports,
              options.rate > 0 ? rate : "as fast as confirmed");
  std::printf("simulator: %s reports confirmed, latency %s\n", confirmed.c_str(), latency.c_str());
  std::printf("stored rows: %.0f (%.0f stored reports/s over the %.3f s of reporting, %.3f s of it writing "
              "what was queued at the end)\n",
              stored, storedPerSecond, seconds, draining);
  std::printf("manager: idle %ld kB, peak %ld kB resident; CPU %.1f us per report\n", idleKb, peakKb,
              stored > 0 ? cpuUsed * 1e6 / stored : 0.0);
  // With the outbox on, every stored report must have its row (the tables there before the run
  // had one report each, and their rows too).
  long long outbox = tableRows(database, "Outbox");
  if (outbox >= 0) {
    outbox -= static_cast<long long>(existing.size());
    std::printf("outbox rows: %lld\n", outbox);
  }
  const bool outboxComplete = outbox < 0 || outbox == static_cast<long long>(rows.size());
  if (!rows.empty()) {
    // A new file for each, so that each starts from an empty log.
    const std::string alone = directory + "/sqlite-alone-";
    const SqliteAloneRates at1 = sqliteAloneRates(alone + "1.db", rows, 1, before.copy);
    const SqliteAloneRates at64 = sqliteAloneRates(alone + "64.db", rows, 64, before.copy);
    const SqliteAloneRates at256 = sqliteAloneRates(alone + "256.db", rows, 256, before.copy);
    std::printf("SQLite alone, same rows and settings: %.0f rows/s one per transaction, %.0f rows/s %d per "
                "transaction\n",
                at1.toLastCommit, at64.toLastCommit, 64);
    const auto fraction = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
    std::printf("SQLite alone, 256 per transaction: %.0f rows/s to its last commit; the manager stored %.2f of "
                "that\n",
                at256.toLastCommit, fraction(storedPerSecond, at256.toLastCommit));
    // Like with like: the manager's reporting time includes its stop, whose checkpoint of the log
    // SQLite alone's last commit leaves undone; without its stop it is the time to the last
    // confirmation, each of which came after its report's commit.
    const double toLastConfirmation = seconds > draining ? stored / (seconds - draining) : 0.0;
    std::printf("  with its log checkpointed at the end as the manager's is when it stops: %.0f rows/s, the "
                "manager %.2f of that; the manager to its last confirmation (%.0f/s) against SQLite alone to its "
                "last commit: %.2f\n",
                at256.withFinalCheckpoint, fraction(storedPerSecond, at256.withFinalCheckpoint), toLastConfirmation,
                fraction(toLastConfirmation, at256.toLastCommit));
  }
  const bool passed = simulatorPassed && stored == static_cast<double>(options.agents) * options.reports &&
                      outboxComplete;
  return {passed, storedPerSecond};
}

// A database that already holds `count` measurement tables, each with one report, made in
// `directory` by the manager itself: the agents numbered from `first` register and send a report,
// and a copy of the file is kept beside it. The tables, or none on failure.
Existing prepareTables(const Options& options, const std::string& build, const std::string& directory, int first,
                       int count) {
  const ManagerRun run = startManager(build, options.managerOptions, directory);
  if (run.pid < 0) return {};
  const auto start = std::chrono::steady_clock::now();
  std::string failure;
  const bool registered = registerAgents(build, run.agentPort, directory, static_cast<unsigned>(first),
                                         static_cast<unsigned>(count), 1, &failure);
  stopManager(run.pid);
  if (!registered) {
    std::fprintf(stderr, "preparing the tables failed: %s\n", failure.c_str());
    return {};
  }
  const std::string database = directory + kDatabaseFile;
  std::map<std::string, long long> tables = lastSerials(database);
  const long long reports = static_cast<long long>(storedReports(database).size());
  if (static_cast<int>(tables.size()) != count || reports != count) {
    std::fprintf(stderr, "the prepared database holds %zu measurement tables and %lld reports, not %d\n",
                 tables.size(), reports, count);
    return {};
  }
  // The manager copied its whole log into the file when it stopped.
  const std::string copy = directory + "/prepared.db";
  std::error_code copied;
  if (!std::filesystem::copy_file(database, copy, copied)) {
    std::fprintf(stderr, "cannot copy %s: %s\n", database.c_str(), copied.message().c_str());
    return {};
  }
  std::printf("prepared %d measurement tables in %.1f s\n", count,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return {std::move(tables), copy};
}

// The load run on an empty database, then on one holding options.tables tables.
bool tablesRun(const Options& options, const std::string& build, const std::string& directory) {
  const std::string empty = directory + "/empty";
  const std::string full = directory + "/tables";
  std::filesystem::create_directory(empty);
  std::filesystem::create_directory(full);
  std::printf("-- empty database\n");
  const LoadOutcome first = loadRun(options, build, empty, {});
  std::printf("-- database with %d measurement tables\n", options.tables);
  const Existing existing = prepareTables(options, build, full, options.agents + 1, options.tables);
  if (existing.tables.empty()) return false;
  const LoadOutcome second = loadRun(options, build, full, existing);
  std::printf("stored reports/s: %.0f in an empty database, %.0f with %d tables: %.2f of it\n",
              first.storedPerSecond, second.storedPerSecond, options.tables,
              first.storedPerSecond > 0 ? second.storedPerSecond / first.storedPerSecond : 0.0);
  return first.passed && second.passed;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench-load [--agents N] [--reports M] [--rate R] [--tables T | --returning]\n"
               "                  [--build DIR] [--in DIR] [--keep] [--manager-option OPTION]...\n"
               "       bench-load --associations K [--registered N] [--clients C] [--returning]\n"
               "                  [--build DIR] [--in DIR] [--keep] [--manager-option OPTION]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--agents" && hasValue) {
      options.agents = std::atoi(argv[++i]);
    } else if (option == "--reports" && hasValue) {
      options.reports = std::atoi(argv[++i]);
    } else if (option == "--rate" && hasValue) {
      options.rate = std::atof(argv[++i]);
    } else if (option == "--tables" && hasValue) {
      options.tables = std::atoi(argv[++i]);
    } else if (option == "--associations" && hasValue) {
      options.associations = std::atoi(argv[++i]);
    } else if (option == "--registered" && hasValue) {
      options.registered = std::atoi(argv[++i]);
    } else if (option == "--clients" && hasValue) {
      options.clients = std::atoi(argv[++i]);
    } else if (option == "--returning") {
      options.returning = true;
    } else if (option == "--build" && hasValue) {
      options.build = argv[++i];
    } else if (option == "--in" && hasValue) {
      options.parent = argv[++i];
    } else if (option == "--keep") {
      options.keep = true;
    } else if (option == "--manager-option" && hasValue) {
      options.managerOptions.emplace_back(argv[++i]);
    } else {
      return usage();
    }
  }
  if (options.agents < 1 || options.reports < 1 || options.tables < 0 || options.associations < 0 ||
      options.registered < 0 || options.clients < 1 ||
      (options.returning && (options.associations > 0 ? options.registered < 1 : options.tables > 0))) {
    return usage();
  }
  const std::string build = std::filesystem::absolute(options.build).string();
  std::string pattern = options.parent + "/phd-load-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string directory = pattern;

  bool passed = false;
  if (options.associations > 0) {
    passed = runAssociations({build, directory, options.managerOptions, options.associations, options.registered,
                              options.clients, options.returning}) == 0;
  } else if (options.tables > 0) {
    passed = tablesRun(options, build, directory);
  } else if (options.returning) {
    const Existing existing = prepareTables(options, build, directory, 1, options.agents);
    passed = !existing.tables.empty() && loadRun(options, build, directory, existing).passed;
  } else {
    passed = loadRun(options, build, directory, {}).passed;
  }
  // A failed run keeps its files: the programs' output tells why.
  if (!options.keep && passed) std::filesystem::remove_all(directory);
  else std::printf("files kept in %s\n", directory.c_str());
  return passed ? 0 : 1;
}
