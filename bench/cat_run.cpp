// The cat run: a database filled with 1,000, 10,000 and 100,000 stored reports of one agent,
// the real manager started on it, and `cat -h 1 0` answered: the manager's time from sending
// the command to the answer's last byte, phd-ctl's whole run with its output to /dev/null, and
// the peak memory of both. Results are recorded in bench/README.md.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "src/common/console.h"
#include "src/model/agent_slot.h"
#include "src/persistence/agent_registry.h"
#include "src/persistence/database.h"
#include "src/persistence/measurement_table.h"
#include "src/persistence/sqlite_connection.h"
#include "support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::vector<long> sizes{1000, 10000, 100000};
  int runs = 3;
  std::string manager = "build/phd-manager";
  std::string ctl = "build/phd-ctl";
  std::string parent = "/tmp";
};

// A blood pressure report as the manager stores it: three values and their times (about 740
// bytes).
std::string storedReport(long serial) {
  std::string text = "<?xml version=\"1.0\"?>\n<Measurement_Report><serial_num>" + std::to_string(serial) +
                     "</serial_num><Scan_report_num>" + std::to_string(serial % 256) + "</Scan_report_num>";
  const char* const parts[][3] = {{"MDC_PRESS_BLD_NONINV_SYS", "120.00", "mmHg"},
                                  {"MDC_PRESS_BLD_NONINV_DIA", "80.00", "mmHg"},
                                  {"MDC_PRESS_BLD_NONINV_MEAN", "93.00", "mmHg"}};
  for (const auto& part : parts) {
    text += std::string("<Measurement><Patient_ID>0</Patient_ID><Measurement_Type>MDC_PRESS_BLD_NONINV"
                        "</Measurement_Type><Measurement_Physio_Type>") +
            part[0] + "</Measurement_Physio_Type><Measurement_Unit>" + part[2] + "</Measurement_Unit>" +
            "<Measurement_Value>" + part[1] + "</Measurement_Value><Precision>2</Precision>" +
            "<Timestamp>Thu Feb  1 12:10:00 2007\n</Timestamp></Measurement>";
  }
  return text + "</Measurement_Report>\n";
}

// Registers one blood pressure monitor and stores `count` reports for it, in a child process
// (the database is closed for good when it is done). True when the child succeeded.
bool fillDatabase(const std::string& path, long count) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    setConsoleQuiet(true);
    if (InitDatabaseAt(path) != 0) ::_exit(1);
    AgentSlot slot;
    slot.mds.deviceSpecialization = 4103;  // MDC_DEV_SPEC_PROFILE_BP
    slot.mds.oui = 0x112233;
    slot.mds.deviceId = 0x0102030405ULL;
    slot.mds.manufacturer = "Bench";
    slot.mds.modelNumber = "BP-1";
    slot.mds.serialNumber = "1";
    slot.associated = 1;
    slot.serialNum = -1;
    if (RegisterAgent(slot, 0) != 0) ::_exit(1);
    const std::string table = measurementTableName(slot.mds);
    executeStatement("BEGIN");
    for (long serial = 1; serial <= count; ++serial) {
      if (InsertMeasurementReport(storedReport(serial), table) != 0) ::_exit(1);
    }
    executeStatement("COMMIT");
    closeDatabaseForExit();
    ::_exit(0);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sends `cat -h 1 0` and reads until the answer's root is closed: the seconds that took, and the
