// Scan reports and segment data events decoded against a configuration: values, precisions,
// physiological ids, times, the layout given by attribute value maps, change orders, and the
// lines that are logged.
#include "src/interpretation/scan_reports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/codec/owned_value.h"
#include "src/interpretation/config_report.h"
#include "src/interpretation/segment_info.h"
#include "src/interpretation/values.h"
#include "support/config_bytes.h"
#include "support/hex.h"
#include "support/mder_bytes.h"
#include "support/prst_message.h"
#include "support/vectors.h"

namespace {

using config_bytes::attr;
using testing::HasSubstr;
using testing::Not;

// ---- Building encoded values ------------------------------------------------------------------

// ObservationScan: handle and attribute list.
Bytes observation(uint16_t handle, const std::vector<Bytes>& attributes) { return u16(handle) + listOf(attributes); }

// ObservationScanFixed: handle and obs-val-data.
Bytes fixedObservation(uint16_t handle, const char* dataHex) { return u16(handle) + prefixed(fromHex(dataHex)); }

// ScanReportInfoVar / ScanReportInfoFixed with data-req-id 0xF000 and scan-report-no 7.
Bytes scanReport(const std::vector<Bytes>& observations) { return fromHex("F000 0007") + listOf(observations); }

// The event-info of a recorded event report (confirmed or not).
Bytes recordedEventInfo(const std::string& name) {
  // Decodes the whole recorded message, since the event-info is an octet string nested inside it.
  const OwnedValue<DataApdu> data = decodePrstMessage(exampleVector(name));
  if (!data) {
    ADD_FAILURE() << name << " does not decode";
    return {};
  }
  const auto& message = data->message;
  // Confirmed and unconfirmed reports share one argument type, so a single pointer serves for
  // both. It stays null for any other message, whose choice member must not be read as an event.
  const EventReportArgumentSimple* event =
      message.present == DataApdu_message::PR_roiv_cmip_confirmed_event_report
          ? &message.choice.roiv_cmip_confirmed_event_report
      : message.present == DataApdu_message::PR_roiv_cmip_event_report
          ? &message.choice.roiv_cmip_event_report
          : nullptr;
  if (event == nullptr) {
    ADD_FAILURE() << name << " is not an event report";
    return {};
  }
  // The bytes are copied because event points into data, which is destroyed when this function
  // returns.
  return Bytes(event->event_info.buf, event->event_info.buf + event->event_info.size);
}

// Decodes bytes as a report type; the test fails when they do not decode.
template <typename T>
OwnedValue<T> decoded(const TypeDescriptor& type, const Bytes& bytes) {
  // The result owns the decoded tree, so a test must keep it alive while the functions under test
  // read from it.
  OwnedValue<T> value(type);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that has a result. The test is marked as failed and goes on.
  EXPECT_EQ(value.decode(bytes.data(), bytes.size()).code, DECODE_OK) << toHex(bytes);
  return value;
}

struct Output {
  std::string out;
  std::string err;
};

// Runs a call with both streams captured. The capture is global to the test program, so calls must
// not be nested; an ASSERT inside the passed lambda leaves only the lambda, and both captures are
// still closed below.
template <typename Call>
Output captured(Call call) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  call();
  Output output;
  output.out = testing::internal::GetCapturedStdout();
  output.err = testing::internal::GetCapturedStderr();
  return output;
}

// ---- Configurations -----------------------------------------------------------------------------

constexpr int32_t kSys = 18949, kDia = 18950, kMean = 18951;  // MDC_PRESS_BLD_NONINV_*
// kLb is 0x06E0, the form in which the unit appears in the encoded values of the unit tests below.
constexpr int32_t kMmHg = 3872, kLb = 1760;

// Builds a measuring object. The map fixes which attributes become items, in which order and with
// how many bytes, so most tests vary only that. Type and default unit are fixed to values whose
// names the log checks expect.
ConfigObjectEntry metricObject(int32_t handle, std::vector<AttrValMapItem> map,
                               std::vector<int32_t> physioIds = {}, int32_t unitCode = kMmHg) {
  ConfigObjectEntry entry;
  entry.objClass = 6;
  entry.objHandle = handle;
  entry.attributes.type = std::make_unique<TypeValue>(TypeValue{2, 57664});  // body mass
  entry.attributes.physioIds = std::move(physioIds);
  entry.attributes.unitCode = unitCode;
  // mapKind keeps its default, which the decoders treat as a plain attribute value map.
  entry.attributeMap = std::move(map);
  return entry;
}

ConfigObjectEntry scannerObject(int32_t handle, std::vector<HandleAttrValMapItem> map) {
  ConfigObjectEntry entry;
  entry.objClass = 18;
  entry.objHandle = handle;
  // This kind makes the decoder follow handleMap, whose order is the order of the scanner's
  // grouped data. Such an object is left out of the MDS's own group, and a fixed observation that
  // names it is refused.
  entry.mapKind = MAP_BY_HANDLE;
  entry.handleMap = std::move(map);
  return entry;
}

// The attribute map stays empty on purpose: in a grouped report of the MDS the store then takes up
// no bytes but still gets an observation without items.
ConfigObjectEntry pmStoreObject(int32_t handle) {
  ConfigObjectEntry entry;
  entry.objClass = MDC_MOC_VMO_PMSTORE;
  entry.objHandle = handle;
  return entry;
}

// An agent slot whose configuration is parsed from a recorded configuration report.
std::unique_ptr<AgentSlot> recordedSlot(const std::string& configName) {
  auto slot = std::make_unique<AgentSlot>();
  const Bytes report = recordedEventInfo(configName);
  // A configuration that does not parse is recorded as a failure here, with its name, and the slot
  // is returned all the same.
  EXPECT_EQ(parseConfigReport(report.data(), static_cast<int32_t>(report.size()), slot->configObjects), 0)
      << configName;
  return slot;
}

std::unique_ptr<AgentSlot> slotWith(std::vector<ConfigObjectEntry> objects) {
  auto slot = std::make_unique<AgentSlot>();
  // Observations point at the attributes inside this vector, so it must not grow or shrink while a
  // MeasurementSet decoded against the slot is still being used.
  slot->configObjects = std::move(objects);
  return slot;
}

// ---- Checking results ---------------------------------------------------------------------------

struct Number {
  // 0 for an ordinary number. For values such as SV_NAN the number itself is expected to be 0.
  int32_t specialValue;
  // 0 when the object gives no id for this element, which includes every single number.
  int32_t physioId;
  double value;
  // The count of decimals given by the encoded exponent: F2D5 has exponent -1 and yields 72.5 with
  // precision 1.
  uint16_t precision;
};

// Compares one numeric item element by element. An item that was never filled is also ITEM_NUMERIC
// with no values, so an empty expected list is the way to state that nothing was decoded.
void expectNumbers(const ObservedItem& item, const std::vector<Number>& expected) {
  EXPECT_EQ(item.kind, ITEM_NUMERIC);
  // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves only this
  // helper; the calling test continues.
  ASSERT_EQ(item.values.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "value " << i);
    EXPECT_EQ(item.values[i].specialValue, expected[i].specialValue);
    EXPECT_EQ(item.values[i].physioId, expected[i].physioId);
    // Values are a mantissa times a power of ten, and results such as 62.4 have no exact binary
    // form, hence the tolerance.
    EXPECT_NEAR(item.values[i].value, expected[i].value, 1e-9);
    EXPECT_EQ(item.values[i].precision, expected[i].precision);
  }
}

// "2010-07-21 09:40:00.00" in the BCD bytes as received.
std::string timeText(const ObservedItem& item) {
  const AbsoluteTimeValue& t = item.absoluteTime;
  char text[32];
  // The bytes are binary-coded decimal, so printing them in hexadecimal gives the date as it
  // reads: 20 10 becomes 2010. The text takes 22 characters and fits the buffer.
  std::snprintf(text, sizeof text, "%02x%02x-%02x-%02x %02x:%02x:%02x.%02x", unsigned(t.century),
                unsigned(t.year), unsigned(t.month), unsigned(t.day), unsigned(t.hour),
                unsigned(t.minute), unsigned(t.second), unsigned(t.sec_fractions));
  return text;
}

// Checks the kind as well as the text, since an item that was never filled would be numeric.
void expectTime(const ObservedItem& item, const char* expected) {
  EXPECT_EQ(item.kind, ITEM_ABSOLUTE_TIME);
  EXPECT_EQ(timeText(item), expected);
}

// ---- parseMeasurement -------------------------------------------------------------------------

enum Shape { NUMBERS, TIME, PERIOD, ENUMERATION };

