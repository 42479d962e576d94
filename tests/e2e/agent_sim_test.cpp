// phd-agent-sim against the real phd-manager, both started as a user starts them: the manager
// in a directory of its own, the simulator beside it. What the agents sent must then be in the
// manager's database: one Agent_Info row per agent with its identity, active only while it is
// associated, and every report as a Measurement_Report with the values, units, precisions and
// time stamps that went out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/manager_database.h"
#include "support/manager_program.h"
#include "support/program_files.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// ---- What is expected, written out here rather than taken from the simulator ---------------

struct Metric {
  const char* type;
  const char* component;  // "" for a single value
  const char* unit;       // as the manager writes it
  int precision;
  double low, high;  // a realistic range
};

struct ProfileFacts {
  const char* name;
  const char* devSpec;
  uint32_t oui;
  uint8_t number;  // first byte of the device id
  const char* manufacturer;
  const char* model;
  const char* serialPrefix;
  std::vector<Metric> metrics;  // in the order of each report
};

const std::vector<ProfileFacts>& profiles() {
  static const std::vector<ProfileFacts> facts = {
      {"scale", "MDC_DEV_SPEC_PROFILE_SCALE", 0x5C1A01, 1, "Larkmere Instruments", "LW-210", "LW210-",
       {{"MDC_MASS_BODY_ACTUAL", "", "kg", 1, 30, 200}, {"MDC_RATIO_MASS_BODY_LEN_SQ", "", "kg / m^2", 1, 12, 50}}},
      {"bp", "MDC_DEV_SPEC_PROFILE_BP", 0x5C1A02, 2, "Vellin Medical", "VB-55 Cuff", "VB55-",
       {{"MDC_PRESS_BLD_NONINV", "MDC_PRESS_BLD_NONINV_SYS", "mmHg", 0, 80, 200},
        {"MDC_PRESS_BLD_NONINV", "MDC_PRESS_BLD_NONINV_DIA", "mmHg", 0, 40, 130},
        {"MDC_PRESS_BLD_NONINV", "MDC_PRESS_BLD_NONINV_MEAN", "mmHg", 0, 50, 160},
        {"MDC_PULS_RATE_NON_INV", "", "bpm", 0, 40, 180}}},
      {"glucose", "MDC_DEV_SPEC_PROFILE_GLUCOSE", 0x5C1A03, 3, "Oradyne Labs", "OG-3", "OG3-",
       {{"MDC_CONC_GLU_CAPILLARY_WHOLEBLOOD", "", "mg / dl", 0, 40, 400}}},
      {"spo2", "MDC_DEV_SPEC_PROFILE_PULS_OXIM", 0x5C1A04, 4, "Brisa Sensors", "BX-12", "BX12-",
       {{"MDC_PULS_OXIM_SAT_O2", "", "%", 0, 80, 100}, {"MDC_PULS_OXIM_PULS_RATE", "", "bpm", 0, 40, 180}}},
      {"thermometer", "MDC_DEV_SPEC_PROFILE_TEMP", 0x5C1A05, 5, "Tessaro Health", "TQ-7", "TQ7-",
       {{"MDC_TEMP_BODY", "", "\xC2\xB0" "C", 1, 34, 42}}},
  };
  return facts;
}

// With --profile all, agent n (counted from the first) plays profile n mod 5.
const ProfileFacts& profileOf(uint32_t agentNumber, uint32_t firstAgent) {
  return profiles()[(agentNumber - firstAgent) % profiles().size()];
}

uint64_t deviceIdOf(const ProfileFacts& profile, uint32_t agentNumber) {
  return (uint64_t{profile.number} << 32) | agentNumber;
}

std::string serialOf(const ProfileFacts& profile, uint32_t agentNumber) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%06u", profile.serialPrefix, agentNumber);
  return text;
}

// ---- The manager's database, read as it is while the manager runs -------------------------

// Agent_Info rows by DID (each test's agents have DIDs of their own).
std::map<uint64_t, AgentInfoRow> byDid(const std::vector<AgentInfoRow>& rows) {
  std::map<uint64_t, AgentInfoRow> found;
  for (const AgentInfoRow& row : rows) found[row.did] = row;
  return found;
}

// ---- What the simulator says it sent ----------------------------------------------------------

struct SentValue {
  uint32_t report;
  std::string person;  // "-" for single-person forms
  std::string type, component, unit, value, precision, stamp;
};

