#include "bench/association_run.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "bench/child_process.h"
#include "bench/manager_database.h"
#include "bench/manager_process.h"
#include "tools/agent_sim/agent_session.h"
#include "tools/agent_sim/load_runner.h"
#include "tools/agent_sim/options.h"

namespace {

using agent_sim::SteadyClock;

// What the measured associations came to.
struct Outcome {
  std::mutex mutex;
  std::vector<double> firstRowMs;  // per association that stored its report
  int refused = 0;                 // never associated: no connection, rejected, turned away
  int failed = 0;                  // associated, but the report or the release went wrong
  std::string firstFailure;

  void record(const agent_sim::AgentResult& result, SteadyClock::time_point start) {
    std::lock_guard<std::mutex> lock(mutex);
    const bool stored = result.completed && result.failure.empty() && result.reportsConfirmed == 1 &&
                        !result.latenciesMs.empty();
    if (stored) {
      const double toFirstReport = std::chrono::duration<double, std::milli>(result.firstReport - start).count();
      firstRowMs.push_back(toFirstReport + result.latenciesMs.front());
      return;
    }
    ++(result.associated ? failed : refused);
    if (firstFailure.empty()) {
      firstFailure = !result.failure.empty() ? result.failure
                     : result.reportsConfirmed == 0 ? "the report was not confirmed"
                                                    : "released by the manager";
    }
  }
};

// The plan of one measured agent: a blood-pressure monitor sending one confirmed
// variable-format report as soon as it is associated.
agent_sim::AgentPlan planFor(uint16_t port, unsigned agentNumber) {
  agent_sim::SimOptions options;
  options.port = port;
  options.profiles = {agent_sim::findProfile("bp")};
  options.form = agent_sim::ReportForm::Var;
  options.count = 1;
  options.rate = 0;
  options.agents = 1;
  options.firstAgent = agentNumber;
  options.timeoutMs = 20000;
  return agent_sim::planAgents(options).front();
}

// Waits up to 5 s for the Agent_Info table to hold `rows` rows; the rows it holds.
long long awaitAgentRows(const std::string& database, long long rows) {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  long long held = tableRows(database, "Agent_Info");
  while (held != rows && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held = tableRows(database, "Agent_Info");
  }
  return held;
}

}  // namespace

int runAssociations(const AssociationSettings& settings) {
  const ManagerRun run = startManager(settings.build, settings.managerOptions, settings.directory);
  const pid_t manager = run.pid;
  if (manager < 0) return 1;
  const std::string database = settings.directory + "/11073Manager.db";
  const long beforeKb = statusKb(manager, "VmRSS");

  // Registered agents are numbered from 1, the measured ones after them.
  const auto registering = SteadyClock::now();
  std::string failure;
  if (!registerAgents(settings.build, run.agentPort, settings.directory, 1, static_cast<unsigned>(settings.registered), 0,
                      &failure)) {
    std::fprintf(stderr, "registering the agents failed: %s\n", failure.c_str());
    stopManager(manager);
    return 1;
  }
  const double registerSeconds = std::chrono::duration<double>(SteadyClock::now() - registering).count();
  const long long registeredRows = awaitAgentRows(database, settings.registered);
  awaitConnectionsClosed(run.agentPort);
  const long registeredKb = statusKb(manager, "VmRSS");
  if (registeredRows != settings.registered) {
    std::fprintf(stderr, "Agent_Info holds %lld rows after registering %d agents\n", registeredRows,
                 settings.registered);
    stopManager(manager);
    return 1;
  }

  Outcome outcome;
  agent_sim::SimConsole console(false);
  std::atomic<int> next{0};
  const double cpuBefore = cpuSeconds(manager);
  const auto measuring = SteadyClock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < settings.clients; ++c) {
    clients.emplace_back([&] {
      for (int i = next++; i < settings.associations; i = next++) {
        const int agent = settings.returning ? 1 + i % settings.registered : settings.registered + 1 + i;
        const agent_sim::AgentPlan plan = planFor(run.agentPort, static_cast<unsigned>(agent));
        agent_sim::StartGate gate(1);
        const auto start = SteadyClock::now();
        outcome.record(agent_sim::runAgent(plan, gate, console), start);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  const double measuredSeconds = std::chrono::duration<double>(SteadyClock::now() - measuring).count();
  const double cpuUsed = cpuSeconds(manager) - cpuBefore;
  const long afterKb = statusKb(manager, "VmRSS");
  const long long rowsAfter = tableRows(database, "Agent_Info");
  stopManager(manager);

  std::sort(outcome.firstRowMs.begin(), outcome.firstRowMs.end());
  const auto& times = outcome.firstRowMs;
  std::printf("associations %d by %d client%s, of %s, %d agents registered before (in %.1f s)\n",
              settings.associations, settings.clients, settings.clients == 1 ? "" : "s",
              settings.returning ? "the registered agents in turn" : "new agents", settings.registered,
              registerSeconds);
  std::printf("AARQ to first stored row: p50 %.3f ms, p99 %.3f ms, max %.3f ms over %zu associations "
              "(%.0f associations/s)\n",
              agent_sim::percentile(times, 0.50), agent_sim::percentile(times, 0.99),
              times.empty() ? 0.0 : times.back(), times.size(),
              measuredSeconds > 0 ? static_cast<double>(times.size()) / measuredSeconds : 0.0);
  std::printf("manager: CPU %.1f us per association\n",
              settings.associations > 0 ? cpuUsed * 1e6 / settings.associations : 0.0);
  std::printf("refused %d, failed %d%s%s\n", outcome.refused, outcome.failed,
              outcome.firstFailure.empty() ? "" : "; first: ", outcome.firstFailure.c_str());
  std::printf("manager resident: %ld kB before registering, %ld kB after, %ld kB after the associations",
              beforeKb, registeredKb, afterKb);
  if (settings.registered > 0) {
    std::printf(" (%.2f kB per registered agent)",
                static_cast<double>(registeredKb - beforeKb) / settings.registered);
  }
  std::printf("\nAgent_Info rows: %lld after the associations\n", rowsAfter);
  const bool allStored = outcome.refused == 0 && outcome.failed == 0 &&
                         static_cast<int>(times.size()) == settings.associations;
  return allStored ? 0 : 1;
}