// One table row for any attribute form. The shape decides which of the later fields are compared;
// the others are fillers.
struct AttributeCase {
  const char* name;
  int32_t attributeId;
  const char* valueHex;
  // 0 when the attribute was decoded or deliberately passed over, -3 when its value was refused.
  int32_t result;
  // Refused and ignored attributes use NUMBERS with an empty list, meaning that the item is still
  // in its initial state.
  Shape shape;
  std::vector<Number> numbers;  // NUMBERS
  double period;                // PERIOD: seconds (precision in `enumOrPrecision`)
  int32_t enumKind;             // ENUMERATION
  int32_t enumOrPrecision;      // ENUMERATION: value; PERIOD: precision
  const char* err;              // expected standard error, exactly
};

TEST(ParseMeasurement, DecodesEachAttributeForm) {
  // SFLOAT has a 4-bit exponent and 12-bit mantissa: F2D5 is 0x2D5 = 725 times 10^-1, or 72.5.
  // FLOAT has 8 and 24 bits: FE00A0E6 is 41190 times 10^-2, or 411.90. Compound values begin with
  // an element count and a byte length, and the element size follows from the two: 0003 0006 means
  // three elements of 2 bytes. A length that gives 3-byte elements is refused, as is a header that
  // claims more than was sent.
  const AttributeCase cases[] = {
      // Single numbers: BASIC takes SFLOAT (2 bytes) or FLOAT (4), SIMP only FLOAT.
      {"basic sfloat", 2636, "F2D5", 0, NUMBERS, {{0, 0, 72.5, 1}}, 0, 0, 0, ""},
      {"basic float", 2636, "FE00A0E6", 0, NUMBERS, {{0, 0, 411.90, 2}}, 0, 0, 0, ""},
      {"basic special", 2636, "07FF", 0, NUMBERS, {{SV_NAN, 0, 0, 0}}, 0, 0, 0, ""},
      {"basic 3 bytes", 2636, "000000", -3, NUMBERS, {}, 0, 0, 0,
       "\nIrregular size for measurement type. Received size: 3 "},
      {"simple float", 2646, "FF000270", 0, NUMBERS, {{0, 0, 62.4, 1}}, 0, 0, 0, ""},
      {"simple short", 2646, "F2D5", -3, NUMBERS, {}, 0, 0, 0, ""},
      {"simple long", 2646, "FF00027000", -3, NUMBERS, {}, 0, 0, 0,
       "\nIrregular size for measurement type. Received size: 5 "},
      {"nu-obs-value", 2384, "E140 0000 06C3 FF000270", 0, NUMBERS, {{0, 0, 62.4, 1}}, 0, 0, 0, ""},
      // Compounds take the object's physiological ids in order; extra elements get 0.
      {"basic compound", 2677, "0003 0006 0078 0050 0064", 0, NUMBERS,
       {{0, kSys, 120, 0}, {0, kDia, 80, 0}, {0, kMean, 100, 0}}, 0, 0, 0, ""},
      {"basic compound, more elements than ids", 2677, "0004 0008 0078 0050 0064 F2D5", 0, NUMBERS,
       {{0, kSys, 120, 0}, {0, kDia, 80, 0}, {0, kMean, 100, 0}, {0, 0, 72.5, 1}}, 0, 0, 0, ""},
      {"basic compound of 4-byte elements", 2677, "0002 0008 FE00A0E6 00000001", 0, NUMBERS,
       {{0, kSys, 411.90, 2}, {0, kDia, 1, 0}}, 0, 0, 0, ""},
      {"basic compound of 3-byte elements", 2677, "0002 0006 000000 000000", -3, NUMBERS, {}, 0, 0, 0,
       "\nIrregular size for measurement type BasicNuObsValueCmp. Received size: 10 "},
      {"basic compound without elements", 2677, "0000 0000", 0, NUMBERS, {}, 0, 0, 0, ""},
      {"basic compound longer than its bytes", 2677, "0003 0008 0078 0050 0064", -3, NUMBERS, {}, 0,
       0, 0, ""},
      {"simple compound", 2676, "0002 0008 FE00A0E6 FF000270", 0, NUMBERS,
       {{0, kSys, 411.90, 2}, {0, kDia, 62.4, 1}}, 0, 0, 0, ""},
      {"simple compound of 2-byte elements reads SFLOATs", 2676, "0002 0004 F2D5 0078", 0, NUMBERS,
       {{0, kSys, 72.5, 1}, {0, kDia, 120, 0}}, 0, 0, 0, ""},
      {"simple compound of 3-byte elements", 2676, "0002 0006 000000 000000", -3, NUMBERS, {}, 0, 0,
       0, "\nIrregular size for measurement type in SimpleNuObsValueCmp. Received size: 3 "},
      {"nu-obs-value compound", 2379,
       "0002 0014 E140 0000 06C3 FF000270 E140 0000 06C3 00000019", 0, NUMBERS,
       {{0, kSys, 62.4, 1}, {0, kDia, 25, 0}}, 0, 0, 0, ""},
      // The list header claims 10 bytes, so the second element is cut: no partial result.
      {"nu-obs-value compound failing part-way", 2379, "0002 000A E140 0000 06C3 FF000270 E140 0000",
       -3, NUMBERS, {}, 0, 0, 0, ""},
      {"absolute time", 2448, "20100721 09405512", 0, TIME, {}, 0, 0, 0, ""},
      {"absolute time cut", 2448, "20100721 0940", -3, NUMBERS, {}, 0, 0, 0, ""},
      {"active period sfloat", 2649, "F2D5", 0, PERIOD, {}, 72.5, 0, 1, ""},
      {"active period float", 2649, "FE00A0E6", 0, PERIOD, {}, 411.90, 0, 2, ""},
      {"active period NaN", 2649, "07FF", -3, NUMBERS, {}, 0, 0, 0, "Received 1 value invalid"},
      {"active period 3 bytes", 2649, "000000", -3, NUMBERS, {}, 0, 0, 0,
       "\nIrregular size for measurement type. Received size: 3 "},
      {"simple OID", 2633, "71E8", 0, ENUMERATION, {}, 0, ENUM_OID, 29160, ""},
      {"simple bit string", 2661, "80000001", 0, ENUMERATION, {}, 0, ENUM_BITS_32,
       static_cast<int32_t>(0x80000001u), ""},
      {"simple bit string short", 2661, "800000", -3, NUMBERS, {}, 0, 0, 0,
       "\nBIT_STRING_t argument is too small!\nFailed to decode Simple Bit String"},
      {"basic bit string", 2662, "8001", 0, ENUMERATION, {}, 0, ENUM_BITS_16, 0x8001, ""},
      {"basic bit string short", 2662, "80", -3, NUMBERS, {}, 0, 0, 0,
       "\nBIT_STRING_t argument is too small!\nFailed to decode Simple Bit String"},
      {"unit code leaves the item empty", 2454, "06E0", 0, NUMBERS, {}, 0, 0, 0, ""},
      {"measurement status is not decoded", 2375, "8000", 0, NUMBERS, {}, 0, 0, 0, ""},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(c.name);
    MeasurementAttributes metric;
    // Three ids, so the compound with four elements shows that the surplus one gets 0. Single
    // numbers must not pick up an id although the metric has some.
    metric.physioIds = {kSys, kDia, kMean};
    MetricObservation observation;
    observation.metric = &metric;
    // Two items with only the second addressed, so that a write to the wrong index shows in the
    // first.
    observation.items.resize(2);
    const Bytes value = fromHex(c.valueHex);
    int32_t result = 0;
    const Output output = captured([&] {
      // The value is passed as a pointer and a length, so the Bytes object above has to live until
      // the call returns.
      result = parseMeasurement(1, {c.attributeId, value.data(), static_cast<int32_t>(value.size())},
                                observation, &metric);
    });
    EXPECT_EQ(result, c.result);
    // Compared exactly, also on success. Some refusals are silent: a 2-byte value for the 4-byte
    // simple form gives -3 with no message.
    EXPECT_EQ(output.err, c.err);
    // Decoding never writes to standard output here; the log lines for values come from
    // printObservation.
    EXPECT_EQ(output.out, "");
    const ObservedItem& untouched = observation.items[0];
    EXPECT_EQ(untouched.kind, ITEM_NUMERIC);
    EXPECT_TRUE(untouched.values.empty());
    const ObservedItem& item = observation.items[1];
    switch (c.shape) {
      // This also covers the failures. A compound that breaks off at its second element must leave
      // no trace of the first.
      case NUMBERS:
        expectNumbers(item, c.numbers);
        break;
      case TIME:
        expectTime(item, "2010-07-21 09:40:55.12");
        break;
      case PERIOD:
        EXPECT_EQ(item.kind, ITEM_ACTIVE_PERIOD);
        EXPECT_NEAR(item.periodSeconds, c.period, 1e-9);
        // For a period the shared field holds the precision: 1 for F2D5 and 2 for FE00A0E6.
        EXPECT_EQ(item.periodPrecision, c.enumOrPrecision);
        break;
      case ENUMERATION:
        EXPECT_EQ(item.kind, ITEM_ENUMERATION);
        EXPECT_EQ(item.enumKind, c.enumKind);
        // The value is a signed 32-bit number, so the bit string 80000001 is expected as a
        // negative one, while the 16-bit string 8001 stays positive.
        EXPECT_EQ(item.enumValue, c.enumOrPrecision);
        break;
    }
  }
}

