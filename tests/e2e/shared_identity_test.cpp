// Agents that share one System-Id and specialization are one agent to the registry: connected
// at the same time they share one Agent_Info row and one measurement table, and every report
// each of them sends is stored exactly once, in a position of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_connection.h"
#include "support/agent_exchange.h"
#include "support/manager_database.h"
#include "support/manager_program.h"
#include "support/vectors.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace agent_apdus;

// Starts one manager, lets kAgents threads associate and report over connections of their own with
// the same example vectors, and reads the manager's database once they have joined. mantissaOf
// ties the two halves together: weightReport sends the number and storedValueOf prints the same
// number as the expected database text, so a stored value tells which agent and report it came
// from. The threads just record failure texts; the test's own thread checks them.
constexpr int kAgents = 4;
// At most 1000, or values collide: report 1000 of agent 1 would weigh the same as report 0 of
// agent 2.
constexpr int kReportsEach = 25;

// Report `report` of agent `agent` weighs (agent * 1000 + report) / 10 kg: FLOAT exponent -1.
uint32_t mantissaOf(int agent, int report) { return static_cast<uint32_t>(agent * 1000 + report); }

Bytes weightReport(int agent, int report) {
  char data[64];
  // Agent 2, report 3 gives 2003, hex 0007D3, hence FF0007D3 or 200.3. The time is the same in
  // every report, so the value alone tells them apart.
  std::snprintf(data, sizeof data, "FF%06X 20240101 10000000", mantissaOf(agent, report));
  return fixedScanReport(static_cast<uint32_t>(report), static_cast<uint32_t>(report),
                         {fixedObservation(1, data)});
}

std::string storedValueOf(int agent, int report) {
  char text[32];
  std::snprintf(text, sizeof text, "%5.2f", mantissaOf(agent, report) / 10.0);
  return text;
}

// Lets the agents start together, so that they register and report at the same time.
class StartLine {
 public:
  // The count must equal the number of threads that arrive: with fewer, those that came wait
  // forever.
  explicit StartLine(int count) : waiting_(count) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) go_.notify_all();
    go_.wait(lock, [&] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable go_;
  int waiting_;
};

TEST(SharedIdentity, AgentsWithOneIdentityShareOneRowAndTableWithoutLostOrDoubledReports) {
  ManagerProgram manager;
  ASSERT_TRUE(manager.start()) << "port 6024 taken, or " << manager.errorsTail();

  // One slot per agent, sized before the threads start, so each thread writes its own without a
  // lock; empty means success.
  std::vector<std::string> failures(kAgents);
  std::vector<std::thread> agents;
  StartLine startLine(kAgents);
  for (int agent = 1; agent <= kAgents; ++agent) {
    agents.emplace_back([&, agent] {
      std::string& failure = failures[static_cast<size_t>(agent - 1)];
      AgentConnection connection(manager.agentPort());
      startLine.arriveAndWait();
      failure = associateAgent(connection, exampleVector("H211"), exampleVector("H221"), 0x4000,
                               [](uint32_t invokeId) { return annexHMdsResult(invokeId); });
      for (int report = 0; report < kReportsEach && failure.empty(); ++report) {
        const Bytes sent = weightReport(agent, report);
        // An agent sends its next report after an answer with this one's invoke id, so the reports
        // compete between agents, not within one.
        if (!connection.send(sent) || prstField::invokeId(connection.receive()) != prstField::invokeId(sent)) {
          failure = "report " + std::to_string(report) + " not confirmed";
        }
      }
      if (failure.empty() && !releaseAgent(connection)) failure = "release not answered";
    });
  }
  for (std::thread& agent : agents) agent.join();
  for (int agent = 1; agent <= kAgents; ++agent) EXPECT_EQ(failures[static_cast<size_t>(agent - 1)], "") << agent;

  ManagerDatabase database(manager.databasePath());
  ASSERT_TRUE(database.ok());
  const std::vector<AgentInfoRow> rows = database.agents();
  ASSERT_EQ(rows.size(), 1u) << "one identity, one Agent_Info row";
  // Both numbers stand in the name in decimal: 8943462 and 366216421905.
  EXPECT_EQ(rows[0].msrmtTable, "Measurements_MDC_DEV_SPEC_PROFILE_SCALE_" + std::to_string(0x887766) + "_" + std::to_string(0x5544332211));
  EXPECT_EQ(database.measurementTables(), std::vector<std::string>{rows[0].msrmtTable});

  std::vector<StoredReport> reports;
  ASSERT_TRUE(waitFor([&] {
    reports = database.reports(rows[0].msrmtTable);
    // With >= a doubled report ends the wait too; the exact count is checked below.
    return reports.size() >= kAgents * kReportsEach;
  })) << reports.size() << " reports stored";
  EXPECT_EQ(reports.size(), static_cast<size_t>(kAgents * kReportsEach));

  std::map<std::string, int> timesStored;  // by value: each report has a value of its own
  std::set<std::string> positions;
  for (size_t i = 0; i < reports.size(); ++i) {
    ASSERT_EQ(reports[i].measurements.size(), 1u);
    ++timesStored[reports[i].measurements[0].value];
    positions.insert(reports[i].serialNum);
    EXPECT_EQ(reports[i].serialNum, std::to_string(i + 1)) << "each report's serial_num is its position";
  }
  EXPECT_EQ(positions.size(), reports.size()) << "two reports claim one position";
  for (int agent = 1; agent <= kAgents; ++agent) {
    for (int report = 0; report < kReportsEach; ++report) {
      // A value that was never stored reads as 0 here, one stored twice as 2.
      EXPECT_EQ(timesStored[storedValueOf(agent, report)], 1) << "agent " << agent << " report " << report;
    }
  }
}

}  // namespace
