// The manager killed with SIGKILL in the middle of heavy ingest: after a restart its database
// passes SQLite's integrity check, every report that had been committed before the kill is
// there unchanged, and the agents associate and are stored again.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/manager_database.h"
#include "support/manager_program.h"
#include "support/program_files.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// Every stored report, by measurement table and row, as another reader of the file sees them:
// what it sees has been committed.
using StoredReports = std::map<std::string, std::map<int64_t, std::string>>;

// The reports in one read transaction, so they are those of a single committed state.
StoredReports storedReports(ManagerDatabase& database) {
  StoredReports stored;
  database.rows("BEGIN");
  for (const auto& agent : database.rows("SELECT msrmtTable FROM Agent_Info")) {
    for (const auto& report : database.rows("SELECT serialNum, msrmtReport FROM \"" + agent[0] + "\"")) {
      stored[agent[0]][std::stoll(report[0])] = report[1];
    }
  }
  database.rows("COMMIT");
  return stored;
}

size_t countReports(const StoredReports& stored) {
  size_t count = 0;
  for (const auto& [table, reports] : stored) count += reports.size();
  return count;
}

class CrashSafetyTest : public testing::Test {
 protected:
  void SetUp() override { startManager("manager"); }

  void startManager(const std::string& name) {
    ASSERT_TRUE(manager_.start(name)) << "port 6024 taken, or " << manager_.errorsTail();
  }

  std::unique_ptr<ProgramWithFiles> simulator(const std::vector<std::string>& arguments, const std::string& name) {
    return std::make_unique<ProgramWithFiles>(PHD_AGENT_SIM_PATH, manager_.simulatorArguments(arguments), manager_.directory(), name);
  }

  // A reader with a long busy timeout, as the manager writes at full speed.
  ManagerDatabase reader() const { return ManagerDatabase(manager_.databasePath(), 10000); }

  ManagerProgram manager_;
};

TEST_F(CrashSafetyTest, KilledDuringIngestTheDatabaseIsIntactWithEveryCommittedReport) {
  // 32 agents of every kind sending unconfirmed reports back to back.
  const std::vector<std::string> load = {"--profile", "all", "--agents", "32", "--first-agent", "7000",
                                         "--count", "100000", "--rate", "0", "--unconfirmed"};
  auto ingest = simulator(load, "ingest");

  StoredReports committed;
  {
    ManagerDatabase database = reader();
    ASSERT_TRUE(waitFor([&] { return countReports(committed = storedReports(database)) >= 500; }, 60s))
        << countReports(committed) << " reports stored";
  }
  manager_.kill();  // SIGKILL, while the agents are still sending
  ingest->kill();

  startManager("restarted");
  size_t restarted = 0;
  {
    ManagerDatabase database = reader();
    const auto check = database.rows("PRAGMA integrity_check");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0][0], "ok");
    const StoredReports after = storedReports(database);
    restarted = countReports(after);
    size_t missing = 0;
    for (const auto& [table, reports] : committed) {
      const auto kept = after.find(table);
      for (const auto& [serial, text] : reports) {
        const bool same = kept != after.end() && kept->second.count(serial) != 0 && kept->second.at(serial) == text;
        if (!same) ++missing;
      }
    }
    EXPECT_EQ(missing, 0u) << "of " << countReports(committed) << " committed reports";
  }

  // The same agents associate again, and their reports are stored after the earlier ones.
  auto again = simulator({"--profile", "all", "--agents", "5", "--first-agent", "7000", "--count", "2"}, "again");
  ASSERT_EQ(again->waitForExit(60s), 0) << again->output() << again->errors();
  EXPECT_NE(again->output().find("\nfailures: 0\n"), std::string::npos) << again->output();
  ManagerDatabase database = reader();
  EXPECT_TRUE(waitFor([&] { return countReports(storedReports(database)) >= restarted + 10; }));
}

}  // namespace
