// The agent registry on a real database file: tables at start-up, one row per agent, the rows
// of the agent list, removal and re-registration, rows marked inactive at start-up.
#include <gtest/gtest.h>

#include "support/database_fixture.h"
#include "src/persistence/agent_registry.h"
#include "src/persistence/measurement_table.h"

namespace {

using AgentRegistryTest = DatabaseTest;

TEST_F(AgentRegistryTest, StartCreatesBothTablesAndARestartEmptiesOnlyTheQueue) {
  EXPECT_EQ(queryText("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('Agent_Info', 'Cmd_Queue')"), "2");
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 3), 0);
  ASSERT_EQ(executeStatement("INSERT INTO Cmd_Queue (active, timeOfExec, commandString) VALUES (1, 0, 'ls')"),
            SQLITE_OK);

  ASSERT_EQ(InitDatabaseAt(path_), 0);
  EXPECT_EQ(queryText("SELECT COUNT(*) FROM Agent_Info"), "1");
  EXPECT_EQ(queryText("SELECT COUNT(*) FROM Cmd_Queue"), "0");
}

TEST_F(AgentRegistryTest, AtStartUpEveryActiveRowBecomesInactiveAndKeepsATimeItHas) {
  constexpr int64_t kStartup = 1700000500;
  const struct {
    const char* active;
    const char* timeOfDisassoc;
    const char* expected;  // active|timeOfDisassoc afterwards
  } rows[] = {
      {"1", "0", "0|1700000500"},           // associated when the last manager ended
      {"1", "NULL", "0|1700000500"},
      {"1", "1700000100", "0|1700000100"},  // a time it has stays
      {"0", "1700000200", "0|1700000200"},  // disassociated normally: untouched
      {"0", "0", "0|0"},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(executeStatement(std::string("INSERT INTO Agent_Info (devSpec, did, active, timeOfDisassoc) VALUES "
                                           "('MDC_DEV_SPEC_PROFILE_SCALE', 1, ") +
                               row.active + ", " + row.timeOfDisassoc + ")"),
              SQLITE_OK);
  }
  const AgentListVersion before = agentListVersion();
  EXPECT_EQ(MarkAllAgentsInactive(kStartup), 3);
  EXPECT_NE(agentListVersion(), before) << "a copy of the agent list read before is out of date";
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(queryText("SELECT active || '|' || timeOfDisassoc FROM Agent_Info WHERE serialNum = " +
                        std::to_string(i + 1)),
              rows[i].expected)
        << "row " << i + 1;
  }
}

TEST_F(AgentRegistryTest, AgentAssociatingTwiceKeepsOneRow) {
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 3), 0);
  EXPECT_EQ(slot.serialNum, 1);
  EXPECT_EQ(slot.registered, 1);
  EXPECT_EQ(queryText("SELECT devSpec || '|' || oid || '|' || did || '|' || agentId || '|' || active || '|' || "
                      "manufacturer || '|' || model || '|' || serialNumber || '|' || msrmtTable FROM Agent_Info"),
            "MDC_DEV_SPEC_PROFILE_SCALE|8943462|366216421905|3|1|TheCompany|TheScaleABC|DE124567|"
            "Measurements_MDC_DEV_SPEC_PROFILE_SCALE_8943462_366216421905");
  ASSERT_EQ(UpdateAgentDisassociated(1), 0);
  EXPECT_EQ(queryText("SELECT active FROM Agent_Info"), "0");
  EXPECT_NE(queryText("SELECT timeOfDisassoc FROM Agent_Info"), "0");

  AgentSlot again;
  describeScale(again, "Renamed");
  ASSERT_EQ(RegisterAgent(again, 9), 0);
  EXPECT_EQ(again.serialNum, 1);
  EXPECT_EQ(queryText("SELECT COUNT(*) FROM Agent_Info"), "1");
  EXPECT_EQ(queryText("SELECT active || '|' || timeOfDisassoc || '|' || agentId || '|' || manufacturer FROM Agent_Info"),
            "1|0|3|TheCompany");
}

TEST_F(AgentRegistryTest, SpecializationsSharingASystemIdAreTwoAgents) {
  AgentSlot scale;
  describeScale(scale);
  AgentSlot pressure;
  describeScale(pressure);
  pressure.mds.deviceSpecialization = 4103;  // MDC_DEV_SPEC_PROFILE_BP
  ASSERT_EQ(RegisterAgent(scale, 0), 0);
  ASSERT_EQ(RegisterAgent(pressure, 1), 0);
  EXPECT_EQ(pressure.serialNum, 2);
  EXPECT_EQ(queryText("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'Measurements_%'"), "2");
}

