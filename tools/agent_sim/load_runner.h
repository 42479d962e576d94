// Runs the agents of one command line at once and sums up what they did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/agent_sim/agent_session.h"
#include "tools/agent_sim/options.h"

namespace agent_sim {

struct RunSummary {
  uint32_t agents = 0;
  uint32_t associated = 0;
  uint32_t failed = 0;
  uint32_t releasedByManager = 0;
  uint64_t reportsSent = 0;
  uint64_t reportsConfirmed = 0;
  uint64_t reportsUnanswered = 0;
  uint64_t reportsSkipped = 0;
  uint64_t unexpected = 0;
  std::vector<double> latenciesMs;  // sorted
  double reportSeconds = 0;         // from the first report sent to the last one done

  uint64_t failures() const { return failed + reportsUnanswered; }
};

// The plans of the options' agents: numbers, profiles in turn, identities, schedules.
std::vector<AgentPlan> planAgents(const SimOptions& options);

// Runs every plan on its own thread and waits for all of them.
std::vector<AgentResult> runAgents(const std::vector<AgentPlan>& plans, SimConsole& console);

RunSummary summarize(const std::vector<AgentResult>& results);

// The value at quantile q (0..1] of sorted values, by the nearest-rank method; 0 when empty.
double percentile(const std::vector<double>& sorted, double q);

std::string summaryText(const RunSummary& summary);

// The sent log described in the help text; false when the file cannot be written.
bool writeSentLog(const std::string& path, const std::vector<AgentPlan>& plans,
                  const std::vector<AgentResult>& results);

// The whole program after option parsing: 0, or 1 when an agent failed or met an unexpected
// APDU (or the sent log could not be written).
int runSimulation(const SimOptions& options);

}  // namespace agent_sim
