/*
 * Runs the manager and the simulator as child processes and watches them through /proc, their exit
 * status and their output files. startManager picks the ports, polls until the command port
 * answers and then looks in manager.err for a failed bind; the pid it returns goes to cpuSeconds
 * and stopManager. registerAgents drives the simulator in batches, calling awaitConnectionsClosed
 * before each runSimulator. The file names given to spawnIn matter, because the error texts are
 * read back from them.
 */
#include "bench/manager_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/child_process.h"
#include "support/loopback.h"

// Reads to the end of the stream instead of asking for a size, which /proc files report as 0. A
// file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

double cpuSeconds(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain spaces or parentheses, so
  // splitting starts after the last ')' and the space behind it. The first field read is therefore
  // number 3.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) {
      system = std::stoull(field);
      break;
    }
  }
  // Both fields count clock ticks: 250 user and 50 system ticks at 100 per second give 3.0.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t spawnIn(const std::vector<std::string>& command, const std::string& directory, const std::string& name) {
  return spawnProgram(command, directory + "/" + name + ".out", directory + "/" + name + ".err", directory);
}

ManagerRun startManager(const std::string& build, const std::vector<std::string>& options,
                        const std::string& directory) {
  const uint16_t agentPort = freeLoopbackPort();
  const uint16_t commandPort = freeLoopbackPort();
  std::vector<std::string> command = {build + "/phd-manager", "--agent-port", std::to_string(agentPort),
                                      "--command-port", std::to_string(commandPort)};
  command.insert(command.end(), options.begin(), options.end());
  const pid_t manager = spawnIn(command, directory, "manager");
  if (manager < 0) return {};
  // Started once its command port takes a connection, whatever it prints (--log).
  const auto listening = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!canConnectLoopback(commandPort)) {
    if (std::chrono::steady_clock::now() > listening) {
      std::fprintf(stderr, "the manager did not start (see %s)\n", directory.c_str());
      ::kill(manager, SIGKILL);
      ::waitpid(manager, nullptr, 0);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A successful connection does not prove that this manager holds the port, as another process
  // may have taken it meanwhile. The error file is therefore read after this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // It listens on what it could bind; a port taken meanwhile leaves it without that transport.
  if (readFile(directory + "/manager.err").find("cannot be bound") != std::string::npos) {
    std::fprintf(stderr, "the manager could not bind its ports (see %s)\n", directory.c_str());
    stopManager(manager);
    return {};
  }
  return {manager, agentPort};
}

// The pid must be a started child's, not the -1 of a failed start: kill takes -1 as every process
// the caller may signal. The child is reaped here, so its pid must not be used afterwards.
double stopManager(pid_t manager) {
  const auto stopping = std::chrono::steady_clock::now();
  ::kill(manager, SIGTERM);
  int status = 0;
  while (::waitpid(manager, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - stopping > std::chrono::seconds(60)) {
      std::fprintf(stderr, "the manager did not stop within 60 s of SIGTERM\n");
      ::kill(manager, SIGKILL);
      ::waitpid(manager, &status, 0);
      break;
    }
    // The short poll keeps the measured stopping time accurate to about a millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count();
}

bool runSimulator(const std::string& build, uint16_t port, const std::vector<std::string>& arguments,
                  const std::string& directory, const std::string& name) {
  std::vector<std::string> command = {build + "/phd-agent-sim", "--port", std::to_string(port)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const pid_t simulator = spawnIn(command, directory, name);
  if (simulator < 0) return false;
  int status = 0;
  ::waitpid(simulator, &status, 0);
  // A simulator ended by a signal has no exit code and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// Connections to the local port in /proc/net/tcp that are established, or closed by the other
// side and not yet by this one.
int openConnections(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int open = 0;
  char local[32];
  char state[8];
  while (std::getline(table, line)) {
    unsigned localPort = 0;
    // Addresses and ports are hexadecimal: "0: 0100007F:1F90 0100007F:C350 01" gives local port
    // 8080 and state "01". Skipped fields do not count towards the 3. The widths 31 and 7 leave
    // room for the terminating zero in the buffers.
    if (std::sscanf(line.c_str(), " %*d: %31[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%*x %7s", local, &localPort, state) != 3) {
      continue;
    }
    const std::string kind = state;
    // A loopback connection has a row for each end; matching the local port picks the manager's
    // end. Its listening socket has state 0A and is not counted.
    if (localPort == port && (kind == "01" || kind == "08")) ++open;
  }
  return open;
}

}  // namespace

bool awaitConnectionsClosed(uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (openConnections(port) > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The slot is freed just after the connection is closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return true;
}

bool registerAgents(const std::string& build, uint16_t port, const std::string& directory, unsigned first,
                    unsigned count, unsigned reports, std::string* failure) {
  constexpr unsigned kBatch = 100;
  // For first 1 and count 250 the batches are agents 1 to 100, 101 to 200 and 201 to 250. The
  // first failure ends the run. The last batch's connections may still be open on return.
  for (unsigned done = 0; done < count;) {
    const unsigned batch = std::min(kBatch, count - done);
    if (!awaitConnectionsClosed(port)) {
      *failure = "connections of earlier agents were still open after 10 s";
      return false;
    }
    if (!runSimulator(build, port,
                      {"--agents", std::to_string(batch), "--first-agent", std::to_string(first + done), "--count",
                       std::to_string(reports), "--rate", "0", "--form", "var", "--profile", "bp", "--timeout",
                       "20000"},
                      directory, "register")) {
      const std::string errors = readFile(directory + "/register.err");
      *failure = "agents " + std::to_string(first + done) + " to " + std::to_string(first + done + batch - 1) +
                 ": " + errors.substr(0, errors.find('\n'));
      return false;
    }
    done += batch;
  }
  return true;
}

std::string summaryValue(const std::string& summary, const std::string& name) {
  // The leading newline stops a match inside a longer name, so a value on the very first line is
  // not found.
  const size_t at = summary.find("\n" + name + ": ");
  if (at == std::string::npos) return "";
  // The 3 covers the newline, the colon and the space: for "\nrate: 12.5" the value starts at 0 +
  // 4 + 3 = 7.
  const size_t start = at + name.size() + 3;
  return summary.substr(start, summary.find('\n', start) - start);
}