TEST(ParseMeasurement, UnitCodesGoToTheMetric) {
  struct Case {
    int32_t attributeId;
    const char* valueHex;
  } cases[] = {
      {2384, "E140 0000 06E0 FF000326"},  // NuObsValue in lb, 80.6
      {2454, "06E0"},                     // MDC_ATTR_UNIT_CODE lb
  };
  for (const Case& c : cases) {
    MeasurementAttributes metric;
    // The starting unit differs from the one sent, so an update that does not happen is noticed.
    metric.unitCode = kMmHg;
    MetricObservation observation;
    observation.metric = &metric;
    observation.items.resize(1);
    const Bytes value = fromHex(c.valueHex);
    // In the first value the unit is the third 16-bit word, 06E0, ahead of the number 80.6. In the
    // second the unit code is the entire value. Both must reach the shared metric, not just this
    // observation.
    ASSERT_EQ(parseMeasurement(0, {c.attributeId, value.data(), static_cast<int32_t>(value.size())},
                               observation, &metric),
              0);
    EXPECT_EQ(metric.unitCode, kLb) << c.attributeId;
  }
}

TEST(ParseMeasurement, RefusesAnItemIndexOutsideTheObservation) {
  MetricObservation observation;
  observation.items.resize(1);
  const Bytes value = fromHex("F2D5");
  // With a single item only index 0 is valid; -1 and 1 lie directly on either side. The bytes are
  // the same well-formed 72.5 as above, so they give no reason for a refusal.
  for (int32_t index : {-1, 1}) {
    EXPECT_EQ(parseMeasurement(index, {2636, value.data(), 2}, observation, nullptr), -3) << index;
  }
}

// ---- printObservation ---------------------------------------------------------------------------

TEST(PrintObservation, FormatsEachItemKind) {
  // Leaves the kind at its default, which is numeric; an empty list therefore prints nothing at
  // all.
  auto numbers = [](std::vector<NumericValue> values) {
    ObservedItem item;
    item.values = std::move(values);
    return item;
  };
  ObservedItem time;
  time.kind = ITEM_ABSOLUTE_TIME;
  // The last byte, 3A, is not a valid decimal pair. It is expected in the log as 3a, which shows
  // that the bytes are printed in hexadecimal without conversion.
  time.absoluteTime = {0x20, 0x10, 0x07, 0x21, 0x09, 0x40, 0x05, 0x3A};
  ObservedItem period;
  period.kind = ITEM_ACTIVE_PERIOD;
  period.periodSeconds = 72.5;
  auto enumeration = [](int32_t kind, int32_t value) {
    ObservedItem item;
    item.kind = ITEM_ENUMERATION;
    item.enumKind = kind;
    item.enumValue = value;
    return item;
  };
  ObservedItem unknown;
  // A kind the printer has no form for, to reach its closing not yet implemented line.
  unknown.kind = static_cast<ItemKind>(9);

  // A number with a physiological id is printed under that id's symbol with three decimals; one
  // without is called Value and has six. A special value replaces the number but keeps the unit.
  // The 16-bit string prints only its low half, so 0x18001 comes out as 32769, while the 32-bit
  // one is printed signed.
  const struct {
    ObservedItem item;
    const char* expected;
  } cases[] = {
      {numbers({{0, kSys, 120, 0}}), "\nMDC_PRESS_BLD_NONINV_SYS: 120.000 mmHg (MDC_DIM_MMHG)"},
      {numbers({{SV_NAN, kDia, 0, 0}}),
       "\nMDC_PRESS_BLD_NONINV_DIA: Value is not a number mmHg (MDC_DIM_MMHG)"},
      {numbers({{0, 0, 72.5, 1}, {SV_NRES, 0, 0, 0}}),
       "\nValue: 72.500000 mmHg (MDC_DIM_MMHG)\nValue: Over or underflow mmHg (MDC_DIM_MMHG)"},
      {numbers({}), ""},
      {time, "\nTime: 09:40:05.3a 07/21/2010\n"},
      {period, "\nTime Period of Active Measurement: 72.500 s"},
      {enumeration(ENUM_OID, 29160), "\nSimple Enumerated OID: CTXT GLU Carb Breakfast"},
      {enumeration(ENUM_BITS_32, -5), "\nSimple Bit String: -5"},
      {enumeration(ENUM_BITS_16, 0x18001), "\nBasic Bit String: 32769"},
      {enumeration(ENUM_TEXT, 0), "\n Attribute 3 found in ENUM Attributes not yet implemented."},
      {unknown, "\n Attribute 9 not yet implemented."},
  };
  MeasurementAttributes metric;
  // Units are printed from the metric, not from the item, so this one setting supplies the mmHg of
  // all the numeric rows.
  metric.unitCode = kMmHg;
  for (const auto& c : cases) {
    MetricObservation observation;
    observation.metric = &metric;
    observation.items.push_back(c.item);
    const Output output = captured([&] { printObservation(observation); });
    EXPECT_EQ(output.out, c.expected);
  }
}

// ---- Variable format ------------------------------------------------------------------------

// An object h1 whose map lists MDC_ATTR_NU_VAL_OBS_BASIC with 2 bytes.
std::unique_ptr<AgentSlot> basicValueSlot() {
  std::vector<ConfigObjectEntry> objects;
  // The single map entry accepts attribute 2636 only with a length of 2, which the next test
  // relies on.
  objects.push_back(metricObject(1, {{2636, 2}}));
  return slotWith(std::move(objects));
}

// Decodes a variable report and runs it against the slot. Output is replaced on each call, not
// added to, so after two calls it holds the log of the second report only.
int32_t decodeVar(const Bytes& bytes, AgentSlot& slot, MeasurementSet& set, Output& output) {
  auto report = decoded<ScanReportInfoVar>(DEF_ScanReportInfoVar, bytes);
  int32_t result = 0;
  output = captured([&] { result = getMeasurementsVarScanRprt(set, *report, slot); });
  return result;
}

