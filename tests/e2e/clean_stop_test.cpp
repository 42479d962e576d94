// The real program stopped cleanly and started again: after SIGTERM the database file alone
// holds every report (its log is copied in and removed), and after a restart no row says its
// agent is associated, while a time of disassociation a row has is kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/manager_database.h"
#include "support/manager_program.h"
#include "support/program_files.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// Rows in every measurement table of the database; -1 when it cannot be read (yet).
int64_t storedReports(const std::string& databasePath) {
  ManagerDatabase db(databasePath);
  return db.ok() ? db.storedReportCount() : -1;
}

class CleanStop : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manager_.start()) << "port 6024 taken, or " << manager_.errorsTail(); }
  void TearDown() override {
    if (HasFailure()) std::cerr << "manager's standard error (end):\n" << manager_.errorsTail();
  }

  ProgramWithFiles simulator(const std::vector<std::string>& arguments, const std::string& name) {
    return ProgramWithFiles(PHD_AGENT_SIM_PATH, manager_.simulatorArguments(arguments), manager_.directory(), name);
  }

  ManagerProgram manager_;
};

TEST_F(CleanStop, AfterSigtermACopyOfTheDatabaseFileAloneHoldsEveryReport) {
  // Confirmed reports: each is written before the agent sends the next. Few enough that the log
  // never reaches a checkpoint of its own, so without the final one the file has none of them.
  {
    ProgramWithFiles agents(PHD_AGENT_SIM_PATH, manager_.simulatorArguments({"--agents", "4", "--count", "60", "--rate", "0"}),
                            manager_.directory(), "sim");
    ASSERT_TRUE(agents.waitForExit(60s).has_value()) << "the simulator did not end";
    ASSERT_NE(agents.output().find("reports confirmed: 240"), std::string::npos) << agents.output();
  }
  ASSERT_EQ(storedReports(manager_.databasePath()), 240);

  manager_.signal(SIGTERM);
  ASSERT_EQ(manager_.waitForEnd(), SIGTERM);
  EXPECT_FALSE(std::filesystem::exists(manager_.databasePath() + "-wal")) << "the log was left beside the file";
  EXPECT_FALSE(std::filesystem::exists(manager_.databasePath() + "-shm"));

  // What a user backs up: the one file, elsewhere.
  char pattern[] = "/tmp/phd-e2e-copy-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string copy = std::string(pattern) + "/11073Manager.db";
  std::filesystem::copy_file(manager_.databasePath(), copy);
  EXPECT_EQ(storedReports(copy), 240);
  {
    ManagerDatabase db(copy);
    EXPECT_EQ(db.agents().size(), 4u);
  }
  std::filesystem::remove_all(pattern);
}

TEST_F(CleanStop, AfterARestartNoRowIsActiveAndATimeOfDisassociationIsKept) {
  // One agent that disassociates normally, and three that are still associated when the manager
  // is killed (so that nothing of it could mark them).
  {
    ProgramWithFiles gone(PHD_AGENT_SIM_PATH, manager_.simulatorArguments({"--agents", "1", "--first-agent", "500", "--count", "1"}),
                          manager_.directory(), "gone");
    ASSERT_TRUE(gone.waitForExit(30s).has_value());
  }
  ProgramWithFiles held(PHD_AGENT_SIM_PATH,
                        manager_.simulatorArguments({"--agents", "3", "--first-agent", "600", "--count", "1", "--hold", "60"}),
                        manager_.directory(), "held");
  ManagerDatabase db(manager_.databasePath());
  std::vector<AgentInfoRow> rows;
  ASSERT_TRUE(waitFor([&] {
    rows = db.agents();
    int active = 0;
    for (const AgentInfoRow& row : rows) active += row.active;
    return rows.size() == 4 && active == 3 && rows[0].timeOfDisassoc != 0;
  }, 30s)) << rows.size() << " rows";
  const int64_t disassociated = rows[0].timeOfDisassoc;
  manager_.kill();
  held.kill();
  // A restart in a later second, so that the start-up time differs from the time kept.
  ASSERT_TRUE(waitFor([&] { return std::time(nullptr) > disassociated; }, 3s));
  const int64_t restart = std::time(nullptr);

  ASSERT_TRUE(manager_.start("restarted")) << manager_.errorsTail();
  rows = db.agents();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].timeOfDisassoc, disassociated) << "the time it had is kept";
  for (const AgentInfoRow& row : rows) {
    EXPECT_EQ(row.active, 0) << "row " << row.serialNum << " is active while nothing can be associated";
    EXPECT_GE(row.timeOfDisassoc, row.serialNum == rows[0].serialNum ? disassociated : restart)
        << "row " << row.serialNum;
  }
  const std::string list = manager_.command("ls");
  EXPECT_NE(list.find("<IsActive>0</IsActive>"), std::string::npos) << list;
  EXPECT_EQ(list.find("<IsActive>1</IsActive>"), std::string::npos) << list;
}

}  // namespace
