// The measurement report document byte for byte, held-back sets, and reading reports back.
#include <gtest/gtest.h>

#include <regex>

#include "persistence/persistence_fixture.h"
#include "src/persistence/agent_registry.h"
#include "src/persistence/measurement_store.h"

namespace {

using MeasurementStoreTest = DatabaseTest;

// A metric of the configuration: body mass in kg.
MeasurementAttributes bodyMass() {
  MeasurementAttributes metric;
  metric.type = std::make_unique<TypeValue>(TypeValue{2, 57664});
  metric.unitCode = 1731;
  return metric;
}

ObservedItem numericItem(std::vector<NumericValue> values) {
  ObservedItem item;
  item.kind = ITEM_NUMERIC;
  item.values = std::move(values);
  return item;
}

ObservedItem timeItem() {
  ObservedItem item;
  item.kind = ITEM_ABSOLUTE_TIME;
  item.absoluteTime = {0x20, 0x10, 0x03, 0x21, 0x14, 0x05, 0x09, 0x00};
  return item;
}

MeasurementSetPtr setOf(const MeasurementAttributes& metric, std::vector<ObservedItem> items, int32_t personId = 0xFFFF) {
  auto set = std::make_unique<MeasurementSet>();
  set->scanReportNo = 7;
  PersonMeasurements person;
  person.personId = personId;
  MetricObservation observation;
  observation.metric = &metric;
  observation.items = std::move(items);
  person.observations.push_back(std::move(observation));
  set->persons.push_back(std::move(person));
  return set;
}

std::string measurement(const char* value, const char* precision, const char* physio = nullptr,
                        const char* time = "14:05:09.00 03/21/2010", const char* patient = "65535") {
  std::string text = std::string("<Measurement><Patient_ID>") + patient +
                     "</Patient_ID><Measurement_Type>MDC_MASS_BODY_ACTUAL</Measurement_Type>";
  if (physio != nullptr) text += std::string("<Measurement_Physio_Type>") + physio + "</Measurement_Physio_Type>";
  return text + "<Measurement_Unit>kg</Measurement_Unit><Measurement_Value>" + value +
         "</Measurement_Value><Precision>" + precision + "</Precision><Timestamp>" + time + "</Timestamp></Measurement>";
}

std::string report(const std::string& measurements, const char* serial = "1") {
  return std::string("<?xml version=\"1.0\"?>\n<Measurement_Report><serial_num>") + serial +
         "</serial_num><Scan_report_num>7</Scan_report_num>" + measurements + "</Measurement_Report>\n";
}

TEST_F(MeasurementStoreTest, ReportDocumentsByteForByte) {
  const MeasurementAttributes metric = bodyMass();
  const struct {
    const char* what;
    std::vector<ObservedItem> items;
    std::string expected;
  } cases[] = {
      {"72.5 with precision 1", {numericItem({{0, 0, 72.5, 1}}), timeItem()}, report(measurement("72.50", "1"))},
      {"5 in five characters", {numericItem({{0, 0, 5.0, 0}}), timeItem()}, report(measurement(" 5.00", "0"))},
      {"not a number", {numericItem({{1, 0, 0.0, 0}}), timeItem()}, report(measurement("Value is not a number", "0"))},
      {"physiological id", {numericItem({{0, 18949, 120.0, 0}}), timeItem()},
       report(measurement("120.00", "0", "MDC_PRESS_BLD_NONINV_SYS"))},
      {"two values in one item",
       {numericItem({{0, 0, 1.5, 1}, {0, 0, 2.25, 2}}), timeItem()},
       report(measurement(" 1.50", "1") + measurement(" 2.25", "2"))},
      {"items of other kinds are not rendered", {timeItem(), ObservedItem{ITEM_ACTIVE_PERIOD, {}, {}, 3.0, 0, 0, 0, ""}},
       report("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ObservedItem> items = c.items;
    MeasurementSetPtr set = setOf(metric, std::move(items));
    std::string text;
    ASSERT_EQ(BuildMeasurementReport(*set, 1, text), 0);
    EXPECT_EQ(text, c.expected);
  }
}

TEST_F(MeasurementStoreTest, ObservationWithoutTimeGetsTheCurrentLocalTime) {
  const MeasurementAttributes metric = bodyMass();
  MeasurementSetPtr set = setOf(metric, {numericItem({{0, 0, 60.0, 1}})});
  std::string text;
  ASSERT_EQ(BuildMeasurementReport(*set, 3, text), 0);
  const std::regex ctime("<Timestamp>[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n</Timestamp>");
  EXPECT_TRUE(std::regex_search(text, ctime)) << text;
  EXPECT_NE(text.find("<serial_num>3</serial_num>"), std::string::npos);
}

TEST_F(MeasurementStoreTest, HeldBackSetsAreStoredInOrderOnceTheAgentIsRegistered) {
  const MeasurementAttributes metric = bodyMass();
  AgentSlot slot;
  describeScale(slot);
  for (double value : {1.0, 2.0, 3.0}) {
    ASSERT_EQ(StoreMeasurements(setOf(metric, {numericItem({{0, 0, value, 0}}), timeItem()}), slot), 0);
  }
  EXPECT_EQ(slot.pendingMeasurements.size(), 3u);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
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

TEST_F(MeasurementStoreTest, HoldingBackStopsAtItsLimit) {
  const MeasurementAttributes metric = bodyMass();
  AgentSlot slot;
  describeScale(slot);
  for (size_t i = 0; i < MAX_HELD_BACK_SETS; ++i) {
    ASSERT_EQ(StoreMeasurements(setOf(metric, {numericItem({{0, 0, 1.0, 0}})}), slot), 0);
  }
  EXPECT_EQ(StoreMeasurements(setOf(metric, {numericItem({{0, 0, 1.0, 0}})}), slot), -1);
  EXPECT_EQ(slot.pendingMeasurements.size(), MAX_HELD_BACK_SETS);
  EXPECT_EQ(StoreMeasurements(nullptr, slot), -11);
}

TEST_F(MeasurementStoreTest, CatResultsHoldTheRequestedReports) {
  const MeasurementAttributes metric = bodyMass();
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  std::string text;
  ASSERT_EQ(BuildCatResult(1, 0, text), 0);
  EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n<cat_result><AgentIndex>1</AgentIndex></cat_result>\n");

  for (double value : {1.0, 2.0, 3.0}) {
    ASSERT_EQ(StoreMeasurements(setOf(metric, {numericItem({{0, 0, value, 0}}), timeItem()}), slot), 0);
  }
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

TEST_F(MeasurementStoreTest, LongReportsAreReadBackWhole) {
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  const std::string table = measurementTableName(slot.mds);
  std::string measurements;
  while (measurements.size() < 20000) measurements += measurement("10.00", "2");
  const std::string longReport = report(measurements);
  ASSERT_EQ(InsertMeasurementReport(longReport, table), 0);
  std::string read;
  ASSERT_EQ(ReadMeasurementReports(table, 1, [&](const std::string& text) {
              read = text;
              return 0;
            }),
            0);
  EXPECT_EQ(read, longReport);
  std::string cat;
  ASSERT_EQ(BuildCatResult(1, 1, cat), 0);
  EXPECT_GT(cat.size(), 20000u);
}

TEST_F(MeasurementStoreTest, StoredReportThatDoesNotParseFailsTheCat) {
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  ASSERT_EQ(InsertMeasurementReport("<Measurement_Report><broken>", measurementTableName(slot.mds)), 0);
  std::string text;
  EXPECT_EQ(BuildCatResult(1, 0, text), -3);
  EXPECT_EQ(createMeasurementTable("bad name; DROP TABLE Agent_Info"), SQLITE_MISUSE);
  EXPECT_EQ(GetMaxSerial("x\" OR 1=1 --"), -1);
}

}  // namespace