TEST(VariableScanReport, DecodesListedAttributesAndAppliesTheOthers) {
  // The map is matched by attribute id and length together. The second row sends the 4-byte form
  // of 2636 where the map lists 2 bytes, so it is not a measurement: it is handled as a change
  // order, logged, and leaves no item. The report as a whole still succeeds.
  const struct {
    const char* name;
    Bytes attribute;
    size_t items;
    const char* logged;
  } cases[] = {
      {"listed with its length", attr(0x0A4C, "F2D5"), 1, " mmHg (MDC_DIM_MMHG)"},
      {"listed with another length", attr(0x0A4C, "FE00A0E6"), 0,
       "\nAttribute 2636 : MDC_ATTR_NU_VAL_OBS_BASIC not present in the Attribute value map of "
       "the configuration object. Must be a change order"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = basicValueSlot();
    MeasurementSet set;
    Output output;
    ASSERT_EQ(decodeVar(scanReport({observation(1, {c.attribute})}), *slot, set, output), 0);
    EXPECT_EQ(set.dataReqId, 0xF000);
    EXPECT_EQ(set.scanReportNo, 7);
    ASSERT_EQ(set.persons.size(), 1u);
    // Report forms that name no person get 0xFFFF as the person id.
    EXPECT_EQ(set.persons[0].personId, 0xFFFF);
    ASSERT_EQ(set.persons[0].observations.size(), 1u);
    const MetricObservation& obs = set.persons[0].observations[0];
    // The address is compared, not the content: an observation refers to the slot's configuration,
    // which is how later changes of unit become visible.
    EXPECT_EQ(obs.metric, &slot->configObjects[0].attributes);
    // The items are only those that were actually decoded, so a mapped attribute that did not
    // arrive leaves no empty entry behind.
    ASSERT_EQ(obs.items.size(), c.items);
    if (c.items == 1) expectNumbers(obs.items[0], {{0, 0, 72.5, 1}});
    EXPECT_THAT(output.out, HasSubstr("\nReceived Variable Format Scan Report:\nData Req ID: 61440\n"
                                      "Scan Report Number: 7\n"));
    // The variable form logs the type without a unit line.
    EXPECT_THAT(output.out, HasSubstr("\n\nMeasurement Type:\n\tPartition:\t2 - MDC_PART_SCADA\n"
                                      "\tType:\t\t57664 - MDC_MASS_BODY_ACTUAL - Mass Body Actual\n"));
    EXPECT_THAT(output.out, Not(HasSubstr("\tUnit:")));
    EXPECT_THAT(output.out, HasSubstr(c.logged));
    EXPECT_EQ(output.err, "");
  }
}

TEST(VariableScanReport, RecordedPulseOximeterReport) {
  auto slot = recordedSlot("pulse_oximeter/pulse_oximeter_noti_config_with_scanner");
  MeasurementSet set;
  Output output;
  ASSERT_EQ(decodeVar(recordedEventInfo("pulse_oximeter/pulse_oximeter_unbuf_scan_report_var"),
                      *slot, set, output),
            0);
  ASSERT_EQ(set.persons.size(), 1u);
  const auto& observations = set.persons[0].observations;
  ASSERT_EQ(observations.size(), 2u);
  const double expected[] = {98, 72};  // SpO2 %, pulse rate bpm
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(observations[i].items.size(), 2u);
    // The value precedes its time stamp in both observations.
    expectNumbers(observations[i].items[0], {{0, 0, expected[i], 0}});
    expectTime(observations[i].items[1], "2007-12-06 12:10:00.00");
  }
  // The second observation must belong to handle 10, looked up in the parsed configuration instead
  // of by position.
  EXPECT_EQ(observations[1].metric, &findConfigObject(slot->configObjects, 10)->attributes);
  EXPECT_THAT(output.out, HasSubstr("\nValue: 98.000000 % (MDC_DIM_PERCENT)"));
  EXPECT_THAT(output.out, HasSubstr("\nTime: 12:10:00.00 12/06/2007\n"));
  EXPECT_EQ(output.err, "");
}

// The text logged for each skipped observation of agent 5.
std::string skipped(int32_t handle) {
  // Agent 5 is written into the text, so every test that uses it must set slot->index to 5 first.
  return "\nInvalid object handle " + std::to_string(handle) +
         ". Not present in agreed upon configuration\nAgent Index 5: the observation is skipped\n";
}

