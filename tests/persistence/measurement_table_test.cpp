// Measurement tables: reports read back whole and as stored, and names that are not table names.
#include <gtest/gtest.h>

#include "src/persistence/agent_registry.h"
#include "src/persistence/measurement_store.h"
#include "src/persistence/measurement_table.h"
#include "support/database_fixture.h"
#include "support/measurement_sets.h"

namespace {

using MeasurementTableTest = DatabaseTest;

TEST_F(MeasurementTableTest, LongReportsAreReadBackWhole) {
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  const std::string table = measurementTableName(slot.mds);
  const std::string stored = longReport();
  ASSERT_EQ(InsertMeasurementReport(stored, table), 0);
  std::string read;
  ASSERT_EQ(ReadMeasurementReports(table, 1, [&](const std::string& text) {
              read = text;
              return 0;
            }),
            0);
  EXPECT_EQ(read, stored);
}

// The store hands rows back unparsed: parsing them is the reader's business, after the
// database is free again.
TEST_F(MeasurementTableTest, StoredReportsOfAnAgentAreTheRowsAsStored) {
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  const std::string table = measurementTableName(slot.mds);
  for (const char* row : {"<first/>", "<Measurement_Report><broken>", "<third/>"}) {
    ASSERT_EQ(InsertMeasurementReport(row, table), 0);
  }
  std::vector<std::string> reports;
  ASSERT_EQ(ReadStoredReports(1, 2, reports), 0);
  EXPECT_EQ(reports, (std::vector<std::string>{"<Measurement_Report><broken>", "<third/>"}));

  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadStoredReports(5, 0, reports), -3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\ncols = 0\n\nRetrieving Measurement Table name failed: No table for agent index 5 exists\n");
}

TEST_F(MeasurementTableTest, NamesThatAreNotTableNamesAreRefused) {
  EXPECT_EQ(createMeasurementTable("bad name; DROP TABLE Agent_Info"), SQLITE_MISUSE);
  EXPECT_EQ(GetMaxSerial("x\" OR 1=1 --"), -1);
}

}  // namespace
