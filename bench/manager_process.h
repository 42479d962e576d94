// The manager and the simulator as the load runs use them: the manager started in a folder and
// stopped with SIGTERM, its CPU time read from /proc, and simulator runs in that folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

std::string readFile(const std::string& path);

// User plus system CPU seconds of a process so far.
double cpuSeconds(pid_t pid);

// Starts `command` in `directory`, its output in <name>.out and <name>.err there.
pid_t spawnIn(const std::vector<std::string>& command, const std::string& directory, const std::string& name);

// A running manager and the port it takes agents on.
struct ManagerRun {
  pid_t pid = -1;
  uint16_t agentPort = 0;
};

// Starts <build>/phd-manager with `options` in `directory`, on agent and command ports that
// were free a moment before (so other managers on the machine do not matter), and waits (10 s
// at most) until it listens, then half a second more for it to settle. A pid of -1 when it did
// not start (it is killed then).
ManagerRun startManager(const std::string& build, const std::vector<std::string>& options,
                        const std::string& directory);

// Stops the manager with SIGTERM, which writes what is still queued first; SIGKILL after 60 s.
// The seconds it took.
double stopManager(pid_t manager);

// Runs <build>/phd-agent-sim with `arguments` against the manager's port, in `directory`, to
// its end; true when it exits 0.
bool runSimulator(const std::string& build, uint16_t port, const std::vector<std::string>& arguments,
                  const std::string& directory, const std::string& name);

// Waits (10 s at most) until no connection to the local port `port` is open on the manager's
// side, so that every agent slot it held is free again; false when some are still open.
bool awaitConnectionsClosed(uint16_t port);

// Makes `count` blood-pressure monitors numbered from `first` known to the manager: each
// associates, configures, sends `reports` confirmed reports (0: none) and releases. In batches
// of at most 100 agents at once, below the connections the manager takes at a time, each batch
// once the connections of the one before are closed (the manager frees an agent's slot only
// when it sees its connection end, which may come after the next batch connects). False, with
// the simulator's first error line in *failure, when a batch failed.
bool registerAgents(const std::string& build, uint16_t port, const std::string& directory, unsigned first,
                    unsigned count, unsigned reports, std::string* failure);

// The value of "name: value" in the simulator's summary; empty when it is missing.
std::string summaryValue(const std::string& summary, const std::string& name);
