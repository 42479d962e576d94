// The cat_result document: the stored reports of one agent, grafted whole, oldest first.
#include <gtest/gtest.h>

#include "src/command/cat_result.h"
#include "src/persistence/agent_registry.h"
#include "src/persistence/measurement_store.h"
#include "src/persistence/measurement_table.h"
#include "support/database_fixture.h"
#include "support/measurement_sets.h"

namespace {

using CatResultTest = DatabaseTest;

// An agent that has a table but no reports still gives result 0 and a document holding just its
// AgentIndex. The first agent registered in an empty database is addressed as index 1.
TEST_F(CatResultTest, CatResultsHoldTheRequestedReports) {
  const MeasurementAttributes metric = bodyMass();
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  std::string text;
  ASSERT_EQ(BuildCatResult(1, 0, text), 0);
  EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n<cat_result><AgentIndex>1</AgentIndex></cat_result>\n");

  for (double value : {1.0, 2.0, 3.0}) {
    ASSERT_EQ(StoreMeasurements(measurementTableName(slot.mds), *setOf(metric, {numericItem({{0, 0, value, 0}}), timeItem()})), 0);
  }
  // Cuts the bare report element out of a whole document. The declaration line is 21 characters,
  // so its newline is at 21 and the element starts at 22. Taking size - 21 - 2 characters stops
  // just before the final newline.
  const auto reportElement = [](const char* value, const char* serial) {
    const std::string full = report(measurement(value, "0"), serial);
    return full.substr(full.find('\n') + 1, full.size() - full.find('\n') - 2);
  };
  const struct {
    int32_t count;
    std::string expected;
  } cases[] = {
      {0, reportElement(" 1.00", "1") + reportElement(" 2.00", "2") + reportElement(" 3.00", "3")},
      {1, reportElement(" 3.00", "3")},
      {2, reportElement(" 2.00", "2") + reportElement(" 3.00", "3")},
      {10, reportElement(" 1.00", "1") + reportElement(" 2.00", "2") + reportElement(" 3.00", "3")},
  };
  // A count of 0 selects the whole table, 1 and 2 select the newest reports, and 10 is more than
  // the three stored and gives those three. The order stays oldest first whatever the count, so 2
  // yields serials 2 and 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(BuildCatResult(1, c.count, text), 0);
    EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n<cat_result><AgentIndex>1</AgentIndex>" + c.expected + "</cat_result>\n");
  }

  testing::internal::CaptureStderr();
  EXPECT_EQ(BuildCatResult(5, 0, text), -3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "\nRetrieving Measurement Table name failed: No table for agent index 5 exists\n"),
            std::string::npos);
}

TEST_F(CatResultTest, LongReportsAreGraftedWhole) {
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  const std::string table = measurementTableName(slot.mds);
  const std::string stored = longReport();
  ASSERT_EQ(InsertMeasurementReport(stored, table), 0);
  std::string cat;
  ASSERT_EQ(BuildCatResult(1, 1, cat), 0);
  // A report cut at 20000 bytes or less on its way through the table or the graft fails here.
  EXPECT_GT(cat.size(), 20000u);
}

TEST_F(CatResultTest, StoredReportThatDoesNotParseFailsTheCat) {
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  // Inserted as raw text, since a report built by StoreMeasurements would be well formed. One
  // unreadable report fails the whole cat with -3 instead of being left out.
  ASSERT_EQ(InsertMeasurementReport("<Measurement_Report><broken>", measurementTableName(slot.mds)), 0);
  std::string text;
  EXPECT_EQ(BuildCatResult(1, 0, text), -3);
}

}  // namespace
