// The manager and the simulator as the load runs use them: the manager started in a folder and
// stopped with SIGTERM, its CPU time read from /proc, and simulator runs in that folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

std::string readFile(const std::string& path);

// User plus system CPU seconds of a process so far.
double cpuSeconds(pid_t pid);

// Starts `command` in `directory`, its output in <name>.out and <name>.err there.
pid_t spawnIn(const std::vector<std::string>& command, const std::string& directory, const std::string& name);

// Starts <build>/phd-manager with `options` in `directory` and waits (10 s at most) until it
// listens, then half a second more for it to settle; its pid, or -1 (it is killed then).
pid_t startManager(const std::string& build, const std::vector<std::string>& options, const std::string& directory);

// Stops the manager with SIGTERM, which writes what is still queued first; SIGKILL after 60 s.
// The seconds it took.
double stopManager(pid_t manager);

// Runs <build>/phd-agent-sim with `arguments` in `directory` to its end; true when it exits 0.
bool runSimulator(const std::string& build, const std::vector<std::string>& arguments, const std::string& directory,
                  const std::string& name);

// Makes `count` blood-pressure monitors numbered from `first` known to the manager: each
// associates, configures, sends `reports` confirmed reports (0: none) and releases. In batches
// of at most 100 agents at once, below the connections the manager takes at a time. False, with
// the simulator's first error line in *failure, when a batch failed.
bool registerAgents(const std::string& build, const std::string& directory, unsigned first, unsigned count,
                    unsigned reports, std::string* failure);

// The value of "name: value" in the simulator's summary; empty when it is missing.
std::string summaryValue(const std::string& summary, const std::string& name);
