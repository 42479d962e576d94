// One simulated agent: its connection and its side of the protocol, from the association
// request to the release.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/agent_sim/apdu_builder.h"
#include "tools/agent_sim/pm_store.h"
#include "tools/agent_sim/profiles.h"
#include "tools/agent_sim/sim_console.h"
#include "tools/agent_sim/sim_time.h"

namespace agent_sim {

using SteadyClock = std::chrono::steady_clock;

// What one agent does.
struct AgentPlan {
  std::string host;
  uint16_t port = 6024;
  const Profile* profile = nullptr;
  AgentIdentity identity;
  ReportForm form = ReportForm::Fixed;
  ScannerKind scanner = ScannerKind::None;
  uint32_t persons = 1;
  bool confirmed = true;
  uint32_t count = 0;
  double rate = 1.0;
  WallTime firstStamp;               // time stamp of report 0
  SteadyClock::duration firstReportDelay{};  // after the start gate opens
  double holdSeconds = 0;
  uint32_t timeoutMs = 5000;
  bool pmStore = false;  // a PM-store holding storedSegments() is part of the configuration
  // The agent's clock reads clockBase at clockAnchor and runs on from there.
  WallTime clockBase;
  SteadyClock::time_point clockAnchor;
};

// Reports begin when every agent has arrived: associated, or failed.
class StartGate {
 public:
  explicit StartGate(uint32_t agents) : waiting_(agents) {}
  void arrive() { waiting_.fetch_sub(1); }
  bool open() const { return waiting_.load() <= 0; }

 private:
  std::atomic<int64_t> waiting_;
};

// One value of one report as sent.
struct SentValue {
  uint32_t report;
  int32_t personId;  // -1 for single-person forms
  const char* type;
  const char* component;  // compound element, or "-"
  const char* unit;       // "-" for enumerations
  double value;
  int precision;
  const char* enumSymbol;  // enumerations only, else null
  std::string stamp;
};

// One PM-segment entry as sent in a segment data event.
struct SentSegmentEntry {
  uint16_t instance;
  uint32_t index;
  const char* type;
  const char* unit;
  double value;
  int precision;
  std::string stamp;
};

struct AgentResult {
  bool associated = false;
  bool completed = false;  // associated, every report sent, released
  std::string failure;     // empty when nothing went wrong
  uint32_t reportsSent = 0;
  uint32_t reportsConfirmed = 0;
  std::vector<uint32_t> confirmedReports;  // the numbers of the reports the manager confirmed
  uint32_t reportsUnanswered = 0;
  uint32_t reportsSkipped = 0;  // due while the scanner was disabled
  uint32_t unexpected = 0;
  std::vector<double> latenciesMs;
  std::vector<SentValue> sent;
  std::vector<SentSegmentEntry> segmentEntriesSent;
  uint32_t segmentEventsConfirmed = 0;
  SteadyClock::time_point firstReport{};
  SteadyClock::time_point lastReport{};
};

// Runs the agent to its end; calls gate.arrive() exactly once.
AgentResult runAgent(const AgentPlan& plan, StartGate& gate, SimConsole& console);

}  // namespace agent_sim