struct SentLog {
  std::map<uint32_t, std::vector<std::string>> agents;            // agent number: its fields
  std::map<uint32_t, std::vector<SentValue>> values;              // agent number: its numbers
  std::map<uint32_t, uint32_t> enumerations;                      // agent number: how many
  std::map<uint32_t, uint32_t> confirmed;                         // agent number: reports confirmed
};

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '\t')) fields.push_back(field);
  return fields;
}

SentLog readSentLog(const std::string& path) {
  SentLog log;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const std::vector<std::string> f = splitTabs(line);
    if (f.size() == 9 && f[0] == "agent") {
      log.agents[static_cast<uint32_t>(std::stoul(f[1]))] = f;
    } else if (f.size() == 10 && f[0] == "value") {
      const auto agent = static_cast<uint32_t>(std::stoul(f[1]));
      if (f[6] == "-") {  // an enumeration: not a number, so not among the stored measurements
        ++log.enumerations[agent];
        continue;
      }
      log.values[agent].push_back({static_cast<uint32_t>(std::stoul(f[2])), f[3], f[4], f[5], f[6],
                                   f[7], f[8], f[9]});
    } else if (f.size() == 3 && f[0] == "confirmed") {
      ++log.confirmed[static_cast<uint32_t>(std::stoul(f[1]))];
    } else {
      ADD_FAILURE() << "malformed sent-log line: " << line;
    }
  }
  return log;
}

// ---- The programs -------------------------------------------------------------------------------

std::string summaryLine(const std::string& output, const std::string& name) {
  const size_t at = output.find("\n" + name + ": ");
  if (at == std::string::npos) return "<absent>";
  const size_t start = at + name.size() + 3;
  return output.substr(start, output.find('\n', start) - start);
}

// A manager started in a fresh directory, killed at the end (it has no orderly stop).
class AgentSimEndToEnd : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manager_.start()) << "port 6024 taken, or " << manager_.errorsTail(); }
  void TearDown() override {
    manager_.kill();
    if (HasFailure()) std::cerr << "manager's standard error (end):\n" << manager_.errorsTail();
  }

  std::unique_ptr<ProgramWithFiles> startSimulator(const std::vector<std::string>& arguments, const std::string& name) {
    return std::make_unique<ProgramWithFiles>(PHD_AGENT_SIM_PATH, manager_.simulatorArguments(arguments), manager_.directory(), name);
  }

  std::string path(const std::string& name) const { return manager_.directory() + "/" + name; }
  ManagerDatabase database() const { return ManagerDatabase(manager_.databasePath()); }
  std::map<uint64_t, AgentInfoRow> agents() const { return byDid(database().agents()); }

  // Waits until `count` agents with DIDs in `dids` are registered and active.
  bool waitForActive(const std::set<uint64_t>& dids, std::chrono::milliseconds timeout) {
    return waitFor([&] {
      size_t active = 0;
      for (const auto& [did, row] : agents()) active += dids.count(did) && row.active == 1 ? 1 : 0;
      return active == dids.size();
    }, timeout);
  }

  // The manager marks an agent inactive after it has answered the release, so a test that saw the
  // simulator end waits for the rows.
  bool waitForInactive(const std::set<uint64_t>& dids, std::chrono::milliseconds timeout) {
    return waitFor([&] {
      size_t inactive = 0;
      for (const auto& [did, row] : agents()) inactive += dids.count(did) && row.active == 0 ? 1 : 0;
      return inactive == dids.size();
    }, timeout);
  }

  ManagerProgram manager_;
};

struct FormCase {
  std::vector<std::string> arguments;
  uint32_t firstAgent;
  bool confirmed;
  uint32_t persons;   // per report
  bool onePerGroup;   // the manager stores each person's group as a report of its own
};

constexpr uint32_t kAgents = 5;  // one of each profile
constexpr uint32_t kReports = 3;