// An observation of an undeclared handle is passed over, empty; the others are decoded.
TEST(VariableScanReport, UnknownHandlesAreSkipped) {
  const Bytes known = observation(1, {attr(0x0A4C, "F2D5")});
  // The unknown object carries a valid number, 120, and a time. If any of it were decoded against
  // h1, it would differ from the expected 72.5 or add an item.
  const Bytes unknown = observation(9, {attr(0x0A4C, "0078"), attr(0x0990, "2010072109400000")});
  // The report fails with -20 only when no observation could be matched. As soon as one is known
  // the result is 0, and each unknown one adds its own message, so two of them log the text twice.
  const struct {
    const char* name;
    std::vector<Bytes> observations;
    int32_t result;
    std::vector<bool> decoded;  // per observation: holds the value of h1
    std::string err;
  } cases[] = {
      {"after a known one", {known, unknown}, 0, {true, false}, skipped(9)},
      {"before a known one", {unknown, known}, 0, {false, true}, skipped(9)},
      {"two around a known one", {unknown, known, unknown}, 0, {false, true, false}, skipped(9) + skipped(9)},
      {"the only one", {unknown}, -20, {false}, skipped(9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = basicValueSlot();
    slot->index = 5;
    MeasurementSet set;
    Output output;
    EXPECT_EQ(decodeVar(scanReport(c.observations), *slot, set, output), c.result);
    EXPECT_EQ(output.err, c.err);
    // The person entry exists even when the report fails with -20, so at(0) does not throw.
    const auto& observations = set.persons.at(0).observations;
    ASSERT_EQ(observations.size(), c.decoded.size());
    for (size_t i = 0; i < c.decoded.size(); ++i) {
      SCOPED_TRACE(i);
      // Skipped observations keep their place in the list, so positions still match the report.
      // Whoever reads the list has to check metric for null before using it.
      if (c.decoded[i]) {
        EXPECT_EQ(observations[i].metric, &slot->configObjects[0].attributes);
        ASSERT_EQ(observations[i].items.size(), 1u);
        expectNumbers(observations[i].items[0], {{0, 0, 72.5, 1}});
      } else {
        EXPECT_EQ(observations[i].metric, nullptr);
        EXPECT_TRUE(observations[i].items.empty());
      }
    }
  }
}

TEST(VariableScanReport, ObjectWithoutTypeLogsNone) {
  std::vector<ConfigObjectEntry> objects;
  objects.push_back(metricObject(1, {{2636, 2}}));
  // The helper always sets a type, so it is removed here. The type is needed for the heading
  // alone; the value is still decoded and printed.
  objects[0].attributes.type.reset();
  auto slot = slotWith(std::move(objects));
  MeasurementSet set;
  Output output;
  ASSERT_EQ(decodeVar(scanReport({observation(1, {attr(0x0A4C, "F2D5")})}), *slot, set, output), 0);
  EXPECT_THAT(output.out,
              HasSubstr("\n\nMeasurement Type:\n\tPartition:\tnone\n\tType:\t\tnone\n\nValue:"));
}

TEST(VariableScanReport, UnitChangesLastForLaterReports) {
  const struct {
    const char* name;
    Bytes attribute;
  } cases[] = {
      // A NuObsValue listed in the map carries the unit with its value.
      {"nu-obs-value in lb", attr(0x0950, "E140 0000 06E0 FF000326")},
      // MDC_ATTR_UNIT_CODE is not in the map: a change order.
      {"unit-code change order", attr(0x0996, "06E0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConfigObjectEntry> objects;
    // Both forms are in the map: 2384 with 10 bytes, made up of a 2-byte type, 2-byte state,
    // 2-byte unit and 4-byte number, and the bare 2636 for the later report. The unit starts as
    // kg, so lb can only come from the report.
    objects.push_back(metricObject(1, {{2384, 10}, {2636, 2}}, {}, 1731 /* kg */));
    auto slot = slotWith(std::move(objects));
    MeasurementSet set;
    Output output;
    ASSERT_EQ(decodeVar(scanReport({observation(1, {c.attribute})}), *slot, set, output), 0);
    // Both ways of sending a unit change the configuration in the slot and not merely the
    // measurement at hand.
    EXPECT_EQ(slot->configObjects[0].attributes.unitCode, kLb);

    MeasurementSet later;
    // This report holds a bare number without a unit, so the lb in its log must come from the
    // configuration changed by the first one.
    ASSERT_EQ(decodeVar(scanReport({observation(1, {attr(0x0A4C, "F2D5")})}), *slot, later, output), 0);
    // Takes the text from the last newline on, which is the line of the value just decoded.
    EXPECT_EQ(output.out.substr(output.out.rfind('\n')), "\nValue: 72.500000 lb (MDC_DIM_LB)");
  }
}

// A change order that replaces the map takes effect from the next observation: the item array
// of the current one was sized by the old map and must not be overrun.
TEST(VariableScanReport, MapReplacedInsideAnObservationAppliesFromTheNext) {
  std::vector<ConfigObjectEntry> objects;
  // The old map expects only the 4-byte simple form, so a BASIC value matches nothing until the
  // new map applies.
  objects.push_back(metricObject(1, {{2646, 4}}));
  auto slot = slotWith(std::move(objects));
  const Bytes newMap = attr(0x0A55, "0001 0004 0A4C 0002");  // {BASIC 2}
  MeasurementSet set;
  Output output;
  // The same 2-byte attribute is sent twice: right behind the new map within the first
  // observation, and again in a second observation of the same object.
  ASSERT_EQ(decodeVar(scanReport({observation(1, {newMap, attr(0x0A4C, "F2D5")}),
                                  observation(1, {attr(0x0A4C, "0078")})}),
                      *slot, set, output),
            0);
  const auto& observations = set.persons[0].observations;
  ASSERT_EQ(observations.size(), 2u);
  // The old map still governs the rest of this observation, so the 72.5 is not taken as an item.
  EXPECT_TRUE(observations[0].items.empty());
  ASSERT_EQ(observations[1].items.size(), 1u);
  expectNumbers(observations[1].items[0], {{0, 0, 120, 0}});
}

TEST(VariableScanReport, PmStoreChangeOrders) {
  // An attribute that may not be changed is reported and the next one is still applied: the usage
  // count becomes 2 after the illegal label. A value that cannot be decoded ends the list without
  // a message, so the 9 behind the cut segment count is never stored. Neither makes the report
  // fail.
  const struct {
    const char* name;
    std::vector<Bytes> attributes;
    uint32_t usage, segments;
    uint8_t state;
    const char* err;
  } cases[] = {
      {"usage count", {attr(0x0944, "00000007")}, 7, 0, 0, ""},
      {"segments and state", {attr(0x0951, "0003"), attr(0x0953, "0001")}, 0, 3, 1, ""},
      {"label is illegal", {attr(0x0927, "0002 4142"), attr(0x0944, "00000002")}, 2, 0, 0,
       "\nIllegal change order for PM store Attribute 2343 (MDC_ATTR_ID_LABEL_STRING)\n"},
      // A value that does not decode stops the observation's change orders.
      {"cut value", {attr(0x0951, "03"), attr(0x0944, "00000009")}, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConfigObjectEntry> objects;
    objects.push_back(metricObject(1, {{2636, 2}}));
    objects.push_back(pmStoreObject(100));
    auto slot = slotWith(std::move(objects));
    auto pmStore = std::make_shared<PmStoreServiceInfo>();
    // The service info is tied to the configuration object by this handle, so it must equal the
    // 100 given to pmStoreObject.
    pmStore->objHandle = 100;
    // The pointer is shared: the slot works on the same object that the checks below read.
    slot->pmStores.push_back(pmStore);

    MeasurementSet set;
    Output output;
    // The second observation, of h1, shows that trouble in the store's change orders ends with
    // that observation and does not reach the next one.
    ASSERT_EQ(decodeVar(scanReport({observation(100, c.attributes),
                                    observation(1, {attr(0x0A4C, "F2D5")})}),
                        *slot, set, output),
              0);
    EXPECT_EQ(pmStore->storeUsageCount, c.usage);
    EXPECT_EQ(pmStore->numberOfSegments, c.segments);
    EXPECT_EQ(pmStore->operationalState, c.state);
    EXPECT_EQ(output.err, c.err);
    const auto& observations = set.persons[0].observations;
    ASSERT_EQ(observations.size(), 2u);
    // A PM-store has no measurement to give, so its entry looks like a skipped one, with null
    // metric and no items, but without the skip message.
    EXPECT_EQ(observations[0].metric, nullptr);
    EXPECT_TRUE(observations[0].items.empty());
    EXPECT_EQ(observations[1].items.size(), 1u);
  }
}

TEST(VariableScanReport, MultiPersonForm) {
  auto slot = basicValueSlot();
  const Bytes person1 = fromHex("0011") + listOf({observation(1, {attr(0x0A4C, "F2D5")})});
  // The second person also gets an observation with an empty attribute list, which must count as
  // an observation without items and not as an error.
  const Bytes person2 = fromHex("0022") + listOf({observation(1, {attr(0x0A4C, "0078")}), observation(1, {})});
  const Bytes bytes = fromHex("0001 0002") + listOf({person1, person2});
  auto report = decoded<ScanReportInfoMPVar>(DEF_ScanReportInfoMPVar, bytes);
  MeasurementSet set;
  int32_t result = -1;
  // The same slot serves both persons. Each is expected to receive an entry of its own, in the
  // order sent, with the id taken from the report.
  const Output output = captured([&] { result = getMeasurementsMPVarScanRprt(set, *report, *slot); });
  ASSERT_EQ(result, 0);
  ASSERT_EQ(set.persons.size(), 2u);
  EXPECT_EQ(set.persons[0].personId, 0x11);
  EXPECT_EQ(set.persons[1].personId, 0x22);
  ASSERT_EQ(set.persons[1].observations.size(), 2u);
  expectNumbers(set.persons[1].observations[0].items.at(0), {{0, 0, 120, 0}});
  EXPECT_TRUE(set.persons[1].observations[1].items.empty());
  EXPECT_THAT(output.out, HasSubstr("\nReceived Variable Format Scan Report:\nData Req ID: 1\n"));
}

// ---- Fixed format ---------------------------------------------------------------------------

int32_t decodeFixed(const Bytes& bytes, AgentSlot& slot, MeasurementSet& set, Output& output) {
  // Fixed observations carry no attribute ids or lengths of their own, only a handle and raw data.
  // The object's map is therefore the only key to the bytes, and a test has to keep map and data
  // in step.
  auto report = decoded<ScanReportInfoFixed>(DEF_ScanReportInfoFixed, bytes);
  int32_t result = 0;
  output = captured([&] { result = getMeasurementsFixScanRprt(set, *report, slot); });
  return result;
}

TEST(FixedScanReport, RecordedWeighingScaleReport) {
  auto slot = recordedSlot("H221");
  MeasurementSet set;
  Output output;
  ASSERT_EQ(decodeFixed(recordedEventInfo("H241"), *slot, set, output), 0);
  EXPECT_EQ(set.dataReqId, 0xF000);
  EXPECT_EQ(set.scanReportNo, 0);
  ASSERT_EQ(set.persons.size(), 1u);
  EXPECT_EQ(set.persons[0].personId, 0xFFFF);
  const auto& observations = set.persons[0].observations;
  ASSERT_EQ(observations.size(), 2u);
  // The numbers in the order sent, each with one decimal as given by its exponent.
  const Number expected[] = {{0, 0, 62.4, 1}, {0, 0, 25.6, 1}};  // kg, BMI
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The items follow the order of the configuration's map: first the value, then the time.
    ASSERT_EQ(observations[i].items.size(), 2u);
    expectNumbers(observations[i].items[0], {expected[i]});
    expectTime(observations[i].items[1], "2007-02-01 12:10:00.00");
  }
  EXPECT_THAT(output.out, HasSubstr("\nReceived Fixed Format Scan Report:\nData Req ID: 61440\n"
                                    "Scan Report Number: 0\n"));
  // Unlike the variable form, the fixed form logs a unit line under the type.
  EXPECT_THAT(output.out,
              HasSubstr("\n\nMeasurement Type:\n\tPartition:\t2 - MDC_PART_SCADA\n"
                        "\tType:\t\t57664 - MDC_MASS_BODY_ACTUAL - Mass Body Actual\n"
                        "\tUnit:\t\tMDC_DIM_KILO_G\n"));
  EXPECT_THAT(output.out, HasSubstr("\nValue: 62.400000 kg (MDC_DIM_KILO_G)"
                                    "\nTime: 12:10:00.00 02/01/2007\n"));
  EXPECT_EQ(output.err, "");
}

TEST(FixedScanReport, RecordedBloodPressureCompound) {
  auto slot = recordedSlot("blood_pressure/roiv_mdc_noti_config");
  MeasurementSet set;
  Output output;
  ASSERT_EQ(decodeFixed(recordedEventInfo("H241_ID_02BC"), *slot, set, output), 0);
  const auto& observations = set.persons.at(0).observations;
  ASSERT_EQ(observations.size(), 2u);
  ASSERT_EQ(observations[0].items.size(), 2u);
  // The report holds three bare numbers. Which is systolic, diastolic or mean comes from the id
  // list in the configuration, applied in order.
  expectNumbers(observations[0].items[0], {{0, kSys, 120, 0}, {0, kDia, 80, 0}, {0, kMean, 100, 0}});
  expectTime(observations[0].items[1], "2007-12-06 12:10:00.00");
  ASSERT_EQ(observations[1].items.size(), 2u);
  // F258 is 600 times 10^-1, so the value is 60 but its precision is 1.
  expectNumbers(observations[1].items[0], {{0, 0, 60, 1}});  // pulse F258
  EXPECT_THAT(output.out, HasSubstr("\nMDC_PRESS_BLD_NONINV_SYS: 120.000 mmHg (MDC_DIM_MMHG)"
                                    "\nMDC_PRESS_BLD_NONINV_DIA: 80.000 mmHg (MDC_DIM_MMHG)"
                                    "\nMDC_PRESS_BLD_NONINV_MEAN: 100.000 mmHg (MDC_DIM_MMHG)"));
}

// A map of BASIC 2 + abs-time 8 + SIMP 4 bytes.
TEST(FixedScanReport, DataIsCutByTheMap) {
  // The map needs 2 + 8 + 4 = 14 bytes. Data that ends earlier fails the report with -5, whether
  // it stops between two attributes or inside one; bytes beyond the map are passed over silently.
  const struct {
    const char* name;
    const char* dataHex;
    int32_t result;
    const char* err;
  } cases[] = {
      {"10 bytes for 14", "F2D5 20100721 09400000", -5,
       "\nNot enough data in the scan object for all the attributes in the map\n"},
      {"13 bytes for 14", "F2D5 20100721 09400000 FE00A0", -5,
       "\nNot enough data in the scan object for all the attributes in the map\n"},
      {"16 bytes: the last 2 are ignored", "F2D5 20100721 09400000 FE00A0E6 0102", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConfigObjectEntry> objects;
    objects.push_back(metricObject(1, {{2636, 2}, {2448, 8}, {2646, 4}}));
    auto slot = slotWith(std::move(objects));
    MeasurementSet set;
    Output output;
    EXPECT_EQ(decodeFixed(scanReport({fixedObservation(1, c.dataHex)}), *slot, set, output), c.result);
    EXPECT_EQ(output.err, c.err);
    const MetricObservation& obs = set.persons.at(0).observations.at(0);
    // There is room for all three items even when the third could not be read, so after a failure
    // the list may end in an item that was never filled.
    ASSERT_EQ(obs.items.size(), 3u);
    // What was cut out before the data ran short stays decoded despite the -5.
    expectNumbers(obs.items[0], {{0, 0, 72.5, 1}});
    expectTime(obs.items[1], "2010-07-21 09:40:00.00");
    if (c.result == 0) expectNumbers(obs.items[2], {{0, 0, 411.90, 2}});
  }
}

TEST(FixedScanReport, ObjectsThatCannotDescribeTheDataFail) {
  const struct {
    const char* name;
    uint16_t handle;
    const char* err;
  } cases[] = {
      {"scanner with a handle map", 55, "\nObject handle 55 has no attribute value map for this report\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConfigObjectEntry> objects;
    objects.push_back(metricObject(1, {{2636, 2}}));
    // The handle exists, so the rule of skipping unknown objects does not apply. A scanner has
    // only a map by handles, which cannot describe the data of a single observation, and the
    // report fails.
    objects.push_back(scannerObject(55, {{1, {{2636, 2}}}}));
    auto slot = slotWith(std::move(objects));
    MeasurementSet set;
    Output output;
    EXPECT_EQ(decodeFixed(scanReport({fixedObservation(c.handle, "F2D5")}), *slot, set, output), -5);
    EXPECT_EQ(output.err, c.err);
  }
}

// A standard-configured scale that reports a BMI (h3) its configuration does not declare: the
// weights are kept, each BMI observation is passed over by its own length.
TEST(FixedScanReport, RecordedReportWithAnUndeclaredHandleKeepsTheOthers) {
  auto slot = recordedSlot("weighing_scale/std_config_05DC");
  slot->index = 5;
  MeasurementSet set;
  Output output;
  ASSERT_EQ(decodeFixed(recordedEventInfo("H241_ID_05DC"), *slot, set, output), 0);
  // The undeclared handle 3 appears twice in the report and is reported both times.
  EXPECT_EQ(output.err, skipped(3) + skipped(3));
  const auto& observations = set.persons.at(0).observations;
  ASSERT_EQ(observations.size(), 4u);
  const Number weights[] = {{0, 0, 76.2, 1}, {0, 0, 76.0, 1}};
  const char* times[] = {"2007-12-06 12:10:00.00", "2007-12-06 20:05:00.00"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Weights and BMI values alternate, so the weights are at 0 and 2 and the skipped entries at 1
    // and 3.
    const MetricObservation& weight = observations[2 * i];
    EXPECT_EQ(weight.metric, &findConfigObject(slot->configObjects, 1)->attributes);
    ASSERT_EQ(weight.items.size(), 2u);
    expectNumbers(weight.items[0], {weights[i]});
    expectTime(weight.items[1], times[i]);
    const MetricObservation& bmi = observations[2 * i + 1];
    EXPECT_EQ(bmi.metric, nullptr);
    EXPECT_TRUE(bmi.items.empty());
  }
  EXPECT_THAT(output.out, HasSubstr("\nValue: 76.000000 kg (MDC_DIM_KILO_G)"));
}

TEST(FixedScanReport, UnknownHandlesAreSkippedUnlessNothingElseIsThere) {
  const Bytes known = fixedObservation(1, "F2D5");
  // The unknown object has 10 data bytes against 2 for the known one. It must be passed over by
  // its own length, or the observation behind it would be read from the wrong place.
  const Bytes unknown = fixedObservation(9, "0078 2010072109400000");
  // With nothing but unknown handles the fixed form fails with -5, where the variable form gives
  // -20.
  const struct {
    const char* name;
    std::vector<Bytes> observations;
    int32_t result;
    // SIZE_MAX matches no index, so in that row every observation is expected to be a skipped one.
    size_t knownAt;  // the observation that holds h1's value
    std::string err;
  } cases[] = {
      {"before a known one", {unknown, known}, 0, 1, skipped(9)},
      {"after a known one", {known, unknown}, 0, 0, skipped(9)},
      {"the only one", {unknown}, -5, SIZE_MAX, skipped(9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = basicValueSlot();
    slot->index = 5;
    MeasurementSet set;
    Output output;
    EXPECT_EQ(decodeFixed(scanReport(c.observations), *slot, set, output), c.result);
    EXPECT_EQ(output.err, c.err);
    const auto& observations = set.persons.at(0).observations;
    ASSERT_EQ(observations.size(), c.observations.size());
    for (size_t i = 0; i < observations.size(); ++i) {
      SCOPED_TRACE(i);
      if (i == c.knownAt) {
        ASSERT_EQ(observations[i].items.size(), 1u);
        expectNumbers(observations[i].items[0], {{0, 0, 72.5, 1}});
      } else {
        EXPECT_EQ(observations[i].metric, nullptr);
        EXPECT_TRUE(observations[i].items.empty());
      }
    }
  }
}

TEST(FixedScanReport, RecordedMultiPersonWeighingScaleReport) {
  auto slot = recordedSlot("weighing_scale/roiv_mdc_noti_config");
  // The decoded report is kept in a variable of its own because the call below reads from it.
  auto report = decoded<ScanReportInfoMPFixed>(DEF_ScanReportInfoMPFixed,
                                               recordedEventInfo("weighing_scale/data_report"));
  MeasurementSet set;
  int32_t result = -1;
  const Output output = captured([&] { result = getMeasurementsMPFixScanRprt(set, *report, *slot); });
  // The captured error text is attached, as it would otherwise be lost when this check fails.
  ASSERT_EQ(result, 0) << output.err;
  EXPECT_EQ(set.dataReqId, 0xF000);
  ASSERT_EQ(set.persons.size(), 1u);
  EXPECT_EQ(set.persons[0].personId, 0x34);
  const auto& observations = set.persons[0].observations;
  ASSERT_EQ(observations.size(), 10u);
  // All ten observations carry the same time as their second item, whatever the form of the first.
  for (const MetricObservation& obs : observations) {
    ASSERT_EQ(obs.items.size(), 2u);
    expectTime(obs.items[1], "2010-07-21 09:40:00.00");
  }
  // 0x31C is 796, and with exponent -1 that gives 79.6. In F050 the mantissa is 80, which gives
  // 8.0.
  expectNumbers(observations[0].items[0], {{0, 0, 79.6, 1}});  // h1 FF00031C
  expectNumbers(observations[5].items[0], {{0, 0, 8.0, 1}});   // h6 BASIC F050
  // h8: a BASIC compound of four elements with the ids F00A..F00D of its configuration.
  expectNumbers(observations[7].items[0],
                {{0, 0xF00A, 33.8, 1}, {0, 0xF00B, 0, 0}, {0, 0xF00C, 0, 0}, {0, 0xF00D, 0, 0}});
  // A compound of two elements. A zero without decimals is still an ordinary value with its id,
  // not a missing one.
  expectNumbers(observations[9].items[0], {{0, 0xF010, 0, 0}, {0, 0xF011, 25, 0}});
  EXPECT_EQ(output.err, "");
}

// ---- Grouped format -------------------------------------------------------------------------

int32_t decodeGroup(int32_t handle, const char* groupHex, AgentSlot& slot, MeasurementSet& set,
                    Output& output) {
  const Bytes bytes = fromHex(groupHex);
  Bytes group = bytes;
  group.push_back(0);  // decoded octet strings carry a terminating zero
  // The size is that of the original bytes, so the added zero lies behind the value and is not
  // part of the data.
  const OctetStringValue value{group.data(), static_cast<int32_t>(bytes.size())};
  int32_t result = 0;
  // A grouped report's request id and report number come as arguments, here 3 and 4, together with
  // the handle of the reporting object. Handle 0 selects the MDS itself.
  output = captured([&] { result = getMeasurementsGrpScanRprt(set, 3, 4, handle, value, slot); });
  return result;
}

// Weight {BASIC 2, abs-time 8}, a scanner (not part of the MDS's group), BMI {BASIC 2} and a
// PM-store with its empty map.
std::unique_ptr<AgentSlot> groupedSlot() {
  std::vector<ConfigObjectEntry> objects;
  objects.push_back(metricObject(1, {{2636, 2}, {2448, 8}}));
  // The scanner lists h2 before h1, the reverse of their order in the configuration, so the tests
  // can tell which of the two orders was followed.
  objects.push_back(scannerObject(55, {{2, {{2636, 2}}}, {1, {{2636, 2}}}}));
  objects.push_back(metricObject(2, {{2636, 2}}));
  objects.push_back(pmStoreObject(100));
  return slotWith(std::move(objects));
}

TEST(GroupedScanReport, MdsGroupHoldsEveryObjectWithAnAttributeMap) {
  auto slot = groupedSlot();
  MeasurementSet set;
  Output output;
  // The group has no handles or lengths, so the bytes are handed out in configuration order: 2 + 8
  // for the weight and 2 for the BMI. The FFFF behind these 12 bytes is left over and ignored.
  ASSERT_EQ(decodeGroup(0, "F2D5 20100721 09400000 0102 FFFF", *slot, set, output), 0);
  EXPECT_EQ(set.dataReqId, 3);
  EXPECT_EQ(set.scanReportNo, 4);
  ASSERT_EQ(set.persons.size(), 1u);
  EXPECT_EQ(set.persons[0].personId, 0xFFFF);
  const auto& observations = set.persons[0].observations;
  // Three observations for four objects: the scanner is left out, while the PM-store is included
  // with no items because its map is empty.
  ASSERT_EQ(observations.size(), 3u);
  EXPECT_EQ(observations[0].metric, &slot->configObjects[0].attributes);
  ASSERT_EQ(observations[0].items.size(), 2u);
  expectNumbers(observations[0].items[0], {{0, 0, 72.5, 1}});      // bytes 0-1
  expectTime(observations[0].items[1], "2010-07-21 09:40:00.00");  // bytes 2-9
  EXPECT_EQ(observations[1].metric, &slot->configObjects[2].attributes);
  ASSERT_EQ(observations[1].items.size(), 1u);
  expectNumbers(observations[1].items[0], {{0, 0, 258, 0}});  // bytes 10-11
  EXPECT_EQ(observations[2].metric, &slot->configObjects[3].attributes);
  EXPECT_TRUE(observations[2].items.empty());
  EXPECT_THAT(output.out, HasSubstr("\nReceived  Grouped Format Scan Report:\nData Req ID: 3\n"
                                    "Scan Report Number: 4\n"));
  // The grouped form prints no type heading for its objects.
  EXPECT_THAT(output.out, Not(HasSubstr("Measurement Type")));
}

TEST(GroupedScanReport, ScannerGroupFollowsItsHandleMap) {
  auto slot = groupedSlot();
  MeasurementSet set;
  Output output;
  // Four bytes for two objects of 2 bytes each. By the scanner's map 0078 belongs to h2 and F2D5
  // to h1; configuration order would swap the values.
  ASSERT_EQ(decodeGroup(55, "0078 F2D5", *slot, set, output), 0);
  const auto& observations = set.persons.at(0).observations;
  ASSERT_EQ(observations.size(), 2u);
  EXPECT_EQ(observations[0].metric, &slot->configObjects[2].attributes);  // h2 first
  expectNumbers(observations[0].items.at(0), {{0, 0, 120, 0}});
  EXPECT_EQ(observations[1].metric, &slot->configObjects[0].attributes);
  expectNumbers(observations[1].items.at(0), {{0, 0, 72.5, 1}});
}

TEST(GroupedScanReport, RecordedScannerConfiguration) {
  auto slot = recordedSlot("pulse_oximeter/pulse_oximeter_noti_config_with_scanner");
  MeasurementSet set;
  Output output;
  // Two runs of a 2-byte value and an 8-byte time: 0x62 is 98 and 0x48 is 72.
  ASSERT_EQ(decodeGroup(55, "0062 2007120612100000 0048 2007120612100000", *slot, set, output), 0);
  const auto& observations = set.persons.at(0).observations;
  ASSERT_EQ(observations.size(), 2u);
  expectNumbers(observations[0].items.at(0), {{0, 0, 98, 0}});
  expectNumbers(observations[1].items.at(0), {{0, 0, 72, 0}});
  expectTime(observations[1].items.at(1), "2007-12-06 12:10:00.00");
}

TEST(GroupedScanReport, Failures) {
  // A group cannot pass over an object it does not know, because nothing in the data tells how
  // many bytes to skip. Unknown handles therefore fail the report here. The MDS group needs 12
  // bytes and gets 11; the scanner group needs 4 and gets 2.
  const struct {
    const char* name;
    int32_t handle;
    const char* groupHex;
    const char* err;
  } cases[] = {
      {"unknown scanner", 77, "F2D5", "\nObject Handle 77 does not exist in the Configuration\n"},
      {"MDS group one byte short", 0, "F2D5 20100721 09400000 01",
       "\nNot enough data in the scan object for all the attributes in the map\n"},
      {"scanner group short", 55, "0078",
       "\nNot enough data in the scan object for all the attributes in the map\n"},
      {"metric object as reporter", 1, "F2D5",
       "\nObject handle 1 has no attribute value map for this report\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = groupedSlot();
    MeasurementSet set;
    Output output;
    EXPECT_EQ(decodeGroup(c.handle, c.groupHex, *slot, set, output), -5);
    EXPECT_EQ(output.err, c.err);
  }
  // A scanner whose map names an object the configuration lacks.
  std::vector<ConfigObjectEntry> objects;
  // The reporting scanner itself is found, and the message must name the missing object 8 from its
  // map.
  objects.push_back(scannerObject(55, {{8, {{2636, 2}}}}));
  auto slot = slotWith(std::move(objects));
  MeasurementSet set;
  Output output;
  EXPECT_EQ(decodeGroup(55, "F2D5", *slot, set, output), -5);
  EXPECT_EQ(output.err, "\nObject Handle 8 does not exist in the Configuration\n");
}

// ---- Segment data -------------------------------------------------------------------------

// A PM-store h100 holding segment 3 of person 5: entries of an 8-byte header, then object h1
// {BASIC 2} and object h2 {abs-time 8}.
std::unique_ptr<AgentSlot> segmentSlot() {
  // The slot is filled before the segment because the segment's elements take the addresses of
  // attributes stored in it.
  std::vector<ConfigObjectEntry> objects;
  objects.push_back(metricObject(1, {{2636, 2}}));
  objects.push_back(metricObject(2, {{2448, 8}}));
  objects.push_back(pmStoreObject(100));
  auto slot = slotWith(std::move(objects));
  auto pmStore = std::make_shared<PmStoreServiceInfo>();
  pmStore->objHandle = 100;
  SegmentRecord segment;
  segment.instanceNumber = 3;
  // The segment belongs to one person, and each of its entries is later reported under this id.
  segment.personId = 5;
  // The header bytes in front of every entry count towards its size: 8 + 2 + 8 = 18 bytes per
  // entry.
  segment.entryHeaderLength = 8;
  // An element brings its own map next to the pointer to the object's attributes. Entries are cut
  // by the element's map, in the order in which the elements are added.
  segment.elements.push_back({1, &slot->configObjects[0].attributes, {{2636, 2}}});
  segment.elements.push_back({2, &slot->configObjects[1].attributes, {{2448, 8}}});
  pmStore->segments.push_back(std::move(segment));
  slot->pmStores.push_back(pmStore);
  return slot;
}

// SegmentDataEvent: instance, entry index 0, entry count, status, entries.
Bytes segmentEvent(uint16_t instance, const char* countHex, const char* entriesHex) {
  // The entry count is given apart from the entries, so a test can claim more entries than it
  // sends.
  return u16(instance) + fromHex("00000000") + fromHex(countHex) + fromHex("A000") + prefixed(fromHex(entriesHex));
}

// Two entries of 18 bytes, one minute apart: header time, the number for h1, then the time for h2.
constexpr const char* kTwoEntries =
    "2010072109400000 F2D5 2010072109400000"
    "2010072109410000 0078 2010072109410000";

TEST(SegmentDataScanReport, OnePersonPerEntry) {
  auto slot = segmentSlot();
  auto event = decoded<SegmentDataEvent>(DEF_SegmentDataEvent, segmentEvent(3, "00000002", kTwoEntries));
  MeasurementSet set;
  int32_t result = -1;
  const Output output = captured([&] { result = getMeasurementsSegDataScanRprt(set, *event, *slot); });
  ASSERT_EQ(result, 0) << output.err;
  // A segment data event has neither a request id nor a report number; the decoder puts 255 in
  // both.
  EXPECT_EQ(set.dataReqId, 255);
  EXPECT_EQ(set.scanReportNo, 255);
  // Each stored entry becomes a person entry of its own, although all belong to the same person,
  // which keeps the readings of different times apart.
  ASSERT_EQ(set.persons.size(), 2u);
  const double values[] = {72.5, 120};
  const char* times[] = {"2010-07-21 09:40:00.00", "2010-07-21 09:41:00.00"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const PersonMeasurements& person = set.persons[i];
    EXPECT_EQ(person.personId, 5);
    ASSERT_EQ(person.observations.size(), 2u);
    EXPECT_EQ(person.observations[0].metric, &slot->configObjects[0].attributes);
    // The cast avoids a narrowing error in the braces. F2D5 has one decimal and 0078 none.
    expectNumbers(person.observations[0].items.at(0), {{0, 0, values[i], uint16_t(i == 0 ? 1 : 0)}});
    expectTime(person.observations[1].items.at(0), times[i]);
  }
  // Segment data is logged without the heading of a scan report, but with the unit line that the
  // fixed form also has.
  EXPECT_THAT(output.out, Not(HasSubstr("Received")));
  EXPECT_THAT(output.out, HasSubstr("\tUnit:\t\tMDC_DIM_MMHG\n"));
}

TEST(SegmentDataScanReport, Failures) {
  // Two entries need 36 bytes, which is exactly what kTwoEntries holds. Three would need 54, and
  // the cut case has 28.
  const struct {
    const char* name;
    uint16_t instance;
    const char* countHex;
    const char* entriesHex;
    const char* err;
  } cases[] = {
      {"unknown instance", 9, "00000002", kTwoEntries,
       "\nInstance number 9 does not exist in the configuration\n"},
      // Four billion entries claimed by 36 bytes: refused before anything is allocated.
      {"count the bytes cannot carry", 3, "FFFFFFFF", kTwoEntries,
       "\nNot enough data in the scan object for all the attributes in the map\n"},
      {"one entry more than the bytes", 3, "00000003", kTwoEntries,
       "\nNot enough data in the scan object for all the attributes in the map\n"},
      {"last entry cut", 3, "00000002", "2010072109400000 F2D5 2010072109400000 2010072109410000 0078",
       "\nNot enough data in the scan object for all the attributes in the map\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = segmentSlot();
    auto event =
        decoded<SegmentDataEvent>(DEF_SegmentDataEvent, segmentEvent(c.instance, c.countHex, c.entriesHex));
    MeasurementSet set;
    int32_t result = 0;
    const Output output = captured([&] { result = getMeasurementsSegDataScanRprt(set, *event, *slot); });
    EXPECT_EQ(result, -5);
    EXPECT_EQ(output.err, c.err);
    EXPECT_TRUE(set.persons.empty());
    // The capacity shows that the list was never even reserved, so the claimed count is held
    // against the available bytes before it is used as a size.
    EXPECT_EQ(set.persons.capacity(), 0u);
  }
}

// The entry header's absolute time is each reading's time, unless an observation carries its
// own. The PM-store's segment is set up from a Get-Segment-Info answer: h1 {FLOAT 4} and
// h2 {FLOAT 4, abs-time 8}, entries with the header the case names.
TEST(SegmentDataScanReport, EntryHeaderTimeIsTheReadingsTime) {
  // An entry of the segment map: object class, type, handle 1 and the attribute map, which lists
  // the 4-byte simple number.
  const Bytes weight = u16(6) + fromHex("0002 E140") + u16(1) + listOf({fromHex("0A56 0004")});
  // The same for handle 2, with an 8-byte absolute time behind the number, so this object has a
  // time of its own.
  const Bytes timedWeight = u16(6) + fromHex("0002 E140") + u16(2) + listOf({fromHex("0A56 0004"), fromHex("0990 0008")});
  // The header decides the entry size: 8 + 16 = 24 bytes with an absolute time, 4 + 16 = 20 with a
  // relative one, and 16 without. Only the absolute time can be given to a reading; in the other
  // two rows h1 stays without one. The header dates lie in another year than h2's own times, so
  // the two cannot be confused.
  const struct {
    const char* name;
    const char* header;  // segm-entry-header
    const char* entriesHex;
    std::vector<const char*> ownTimes;    // h2's, per entry
    std::vector<const char*> entryTimes;  // h1's time per entry; empty: h1 has no time
  } cases[] = {
      {"absolute time", "8000",
       "2026121809300000 FF0002FA FF0002F8 2010072109400000"
       "2026121809310000 FF0002F9 FF0002F7 2010072109410000",
       {"2010-07-21 09:40:00.00", "2010-07-21 09:41:00.00"},
       {"2026-12-18 09:30:00.00", "2026-12-18 09:31:00.00"}},
      {"relative time", "4000",
       "00000010 FF0002FA FF0002F8 2010072109400000",
       {"2010-07-21 09:40:00.00"}, {}},
      {"no header", "0000", "FF0002FA FF0002F8 2010072109400000", {"2010-07-21 09:40:00.00"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConfigObjectEntry> objects;
    objects.push_back(metricObject(1, {{0x0A56, 4}}));
    objects.push_back(metricObject(2, {{0x0A56, 4}, {0x0990, 8}}));
    auto slot = slotWith(std::move(objects));
    // The store starts without segments; parseSegInfoResp has to add the one the event refers to.
    auto pmStore = std::make_shared<PmStoreServiceInfo>();
    pmStore->objHandle = 16;
    slot->pmStores.push_back(pmStore);
    const Bytes entryMap = fromHex(c.header) + listOf({weight, timedWeight});
    // The answer describes a single segment, number 1, whose only attribute is the entry map,
    // 0x0A4E (2638).
    auto info = decoded<SetOfList>(DEF_SegmentInfoList, listOf({u16(1) + listOf({attribute(0x0A4E, entryMap)})}));
    // Counted from h2's times because entryTimes is empty in the rows where h1 has none.
    const size_t entries = c.ownTimes.size();
    // Instance 1, first entry 0, the count as a 32-bit number put together from two halves, and
    // the status.
    const Bytes descriptor = u16(1) + fromHex("00000000") + u16(0) + u16(static_cast<uint32_t>(entries)) + fromHex("C000");
    auto event = decoded<SegmentDataEvent>(DEF_SegmentDataEvent, descriptor + prefixed(fromHex(c.entriesHex)));
    MeasurementSet set;
    int32_t result = -1;
    const Output output = captured([&] {
      // The segment must be known before its data can be cut. Should this ASSERT fail, it leaves
      // only the lambda; result is then still -1 and the check below stops the test.
      ASSERT_EQ(parseSegInfoResp(*info, *pmStore, *slot), 0);
      result = getMeasurementsSegDataScanRprt(set, *event, *slot);
    });
    ASSERT_EQ(result, 0) << output.err;
    ASSERT_EQ(set.persons.size(), entries);
    for (size_t i = 0; i < entries; ++i) {
      SCOPED_TRACE(i);
      const MetricObservation& plain = set.persons[i].observations.at(0);
      const MetricObservation& timed = set.persons[i].observations.at(1);
      // An absolute header time is added behind the object's own items, making two where the map
      // lists one.
      ASSERT_EQ(plain.items.size(), c.entryTimes.empty() ? 1u : 2u);
      EXPECT_EQ(plain.items[0].kind, ITEM_NUMERIC);
      if (!c.entryTimes.empty()) expectTime(plain.items[1], c.entryTimes[i]);
      // h2's own time stays its only one.
      ASSERT_EQ(timed.items.size(), 2u);
      // With an absolute header time this object could have ended up with two times. Its own must
      // win and no third item may appear.
      expectTime(timed.items[1], c.ownTimes[i]);
    }
    if (!c.entryTimes.empty()) {
      // The time taken from the header is logged in the same form as one sent by the object.
      EXPECT_THAT(output.out, HasSubstr("\nTime: 09:30:00.00 12/18/2026\n"));
    }
  }
}

}  // namespace