// answer's size in `bytes` (0 when it broke off).
double timedCat(int port, size_t& bytes) {
  bytes = 0;
  const int socket = connectLoopback(static_cast<uint32_t>(port));
  if (socket < 0) return -1;
  const std::string command = "<?xml version=\"1.0\"?>\n<command>cat -h 1 0</command>\n";
  const auto start = Clock::now();
  if (::send(socket, command.data(), command.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(command.size())) {
    ::close(socket);
    return -1;
  }
  // The end of the answer is its root's end tag and line end; the tail of what came is kept to
  // find it across receives.
  const std::string end = "</cat_result>\n";
  std::string tail;
  size_t received = 0;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    const ssize_t count = ::recv(socket, chunk.data(), chunk.size(), 0);
    if (count <= 0) break;
    received += static_cast<size_t>(count);
    tail.append(chunk.data(), static_cast<size_t>(count));
    if (tail.size() >= end.size() && tail.compare(tail.size() - end.size(), end.size(), end) == 0) {
      bytes = received;
      break;
    }
    if (tail.size() > end.size()) tail.erase(0, tail.size() - end.size());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(socket);
  return seconds;
}

// Runs phd-ctl on the command, its output to /dev/null: its seconds, and its peak memory in kB.
double timedCtl(const Options& options, int port, long& peakKb) {
  const auto start = Clock::now();
  const pid_t pid = spawnProgram({options.ctl, "--port", std::to_string(port), "--timeout", "120", "--linger", "0", "cat", "-h", "1", "0"},
                                   "/dev/null", "/dev/null");
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  peakKb = usage.ru_maxrss;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// One size: fill, start the manager, time the cats, stop it. False on a failure (printed).
bool runSize(const Options& options, long reports) {
  const std::string base = options.parent + "/phd-bench-cat-XXXXXX";
  std::vector<char> directoryName(base.begin(), base.end());
  directoryName.push_back('\0');
  if (::mkdtemp(directoryName.data()) == nullptr) return false;
  const std::string directory = directoryName.data();
  const std::string database = directory + "/bench.db";
  const auto filled = Clock::now();
  if (!fillDatabase(database, reports)) {
    std::fprintf(stderr, "bench-cat: filling the database failed\n");
    return false;
  }
  const double fillSeconds = std::chrono::duration<double>(Clock::now() - filled).count();
  const uint16_t agentPort = freeLoopbackPort();
  const uint16_t commandPort = freeLoopbackPort();
  const pid_t manager = spawnProgram({options.manager, "--db", database, "--agent-port", std::to_string(agentPort),
                               "--command-port", std::to_string(commandPort), "--log", "errors"},
                              directory + "/manager.out", directory + "/manager.out");
  int ready = -1;
  for (int i = 0; i < 200 && ready < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ready = connectLoopback(static_cast<uint32_t>(commandPort));
  }
  if (ready < 0) {
    std::fprintf(stderr, "bench-cat: the manager did not open its command port\n");
    ::kill(manager, SIGKILL);
    ::waitpid(manager, nullptr, 0);
    return false;
  }
  ::close(ready);
  const long idleKb = statusKb(manager, "VmHWM");
  std::vector<double> managerSeconds, ctlSeconds;
  size_t bytes = 0;
  long ctlPeakKb = 0;
  bool ok = true;
  for (int run = 0; run < options.runs && ok; ++run) {
    managerSeconds.push_back(timedCat(commandPort, bytes));
    ctlSeconds.push_back(timedCtl(options, commandPort, ctlPeakKb));
    ok = bytes > 0 && managerSeconds.back() >= 0 && ctlSeconds.back() >= 0;
  }
  const long peakKb = statusKb(manager, "VmHWM");
  ::kill(manager, SIGTERM);
  ::waitpid(manager, nullptr, 0);
  std::filesystem::remove_all(directory);
  if (!ok) {
    std::fprintf(stderr, "bench-cat: a cat of %ld reports failed\n", reports);
    return false;
  }
  std::printf("%8ld reports  %6.1f MB answer  manager %7.3f s  phd-ctl %7.3f s  manager peak %7.1f MB "
              "(%.1f MB before the cats)  phd-ctl peak %6.1f MB  (filled in %.1f s)\n",
              reports, static_cast<double>(bytes) / 1e6, median(managerSeconds), median(ctlSeconds),
              static_cast<double>(peakKb) / 1024.0, static_cast<double>(idleKb) / 1024.0,
              static_cast<double>(ctlPeakKb) / 1024.0, fillSeconds);
  std::fflush(stdout);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench-cat [--reports N[,N...]] [--runs R] [--manager PATH] [--ctl PATH] [--in DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (name == "--reports") {
      options.sizes.clear();
      std::istringstream list(value);
      std::string size;
      while (std::getline(list, size, ',')) options.sizes.push_back(std::atol(size.c_str()));
    } else if (name == "--runs") {
      options.runs = std::max(1, std::atoi(value.c_str()));
    } else if (name == "--manager") {
      options.manager = value;
    } else if (name == "--ctl") {
      options.ctl = value;
    } else if (name == "--in") {
      options.parent = value;
    } else {
      return usage();
    }
  }
  std::printf("bench-cat: %s, %s, median of %d runs, %u cores\n", options.manager.c_str(), options.ctl.c_str(),
              options.runs, std::thread::hardware_concurrency());
  for (long reports : options.sizes) {
    if (!runSize(options, reports)) return 1;
  }
  return 0;
}