// Every profile in every report form: the identities and every sent value are in the database.
TEST_F(AgentSimEndToEnd, EveryProfileAndFormIsStoredAsItWasSent) {
  const FormCase cases[] = {
      {{"--form", "fixed"}, 100, true, 1, false},
      {{"--form", "var", "--unconfirmed"}, 200, false, 1, false},
      {{"--form", "grouped"}, 300, true, 1, false},
      {{"--form", "mp-fixed", "--unconfirmed", "--persons", "3"}, 400, false, 3, false},
      {{"--form", "mp-var", "--scanner", "episodic"}, 500, true, 2, false},
      {{"--form", "mp-grouped", "--scanner", "periodic"}, 600, true, 2, true},
      {{"--form", "fixed", "--scanner", "periodic", "--unconfirmed"}, 700, false, 1, false},
      {{"--form", "var", "--scanner", "episodic"}, 800, true, 1, false},
  };
  for (const FormCase& c : cases) {
    const std::string name = "sim" + std::to_string(c.firstAgent);
    SCOPED_TRACE(name + " " + testing::PrintToString(c.arguments));
    std::vector<std::string> arguments = {"--profile", "all", "--agents", std::to_string(kAgents),
                                          "--first-agent", std::to_string(c.firstAgent), "--count",
                                          std::to_string(kReports), "--rate", "0", "--start-time",
                                          "2025-03-09T01:59:58", "--sent-log", path(name + ".tsv")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    auto simulator = startSimulator(arguments, name);
    ASSERT_EQ(simulator->waitForExit(20s), 0) << simulator->output() << simulator->errors();
    const std::string out = simulator->output();
    EXPECT_EQ(summaryLine(out, "agents"), "5");
    EXPECT_EQ(summaryLine(out, "reports sent"), "15");
    EXPECT_EQ(summaryLine(out, "reports confirmed"), c.confirmed ? "15" : "0");
    EXPECT_EQ(summaryLine(out, "failures"), "0");
    EXPECT_EQ(simulator->errors(), "");

    const SentLog sent = readSentLog(path(name + ".tsv"));
    ASSERT_EQ(sent.agents.size(), kAgents);
    std::set<uint64_t> released;
    for (uint32_t agent = c.firstAgent; agent < c.firstAgent + kAgents; ++agent) {
      released.insert(deviceIdOf(profileOf(agent, c.firstAgent), agent));
    }
    EXPECT_TRUE(waitForInactive(released, 10s));
    ManagerDatabase db = database();
    ASSERT_TRUE(db.ok());
    const std::map<uint64_t, AgentInfoRow> rows = byDid(db.agents());
    for (uint32_t agent = c.firstAgent; agent < c.firstAgent + kAgents; ++agent) {
      const ProfileFacts& profile = profileOf(agent, c.firstAgent);
      SCOPED_TRACE(std::string(profile.name) + " agent " + std::to_string(agent));
      const auto found = rows.find(deviceIdOf(profile, agent));
      ASSERT_NE(found, rows.end()) << "no Agent_Info row";
      const AgentInfoRow& row = found->second;
      EXPECT_EQ(sent.confirmed.count(agent) ? sent.confirmed.at(agent) : 0u, c.confirmed ? 3u : 0u)
          << "the log's confirmed reports";
      EXPECT_EQ(row.devSpec, profile.devSpec);
      EXPECT_EQ(row.oid, profile.oui);
      EXPECT_EQ(row.manufacturer, profile.manufacturer);
      EXPECT_EQ(row.model, profile.model);
      EXPECT_EQ(row.serialNumber, serialOf(profile, agent));
      EXPECT_EQ(row.active, 0) << "still active after the release";
      EXPECT_GE(row.timeOfDisassoc, row.timeOfAssoc);
      // The sent log tells the same identity.
      const std::vector<std::string>& logged = sent.agents.at(agent);
      EXPECT_EQ(logged[2], profile.name);
      EXPECT_EQ(logged[6], row.serialNumber);
      EXPECT_EQ(logged[8], std::to_string(row.did));

      // The stored reports, by scan report number and person, against the values sent.
      std::map<std::pair<std::string, std::string>, std::vector<StoredMeasurement>> stored;
      const std::vector<StoredReport> reports = db.reports(row.msrmtTable);
      EXPECT_EQ(reports.size(), kReports * (c.onePerGroup ? c.persons : 1));
      for (size_t i = 0; i < reports.size(); ++i) {
        const StoredReport& report = reports[i];
        EXPECT_EQ(report.serialNum, std::to_string(i + 1));
        for (const StoredMeasurement& m : report.measurements) stored[{report.scanReportNum, m.patient}].push_back(m);
      }
      std::map<std::pair<std::string, std::string>, std::vector<SentValue>> expected;
      for (const SentValue& v : sent.values.at(agent)) {
        expected[{std::to_string(v.report), v.person == "-" ? "65535" : v.person}].push_back(v);
      }
      EXPECT_EQ(expected.size(), kReports * c.persons);
      EXPECT_EQ(stored.size(), expected.size());
      for (const auto& [key, values] : expected) {
        SCOPED_TRACE("report " + key.first + " person " + key.second);
        const auto& measurements = stored[key];
        ASSERT_EQ(measurements.size(), profile.metrics.size());
        ASSERT_EQ(values.size(), profile.metrics.size());
        for (size_t k = 0; k < measurements.size(); ++k) {
          const Metric& metric = profile.metrics[k];
          const StoredMeasurement& m = measurements[k];
          EXPECT_EQ(m.type, metric.type);
          EXPECT_EQ(m.physio, *metric.component ? metric.component : "<absent>");
          EXPECT_EQ(m.unit, metric.unit);
          EXPECT_EQ(m.precision, std::to_string(metric.precision));
          const double value = std::strtod(m.value.c_str(), nullptr);
          EXPECT_NEAR(value, std::strtod(values[k].value.c_str(), nullptr), 1e-9) << m.value;
          EXPECT_GE(value, metric.low);
          EXPECT_LE(value, metric.high);
          EXPECT_EQ(m.timestamp, values[k].stamp);
        }
        // Report i is stamped i seconds after the start time (--rate 0), across a minute.
        const char* const stamps[] = {"01:59:58.00 03/09/2025", "01:59:59.00 03/09/2025", "02:00:00.00 03/09/2025"};
        EXPECT_EQ(measurements[0].timestamp, stamps[std::stoul(key.first)]);
      }
      if (std::string(profile.name) == "glucose") {
        EXPECT_EQ(sent.enumerations.count(agent) ? sent.enumerations.at(agent) : 0u, kReports * c.persons)
            << "a meal context with every glucose value";
      }
    }
  }
}

TEST_F(AgentSimEndToEnd, AgentsAreActiveWhileAssociatedAndInactiveAfterTheRelease) {
  constexpr uint32_t first = 900;
  std::set<uint64_t> dids;
  for (uint32_t agent = first; agent < first + kAgents; ++agent) dids.insert(deviceIdOf(profileOf(agent, first), agent));
  auto simulator = startSimulator({"--profile", "all", "--agents", std::to_string(kAgents), "--first-agent",
                                   std::to_string(first), "--count", "1", "--rate", "0", "--hold", "2"},
                                  "held");
  ASSERT_TRUE(waitForActive(dids, 10s)) << "not every agent registered and active while associated";
  for (const auto& [did, row] : agents()) {
    if (dids.count(did)) {
      EXPECT_EQ(row.timeOfDisassoc, 0) << did;
    }
  }
  ASSERT_EQ(simulator->waitForExit(20s), 0) << simulator->output() << simulator->errors();
  EXPECT_TRUE(waitForInactive(dids, 10s));
  const std::map<uint64_t, AgentInfoRow> rows = agents();
  for (uint64_t did : dids) {
    ASSERT_TRUE(rows.count(did)) << did;
    EXPECT_EQ(rows.at(did).active, 0) << did;
    EXPECT_GE(rows.at(did).timeOfDisassoc, rows.at(did).timeOfAssoc) << did;
  }
}

// The manager's own requests, sent through its command port: a second MDS GET, the scanner
// stopped and started again, the agent's clock set, and at last a release by the manager.
TEST_F(AgentSimEndToEnd, TheManagersRequestsAreAnswered) {
  constexpr uint32_t number = 1500;
  const ProfileFacts& scale = profiles()[0];
  auto simulator = startSimulator({"--profile", "scale", "--first-agent", std::to_string(number), "--scanner",
                                   "episodic", "--count", "40", "--rate", "10", "--start-time",
                                   "2020-01-01T00:00:00"},
                                  "requests");
  const uint64_t did = deviceIdOf(scale, number);
  ASSERT_TRUE(waitForActive({did}, 10s));
  const std::string index = std::to_string(agents().at(did).serialNum);

  EXPECT_THAT(manager_.command("getmds " + index), HasSubstr("<generic_response>getmds command sent</generic_response>"));
  EXPECT_THAT(manager_.command("stopscanner " + index + " 50"),
              HasSubstr("<generic_response>stopscanner command handled successfully</generic_response>"));
  std::this_thread::sleep_for(500ms);  // reports fall due while the scanner is stopped
  // Accepted only because the agent's SET result told the manager the scanner is disabled.
  EXPECT_THAT(manager_.command("startscanner " + index + " 50"),
              HasSubstr("<generic_response>Handling the startscanner command successful</generic_response>"));
  EXPECT_THAT(manager_.command("settime " + index),
              HasSubstr("<generic_response>Comand to set Real Time Clock on agent sent</generic_response>"));
  // The reports that follow are stamped by the clock that was set: the manager's local time.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%m/%d/%Y", &local);
  char table[160];
  std::snprintf(table, sizeof table, "Measurements_%s_%u_%llu", scale.devSpec, scale.oui,
                static_cast<unsigned long long>(did));
  const auto lastStamp = [&] {
    const std::vector<StoredReport> reports = database().reports(table);
    return reports.empty() ? std::string() : reports.back().measurements.at(0).timestamp;
  };
  EXPECT_TRUE(waitFor([&] { return lastStamp().ends_with(today); }, 5s)) << lastStamp();
  EXPECT_THAT(manager_.command("rm " + index), HasSubstr("<generic_response>rm command received"));

  ASSERT_EQ(simulator->waitForExit(10s), 0) << simulator->output() << simulator->errors();
  const std::string out = simulator->output();
  EXPECT_EQ(summaryLine(out, "agents released by the manager"), "1");
  EXPECT_EQ(summaryLine(out, "unexpected APDUs"), "0");
  EXPECT_EQ(summaryLine(out, "failures"), "0");
  EXPECT_NE(summaryLine(out, "reports skipped"), "0");
  EXPECT_THAT(simulator->errors(), HasSubstr("released by the manager (reason 0)"));

  const std::string managerOut = manager_.output();
  size_t mdsAnswers = 0;
  for (size_t at = managerOut.find(" Received MDS Attributes"); at != std::string::npos;
       at = managerOut.find(" Received MDS Attributes", at + 1)) {
    ++mdsAnswers;
  }
  EXPECT_EQ(mdsAnswers, 2u);

  // rm removed the agent's row; its measurements stay, the first stamped by the start time.
  EXPECT_EQ(agents().count(did), 0u);
  const std::vector<StoredReport> reports = database().reports(table);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().measurements.at(0).timestamp, "00:00:00.00 01/01/2020");
}