TEST_F(AgentRegistryTest, TextsFromAgentsAreValuesNotSql) {
  AgentSlot slot;
  describeScale(slot, "O'Brien & Sons <Ltd>");
  slot.mds.modelNumber = "x'); DROP TABLE Agent_Info; --";
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  EXPECT_EQ(queryText("SELECT manufacturer FROM Agent_Info"), "O'Brien & Sons <Ltd>");
  EXPECT_EQ(queryText("SELECT model FROM Agent_Info"), "x'); DROP TABLE Agent_Info; --");
}

// What the agent list shows, and a version that moves with every change it shows.
TEST_F(AgentRegistryTest, AgentListRowsAndTheirVersion) {
  std::vector<TextRow> rows;
  ASSERT_EQ(ReadAgentList(rows), 0);
  EXPECT_TRUE(rows.empty());
  const AgentListVersion opened = agentListVersion();
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  const AgentListVersion registered = agentListVersion();
  EXPECT_NE(registered, opened);
  ASSERT_EQ(ReadAgentList(rows), 0);
  EXPECT_EQ(rows, (std::vector<TextRow>{{"1", "MDC_DEV_SPEC_PROFILE_SCALE", "TheCompany", "TheScaleABC", "1"}}));
  EXPECT_EQ(agentListVersion(), registered) << "reading changes nothing";

  ASSERT_EQ(UpdateAgentDisassociated(1), 0);
  const AgentListVersion disassociated = agentListVersion();
  EXPECT_NE(disassociated, registered);
  RemoveAgent(1);
  const AgentListVersion removed = agentListVersion();
  EXPECT_NE(removed, disassociated);
  ASSERT_EQ(InitDatabaseAt(path_), 0);
  EXPECT_NE(agentListVersion().database, removed.database) << "a database opened again is another list";
}

TEST_F(AgentRegistryTest, RemovedAgentReturnsWithANewRowAndItsOldMeasurements) {
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  const std::string table = measurementTableName(slot.mds);
  ASSERT_EQ(InsertMeasurementReport("<?xml version=\"1.0\"?>\n<Measurement_Report/>\n", table), 0);
  RemoveAgent(1);
  EXPECT_EQ(queryText("SELECT COUNT(*) FROM Agent_Info"), "0");

  AgentSlot again;
  describeScale(again);
  ASSERT_EQ(RegisterAgent(again, 0), 0);
  EXPECT_EQ(again.serialNum, 2);
  std::string name;
  ASSERT_EQ(GetMeasurementTableName(2, name), 0);
  EXPECT_EQ(name, table);
  EXPECT_EQ(GetMaxSerial(table), 1) << "the stored report is still there";
}

// The look-up by table follows the table as changed on the connection: rows inserted, deleted
// or given another table by plain SQL, and rows of a transaction rolled back.
TEST_F(AgentRegistryTest, TheAgentOfATableFollowsEveryChangeOfTheRegistry) {
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  const std::string table = measurementTableName(slot.mds);
  const auto agentOf = [](const std::string& name) {
    int64_t serial = -1;
    testing::internal::CaptureStderr();
    const int32_t found = FindAgentByTable(name.c_str(), &serial);
    testing::internal::GetCapturedStderr();
    return found == 1 ? serial : -found;
  };
  EXPECT_EQ(agentOf(table), 1);
  // A second row naming the same table, as an older database may hold: the first row answers,
  // then the second once the first is gone.
  ASSERT_EQ(executeStatement("INSERT INTO Agent_Info (devSpec, did, msrmtTable) VALUES ('S', 1, '" + table + "')"),
            SQLITE_OK);
  EXPECT_EQ(agentOf(table), 1);
  ASSERT_EQ(executeStatement("DELETE FROM Agent_Info WHERE serialNum = 1"), SQLITE_OK);
  EXPECT_EQ(agentOf(table), 2);
  ASSERT_EQ(executeStatement("UPDATE Agent_Info SET msrmtTable = 'Measurements_moved' WHERE serialNum = 2"), SQLITE_OK);
  EXPECT_EQ(agentOf(table), 0);
  EXPECT_EQ(agentOf("Measurements_moved"), 2);

  ASSERT_EQ(executeStatement("BEGIN"), SQLITE_OK);
  ASSERT_EQ(RegisterAgent(slot, 0), 0) << "inside the caller's transaction";
  EXPECT_EQ(agentOf(table), 3);
  ASSERT_EQ(executeStatement("ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(agentOf(table), 0) << "the row went with the rollback";
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  EXPECT_EQ(agentOf(table), 3);
}

TEST_F(AgentRegistryTest, LookupsOfUnknownAgents) {
  std::string name = "unchanged";
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetMeasurementTableName(42, name), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\ncols = 0\n");
  int64_t serial = 0;
  EXPECT_EQ(FindAgentByTable(nullptr, &serial), -11);
  EXPECT_EQ(FindAgentByTable("Measurements_none", &serial), 0);
  EXPECT_EQ(UpdateAgentDisassociated(-1), 0) << "an agent released before registration changes nothing";
}

}  // namespace
