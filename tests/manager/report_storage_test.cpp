// Sets of an agent that reports before it is registered: held back, then stored in order.
#include <gtest/gtest.h>

#include "src/manager/report_storage.h"
#include "src/persistence/measurement_table.h"
#include "support/database_fixture.h"
#include "support/measurement_sets.h"

namespace {

using HeldBackSetsTest = DatabaseTest;

TEST_F(HeldBackSetsTest, HeldBackSetsAreStoredInOrderOnceTheAgentIsRegistered) {
  const MeasurementAttributes metric = bodyMass();
  AgentSlot slot;
  describeScale(slot);
  testing::internal::CaptureStderr();
  for (double value : {1.0, 2.0, 3.0}) {
    ASSERT_EQ(storeAgentMeasurements(setOf(metric, {numericItem({{0, 0, value, 0}}), timeItem()}), slot), 0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                "\nMeasurements table not yet ready. Deferring insertion until measurements table is ready: 0x", 0),
            0u);
  EXPECT_EQ(slot.pendingMeasurements.size(), 3u);
  ASSERT_EQ(registerAgentAndStoreHeldBack(slot, 0), 0);
  EXPECT_TRUE(slot.pendingMeasurements.empty());

  std::vector<std::string> stored;
  ASSERT_EQ(ReadMeasurementReports(measurementTableName(slot.mds), 0, [&](const std::string& text) {
              stored.push_back(text);
              return 0;
            }),
            0);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], report(measurement(" 1.00", "0"), "1"));
  EXPECT_EQ(stored[2], report(measurement(" 3.00", "0"), "3"));
}

TEST_F(HeldBackSetsTest, HoldingBackStopsAtItsLimit) {
  const MeasurementAttributes metric = bodyMass();
  AgentSlot slot;
  describeScale(slot);
  for (size_t i = 0; i < MAX_HELD_BACK_SETS; ++i) {
    ASSERT_EQ(storeAgentMeasurements(setOf(metric, {numericItem({{0, 0, 1.0, 0}})}), slot), 0);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(storeAgentMeasurements(setOf(metric, {numericItem({{0, 0, 1.0, 0}})}), slot), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                "\nMeasurements held back for this agent exceed 100 sets: dropping the set 0x", 0),
            0u);
  EXPECT_EQ(slot.pendingMeasurements.size(), MAX_HELD_BACK_SETS);
  EXPECT_EQ(storeAgentMeasurements(nullptr, slot), -11);
}

}  // namespace
