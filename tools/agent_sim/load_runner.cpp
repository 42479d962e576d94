#include "tools/agent_sim/load_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

namespace agent_sim {

namespace {

std::string decimal(double value, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

}  // namespace

std::vector<AgentPlan> planAgents(const SimOptions& options) {
  const auto anchor = SteadyClock::now();
  const WallTime base = options.startTime ? *options.startTime : localNow();
  std::vector<AgentPlan> plans;
  plans.reserve(options.agents);
  for (uint32_t i = 0; i < options.agents; ++i) {
    AgentPlan plan;
    plan.host = options.host;
    plan.port = options.port;
    plan.profile = options.profiles[i % options.profiles.size()];
    plan.identity = identityFor(*plan.profile, options.firstAgent + i);
    plan.form = options.form;
    plan.scanner = options.scanner;
    plan.persons = options.persons;
    plan.confirmed = options.confirmed;
    plan.count = options.count;
    plan.rate = options.rate;
    plan.firstStamp = base;
    // The agents' reports are spread evenly over one interval.
    if (options.rate > 0) {
      plan.firstReportDelay = std::chrono::duration_cast<SteadyClock::duration>(
          std::chrono::duration<double>(static_cast<double>(i) / options.agents / options.rate));
    }
    plan.holdSeconds = options.holdSeconds;
    plan.pmStore = options.pmStore;
    plan.timeoutMs = options.timeoutMs;
    plan.clockBase = base;
    plan.clockAnchor = anchor;
    plans.push_back(std::move(plan));
  }
  return plans;
}

std::vector<AgentResult> runAgents(const std::vector<AgentPlan>& plans, SimConsole& console) {
  std::vector<AgentResult> results(plans.size());
  StartGate gate(static_cast<uint32_t>(plans.size()));
  std::vector<std::thread> threads;
  threads.reserve(plans.size());
  for (size_t i = 0; i < plans.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = runAgent(plans[i], gate, console); });
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

RunSummary summarize(const std::vector<AgentResult>& results) {
  RunSummary summary;
  summary.agents = static_cast<uint32_t>(results.size());
  SteadyClock::time_point first = SteadyClock::time_point::max();
  SteadyClock::time_point last = SteadyClock::time_point::min();
  for (const AgentResult& result : results) {
    if (result.associated) ++summary.associated;
    if (!result.failure.empty()) ++summary.failed;
    summary.reportsSent += result.reportsSent;
    summary.reportsConfirmed += result.reportsConfirmed;
    summary.reportsUnanswered += result.reportsUnanswered;
    summary.reportsSkipped += result.reportsSkipped;
    summary.unexpected += result.unexpected;
    if (result.associated && result.failure.empty() && !result.completed) ++summary.releasedByManager;
    summary.latenciesMs.insert(summary.latenciesMs.end(), result.latenciesMs.begin(),
                               result.latenciesMs.end());
    if (result.reportsSent > 0) {
      first = std::min(first, result.firstReport);
      last = std::max(last, result.lastReport);
    }
  }
  std::sort(summary.latenciesMs.begin(), summary.latenciesMs.end());
  if (summary.reportsSent > 0) summary.reportSeconds = std::chrono::duration<double>(last - first).count();
  return summary;
}

double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

std::string summaryText(const RunSummary& s) {
  std::string text;
  auto line = [&](const char* name, uint64_t value) {
    text += std::string(name) + ": " + std::to_string(value) + "\n";
  };
  text += "\nsummary\n";
  line("agents", s.agents);
  line("agents associated", s.associated);
  line("agents failed", s.failed);
  line("agents released by the manager", s.releasedByManager);
  line("reports sent", s.reportsSent);
  line("reports confirmed", s.reportsConfirmed);
  line("reports unanswered", s.reportsUnanswered);
  line("reports skipped", s.reportsSkipped);
  line("failures", s.failures());
  line("unexpected APDUs", s.unexpected);
  if (s.latenciesMs.empty()) {
    text += "latency of confirmed reports: none\n";
  } else {
    text += "latency of confirmed reports: p50 " + decimal(percentile(s.latenciesMs, 0.50), 3) +
            " ms, p99 " + decimal(percentile(s.latenciesMs, 0.99), 3) + " ms\n";
  }
  if (s.reportsSent == 0) {
    text += "throughput: none\n";
  } else {
    const double rate = s.reportSeconds > 0 ? static_cast<double>(s.reportsSent) / s.reportSeconds : 0;
    text += "throughput: " + decimal(rate, 1) + " reports/s (" + std::to_string(s.reportsSent) +
            " reports in " + decimal(s.reportSeconds, 3) + " s)\n";
  }
  return text;
}

bool writeSentLog(const std::string& path, const std::vector<AgentPlan>& plans,
                  const std::vector<AgentResult>& results) {
  std::ofstream log(path);
  if (!log) return false;
  for (const AgentPlan& plan : plans) {
    const Profile& p = *plan.profile;
    char oui[16];
    std::snprintf(oui, sizeof oui, "%u", p.oui);
    log << "agent\t" << plan.identity.number << '\t' << p.name << '\t' << p.devSpecSymbol << '\t'
        << p.manufacturer << '\t' << p.model << '\t' << plan.identity.serialNumber << '\t' << oui
        << '\t' << plan.identity.deviceId << '\n';
  }
  for (size_t i = 0; i < results.size(); ++i) {
    for (const SentValue& v : results[i].sent) {
      const std::string person = v.personId < 0 ? "-" : std::to_string(v.personId);
      log << "value\t" << plans[i].identity.number << '\t' << v.report << '\t' << person << '\t'
          << v.type << '\t' << v.component << '\t' << v.unit << '\t';
      if (v.enumSymbol != nullptr) {
        log << v.enumSymbol << "\t-";
      } else {
        log << decimal(v.value, v.precision) << '\t' << v.precision;
      }
      log << '\t' << v.stamp << '\n';
    }
    for (uint32_t report : results[i].confirmedReports) {
      log << "confirmed\t" << plans[i].identity.number << '\t' << report << '\n';
    }
    for (const SentSegmentEntry& e : results[i].segmentEntriesSent) {
      log << "segment\t" << plans[i].identity.number << '\t' << e.instance << '\t' << e.index << '\t' << e.type
          << '\t' << e.unit << '\t' << decimal(e.value, e.precision) << '\t' << e.precision << '\t' << e.stamp
          << '\n';
    }
  }
  return static_cast<bool>(log.flush());
}

int runSimulation(const SimOptions& options) {
  SimConsole console(options.verbose);
  const std::vector<AgentPlan> plans = planAgents(options);
  const std::vector<AgentResult> results = runAgents(plans, console);
  for (size_t i = 0; i < results.size(); ++i) {
    if (!results[i].failure.empty()) console.problem(plans[i].identity.number, results[i].failure);
  }
  const RunSummary summary = summarize(results);
  console.out(summaryText(summary));
  bool logged = true;
  if (!options.sentLog.empty() && !writeSentLog(options.sentLog, plans, results)) {
    console.err("phd-agent-sim: cannot write the sent log to " + options.sentLog + "\n");
    logged = false;
  }
  return summary.failures() == 0 && summary.unexpected == 0 && logged ? 0 : 1;
}

}  // namespace agent_sim
