// The measurement report document byte for byte.
#include <gtest/gtest.h>

#include <regex>

#include "src/persistence/measurement_report.h"
#include "support/database_fixture.h"
#include "support/measurement_sets.h"

namespace {

using MeasurementReportTest = DatabaseTest;

TEST_F(MeasurementReportTest, ReportDocumentsByteForByte) {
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

TEST_F(MeasurementReportTest, ObservationWithoutTimeGetsTheCurrentLocalTime) {
  const MeasurementAttributes metric = bodyMass();
  MeasurementSetPtr set = setOf(metric, {numericItem({{0, 0, 60.0, 1}})});
  std::string text;
  ASSERT_EQ(BuildMeasurementReport(*set, 3, text), 0);
  const std::regex ctime("<Timestamp>[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n</Timestamp>");
  EXPECT_TRUE(std::regex_search(text, ctime)) << text;
  EXPECT_NE(text.find("<serial_num>3</serial_num>"), std::string::npos);
}

}  // namespace