// The manager's limit: 128 agents at once are all served and stored; the 129th is turned away.
TEST_F(AgentSimEndToEnd, HundredTwentyEightAgentsAtOnceAndTheNextIsTurnedAway) {
  constexpr uint32_t agents = 128;
  constexpr uint32_t first = 2000;
  std::set<uint64_t> dids;
  for (uint32_t agent = first; agent < first + agents; ++agent) dids.insert(deviceIdOf(profileOf(agent, first), agent));
  // Two reports a second each, then held long enough that all 128 are still associated when the
  // 129th comes, also on a loaded machine.
  auto load = startSimulator({"--profile", "all", "--agents", std::to_string(agents), "--first-agent",
                              std::to_string(first), "--count", "2", "--rate", "2", "--hold", "6"},
                             "load");
  ASSERT_TRUE(waitForActive(dids, 30s)) << load->output() << load->errors();

  auto extra = startSimulator({"--first-agent", "3000", "--count", "1", "--timeout", "3000"}, "extra");
  ASSERT_EQ(extra->waitForExit(10s), 1) << extra->output();
  EXPECT_THAT(extra->errors(), HasSubstr("agent 3000: turned away"));
  EXPECT_EQ(summaryLine(extra->output(), "agents failed"), "1");

  ASSERT_EQ(load->waitForExit(30s), 0) << load->output() << load->errors();
  const std::string out = load->output();
  EXPECT_EQ(summaryLine(out, "agents"), "128");
  EXPECT_EQ(summaryLine(out, "agents associated"), "128");
  EXPECT_EQ(summaryLine(out, "reports sent"), "256");
  EXPECT_EQ(summaryLine(out, "reports confirmed"), "256");
  EXPECT_EQ(summaryLine(out, "failures"), "0");
  EXPECT_THAT(summaryLine(out, "latency of confirmed reports"), testing::StartsWith("p50 "));

  EXPECT_TRUE(waitForInactive(dids, 10s));
  ManagerDatabase db = database();
  const std::map<uint64_t, AgentInfoRow> rows = byDid(db.agents());
  EXPECT_EQ(rows.count(deviceIdOf(profiles()[0], 3000)), 0u) << "the turned-away agent was registered";
  size_t stored = 0;
  for (uint64_t did : dids) {
    ASSERT_TRUE(rows.count(did)) << did;
    EXPECT_EQ(rows.at(did).active, 0) << did;
    const std::vector<StoredReport> reports = db.reports(rows.at(did).msrmtTable);
    ASSERT_EQ(reports.size(), 2u) << did;
    EXPECT_EQ(reports[0].scanReportNum, "0");
    EXPECT_EQ(reports[1].scanReportNum, "1");
    stored += reports.size();
  }
  EXPECT_EQ(stored, 256u);
}

}  // namespace
