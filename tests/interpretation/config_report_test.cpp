// Configuration reports into entries, attribute value maps, change orders and lookups.
#include "src/interpretation/config_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "src/codec/owned_value.h"
#include "support/hex.h"
#include "support/config_bytes.h"
#include "support/vectors.h"

// Allocation can be made to fail, so the memory-exhaustion paths can be reached: while
// gFailAllocations is set, every operator new in this program throws std::bad_alloc.
namespace {
// Feeds recorded and hand-made attribute bytes to the configuration report functions and compares
// what they leave behind with tables of cases. The describe overloads turn the resulting
// structures into one line of text per object, so that a case can state a whole entry, set and
// unset fields alike, as a string. Result codes and the exact text on the standard streams are
// checked beside it. The last test sets this flag around single calls; operator new below reads
// it, so whatever a case needs has to be built before the flag goes up.
std::atomic<bool> gFailAllocations{false};
}  // namespace

// The replacements pair malloc with free themselves; the compiler cannot see that through the
// inlined calls and would warn of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Throws before anything is taken from malloc, so a refused request leaves nothing to free. The
  // standard array forms of new forward here by default and fail with it. Relaxed order is enough,
  // as the flag guards no other data.
  if (gFailAllocations.load(std::memory_order_relaxed)) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhaustion, so an empty request asks for one
  // byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  // A real shortage has to throw as well: this form of operator new may not return null.
  throw std::bad_alloc();
}
// Must stay paired with the malloc above; free accepts null, as delete requires.
void operator delete(void* block) noexcept { std::free(block); }
// The sized form that the compiler may call instead; free needs no size, so it is dropped.
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<uint8_t>;

using namespace config_bytes;

// Attributes used by the hand-made objects (value hex beside its meaning).
const Bytes kTypeWeight = attr(0x092F, "0002 E140");               // TYPE MDC_PART_SCADA, body mass
const Bytes kUnitKg = attr(0x0996, "06C3");                        // MDC_ATTR_UNIT_CODE kg
const Bytes kHandle = attr(0x0921, "0001");                        // MDC_ATTR_ID_HANDLE: not taken
// The value opens with the number of pairs and their length in bytes: 2 pairs of 4 bytes make 8.
const Bytes kMapWeight = attr(0x0A55, "0002 0008 0A56 0004 0990 0008");  // SIMP len 4, abs-time len 8
const Bytes kHandleMap = attr(0x0A53, "0001 000C 0001 0002 0008 0A4C 0002 0990 0008");  // h1{BASIC 2, abs-time 8}
const Bytes kPhysio = attr(0x092B, "4A05");                         // MDC_ATTR_ID_PHYSIO
// Three ids of 2 bytes each, hence the byte length 6 after the count.
const Bytes kPhysioList = attr(0x0A76, "0003 0006 4A05 4A06 4A07");  // 3 physiological ids

// ---- Describing entries ---------------------------------------------------------------------

std::string hex16(int32_t n) {
  char text[8];
  // The mask keeps the text at four digits, which fits the buffer, and cuts wider or negative
  // numbers to their low 16 bits: -1 prints as FFFF.
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(n) & 0xFFFFu);
  return text;
}

// Ids are written in hex and lengths in decimal, so a compound of ten bytes reads "0A75:10". An
// empty map gives an empty text.
std::string describeMap(const std::vector<AttrValMapItem>& map) {
  std::string text;
  for (const AttrValMapItem& item : map) {
    if (!text.empty()) text += ' ';
    text += hex16(item.attributeId) + ":" + std::to_string(item.attributeLength);
  }
  return text;
}

std::string describe(const MeasurementAttributes& a) {
  std::string text = "type ";
  // An unset type prints as "-", which keeps it apart from a type whose numbers are zero. The unit
  // has no such mark: one that was not set reads 0000.
  text += a.type ? hex16(a.type->partition) + ":" + hex16(a.type->code) : "-";
  text += " unit " + hex16(a.unitCode) + " ids [";
  for (size_t i = 0; i < a.physioIds.size(); ++i) text += (i ? " " : "") + hex16(a.physioIds[i]);
  text += "] supp [";
  for (size_t i = 0; i < a.supplementalTypes.size(); ++i) {
    text += (i ? " " : "") + hex16(a.supplementalTypes[i].partition) + ":" +
            hex16(a.supplementalTypes[i].code);
  }
  return text + "]";
}

// "class 6 handle 1 | type 0002:E140 unit 06C3 ids [] supp [] | attr [0A56:4 0990:8]"; a
// handle map reads "handle [1{0A4C:2 0990:8} ...]". Both maps show when either is set.
std::string describe(const ConfigObjectEntry& e) {
  std::string text = "class " + std::to_string(e.objClass) + " handle " +
                     std::to_string(e.objHandle) + " | " + describe(e.attributes) + " | ";
  text += e.mapKind == MAP_BY_ATTRIBUTE ? "attr" : "handle";
  // A handle map is shown when it is the kind in use, even if empty, or when it holds anything. An
  // entry of the attribute kind that carries a stray handle map would therefore show it and fail
  // the comparison.
  if (e.mapKind == MAP_BY_HANDLE || !e.handleMap.empty()) {
    text += " [";
    for (size_t i = 0; i < e.handleMap.size(); ++i) {
      text += (i ? " " : "") + std::to_string(e.handleMap[i].objHandle) + "{" +
              describeMap(e.handleMap[i].map) + "}";
    }
    text += "]";
  }
  // The word before the brackets names the kind in use, so a scanner that has received an
  // attribute map reads "handle [...] [0A4C:2]".
  if (e.mapKind == MAP_BY_ATTRIBUTE || !e.attributeMap.empty()) {
    text += " [" + describeMap(e.attributeMap) + "]";
  }
  return text;
}

std::vector<std::string> describe(const std::vector<ConfigObjectEntry>& entries) {
  std::vector<std::string> lines;
  for (const ConfigObjectEntry& e : entries) lines.push_back(describe(e));
  return lines;
}

// The vector is input as well as output: what it holds beforehand stays there when the report does
// not decode and is replaced when it does.
int32_t parse(const Bytes& bytes, std::vector<ConfigObjectEntry>& entries) {
  return parseConfigReport(bytes.data(), static_cast<int32_t>(bytes.size()), entries);
}

// ---- parseConfigReport ----------------------------------------------------------------------

struct ReportCase {
  const char* label;
  Bytes bytes;
  // The described entries in the order of the report's objects, which need not be the order of
  // their handles.
  std::vector<std::string> entries;
};

TEST(ParseConfigReport, ConfigurationsBecomeOneEntryPerObject) {
  // Compound lengths in these maps follow from the ids: 4 header bytes plus 2 per id, so 3 ids
  // give 10, 4 give 12 and 2 give 8. Classes 18 and 19 are the ones described by a handle map,
  // with one list of pairs for each handle they report on.
  const ReportCase cases[] = {
      {"example scale: 2 numerics",
       recordedReport("H221"),
       {"class 6 handle 1 | type 0002:E140 unit 06C3 ids [] supp [] | attr [0A56:4 0990:8]",
        "class 6 handle 2 | type 0002:E14C unit 0220 ids [] supp [] | attr [0A56:4 0990:8]"}},
      {"blood pressure: compound of 3 physiological ids",
       recordedReport("blood_pressure/roiv_mdc_noti_config"),
       {"class 6 handle 1 | type 0002:4A04 unit 0F20 ids [4A05 4A06 4A07] supp [] | attr [0A75:10 0990:8]",
        "class 6 handle 2 | type 0002:482A unit 0AA0 ids [] supp [] | attr [0A4C:2 0990:8]",
        "class 6 handle 3 | type 0002:F012 unit 0200 ids [] supp [] | attr [0A4C:2 0990:8]"}},
      {"scale with 10 numerics",
       recordedReport("weighing_scale/roiv_mdc_noti_config"),
       {"class 6 handle 1 | type 0002:E140 unit 06C3 ids [] supp [] | attr [0A56:4 0990:8]",
        "class 6 handle 2 | type 0002:E144 unit 0511 ids [] supp [] | attr [0A56:4 0990:8]",
        "class 6 handle 3 | type 0002:E150 unit 07A0 ids [] supp [] | attr [0A56:4 0990:8]",
        "class 6 handle 4 | type 0002:E14C unit 0220 ids [] supp [] | attr [0A56:4 0990:8]",
        "class 6 handle 5 | type 0002:F001 unit 1A80 ids [] supp [] | attr [0A56:4 0990:8]",
        "class 6 handle 6 | type 0002:F002 unit 0220 ids [] supp [] | attr [0A4C:2 0990:8]",
        "class 6 handle 7 | type 0002:F003 unit 0940 ids [] supp [] | attr [0A4C:2 0990:8]",
        "class 6 handle 8 | type 0002:F009 unit 0220 ids [F00A F00B F00C F00D] supp [] | attr [0A75:12 0990:8]",
        "class 6 handle 9 | type 0002:F00E unit 0200 ids [] supp [] | attr [0A4C:2 0990:8]",
        "class 6 handle 10 | type 0002:F00F unit 0200 ids [F010 F011] supp [] | attr [0A75:8 0990:8]"}},
      {"pulse oximeter with supplemental types",
       recordedReport("pulse_oximeter/pulse_oximeter_noti_config"),
       {"class 6 handle 1 | type 0002:4BB8 unit 0220 ids [] supp [0002:4C3C] | attr [0A4C:2 0987:8]",
        "class 6 handle 10 | type 0002:481A unit 0AA0 ids [] supp [0002:4C3C] | attr [0A4C:2 0987:8]"}},
      {"pulse oximeter with an episodic and a periodic scanner",
       recordedReport("pulse_oximeter/pulse_oximeter_noti_config_with_scanner"),
       {"class 6 handle 1 | type 0002:4BB8 unit 0220 ids [] supp [] | attr [0A4C:2 0990:8]",
        "class 6 handle 10 | type 0002:481A unit 0AA0 ids [] supp [] | attr [0A4C:2 0990:8]",
        "class 6 handle 3 | type 0002:4BB8 unit 0220 ids [] supp [0002:4C34] | attr [0A4C:2 0990:8]",
        "class 18 handle 55 | type - unit 0000 ids [] supp [] | handle [1{0A4C:2 0990:8} 10{0A4C:2 0990:8}]",
        "class 19 handle 40 | type - unit 0000 ids [] supp [] | handle [1{0A4C:2 0947:2 0990:8} 10{0A4C:2} 3{0A4C:2}]"}},
      // The PM-store's attributes are not read: its TYPE is not taken, and it needs no map.
      {"two numerics and a PM-store",
       report({object(6, 1, {kHandle, kTypeWeight, kUnitKg, kMapWeight}),
               object(6, 2, {kTypeWeight, kMapWeight}),
               object(61, 100, {kTypeWeight, attr(0x0A4D, "0000")})}),
       {"class 6 handle 1 | type 0002:E140 unit 06C3 ids [] supp [] | attr [0A56:4 0990:8]",
        "class 6 handle 2 | type 0002:E140 unit 0000 ids [] supp [] | attr [0A56:4 0990:8]",
        "class 61 handle 100 | type - unit 0000 ids [] supp [] | attr []"}},
      {"the first of two maps is taken",
       report({object(18, 7, {kHandleMap, kMapWeight}), object(6, 8, {kMapWeight, kHandleMap})}),
       {"class 18 handle 7 | type - unit 0000 ids [] supp [] | handle [1{0A4C:2 0990:8}]",
        "class 6 handle 8 | type - unit 0000 ids [] supp [] | attr [0A56:4 0990:8]"}},
      {"a single physiological id, then a list of three",
       report({object(6, 1, {kPhysio, kPhysioList, kMapWeight}), object(6, 2, {kPhysio, kMapWeight})}),
       {"class 6 handle 1 | type - unit 0000 ids [4A05 4A06 4A07] supp [] | attr [0A56:4 0990:8]",
        "class 6 handle 2 | type - unit 0000 ids [4A05] supp [] | attr [0A56:4 0990:8]"}},
      {"no objects", report({}), {}},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<ConfigObjectEntry> entries;
    // A report that parses must do so silently, so standard error is held to be empty as well.
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse(c.bytes, entries), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(describe(entries), c.entries);
  }
}

TEST(ParseConfigReport, ANewReportReplacesTheWholeConfiguration) {
  // The reference: the same report parsed into a vector that held nothing before.
  std::vector<ConfigObjectEntry> fresh;
  ASSERT_EQ(parse(recordedReport("H221"), fresh), 0);
  std::vector<ConfigObjectEntry> entries;
  ASSERT_EQ(parse(recordedReport("weighing_scale/roiv_mdc_noti_config"), entries), 0);
  // Makes sure that there is something to lose: ten entries shrink to two, and a leftover entry or
  // an old physiological id would show in the comparison.
  ASSERT_EQ(entries.size(), 10u);
  ASSERT_EQ(parse(recordedReport("H221"), entries), 0);
  EXPECT_EQ(describe(entries), describe(fresh));
}

struct FailureCase {
  const char* label;
  Bytes bytes;
  // -3 when the report as a whole does not decode, -5 when one of its objects fails after that.
  int32_t result;
  const char* messagePattern;         // std::regex over the whole of standard error
  std::vector<std::string> entries;   // what is left in the configuration
};

TEST(ParseConfigReport, FailuresReportAndKeepWhatWasBuilt) {
  // Describes the entry that each case starts with; it survives just where the report itself
  // cannot be decoded.
  const std::string pm = "class 61 handle 9 | type - unit 0000 ids [] supp [] | attr []";
  Bytes truncated = recordedReport("H221");
  truncated.pop_back();
  // Once decoding has succeeded the old entry is gone, and the objects built so far remain, the
  // failing one included. With the undecodable TYPE, for example, the unit listed before it is
  // kept, while type and map stay unset. A map that does not decode prints its own -3, but the
  // caller still gets -5.
  const FailureCase cases[] = {
      // A report that does not decode leaves the previous configuration as it was.
      {"truncated report", truncated, -3, "", {pm}},
      {"empty input", {}, -3, "", {pm}},
      {"numeric without a map",
       report({object(6, 1, {kTypeWeight, kMapWeight}), object(6, 2, {kTypeWeight, kUnitKg})}),
       -5,
       "\n Unsuupported Object class encountered while parsing Attribute Value Map"
       "\nError while obtaining Attribute Value Map\\. Return Value: -5",
       {"class 6 handle 1 | type 0002:E140 unit 0000 ids [] supp [] | attr [0A56:4 0990:8]",
        "class 6 handle 2 | type 0002:E140 unit 06C3 ids [] supp [] | attr []"}},
      {"map that does not decode",
       report({object(6, 1, {attr(0x0A55, "0002 0008 0A56 0004")})}),
       -5,
       "\nMDER Decodeing failed in file src/interpretation/config_report\\.cpp : line [0-9]+\n"
       "\nError while obtaining Attribute Value Map\\. Return Value: -3",
       {"class 6 handle 1 | type - unit 0000 ids [] supp [] | attr []"}},
      {"attribute that does not decode",
       report({object(6, 1, {kUnitKg, attr(0x092F, "0002"), kMapWeight})}),
       -5,
       "\nParsing measurement attributes failed\n\nFailed to parse configuration report\n",
       {"class 6 handle 1 | type - unit 06C3 ids [] supp [] | attr []"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The starting entry is unlike any object in the reports, so an untouched configuration cannot
    // be mistaken for a newly built one.
    std::vector<ConfigObjectEntry> entries(1);
    entries[0].objClass = MDC_MOC_VMO_PMSTORE;
    entries[0].objHandle = 9;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse(c.bytes, entries), c.result);
    const std::string err = testing::internal::GetCapturedStderr();
    // regex_match has to cover the whole text, so an empty pattern demands that nothing was
    // printed. A pattern is needed because one message contains a source line number that changes
    // with edits.
    EXPECT_TRUE(std::regex_match(err, std::regex(c.messagePattern))) << err;
    EXPECT_EQ(describe(entries), c.entries);
  }
}

// ---- getMeasurementAttributes ---------------------------------------------------------------

struct Step {
  // Written in decimal in most cases; the hex constants at the top name the same ids, such as 2351
  // for 0x092F.
  int32_t attributeId;
  const char* valueHex;
};

struct AttributeCase {
  const char* label;
  // Applied in order to one and the same structure, so a later step shows what it does to the
  // result of an earlier one.
  std::vector<Step> steps;
  // Result of the last step alone; those of earlier steps are not compared.
  int32_t lastResult;
  const char* attributes;
};

TEST(GetMeasurementAttributes, EachIdChangesItsOwnField) {
  // In hex the ids are 2351 = 092F type, 2347 = 092B single id, 2678 = 0A76 id list, 2657 = 0A61
  // supplemental types and 2454 = 0996 unit. Single id and id list fill the same field, so
  // whichever comes last wins. Truncation is treated in two ways: an id list announcing 3 ids but
  // holding 2 yields those 2 and returns 0, whereas a cut list of supplemental types returns -3
  // and leaves the earlier types in place.
  const AttributeCase cases[] = {
      {"a later type overwrites", {{2351, "0002 E140"}, {2351, "0004 0101"}}, 0,
       "type 0004:0101 unit 0000 ids [] supp []"},
      {"list replaces single id", {{2347, "4A05"}, {2678, "0002 0004 4A06 4A07"}}, 0,
       "type - unit 0000 ids [4A06 4A07] supp []"},
      {"single id replaces list", {{2678, "0002 0004 4A06 4A07"}, {2347, "4A05"}}, 0,
       "type - unit 0000 ids [4A05] supp []"},
      // The id list is taken as far as it decodes.
      {"truncated id list", {{2678, "0003 0004 4A06 4A07"}}, 0,
       "type - unit 0000 ids [4A06 4A07] supp []"},
      {"supplemental types are replaced, not added",
       {{2657, "0002 0008 0002 4C3C 0002 4C34"}, {2657, "0001 0004 0002 4C38"}}, 0,
       "type - unit 0000 ids [] supp [0002:4C38]"},
      {"unit code", {{2454, "06E0"}}, 0, "type - unit 06E0 ids [] supp []"},
      {"other ids are ignored, whatever their value", {{0x0921, "FF"}, {0x0A4D, ""}}, 0,
       "type - unit 0000 ids [] supp []"},
      {"type that does not decode", {{2351, "0002"}}, -3, "type - unit 0000 ids [] supp []"},
      {"unit that does not decode", {{2454, "06"}}, -3, "type - unit 0000 ids [] supp []"},
      {"single id that does not decode", {{2347, ""}}, -3, "type - unit 0000 ids [] supp []"},
      {"supplemental types that do not decode",
       {{2657, "0001 0004 0002 4C38"}, {2657, "0002 0008 0002 4C3C"}}, -3,
       "type - unit 0000 ids [] supp [0002:4C38]"},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(c.label);
    MeasurementAttributes attributes;
    int32_t result = 0;
    testing::internal::CaptureStderr();
    for (const Step& step : c.steps) {
      const Bytes value = fromHex(step.valueHex);
      result = getMeasurementAttributes(attributes, step.attributeId, value.data(),
                                        static_cast<int32_t>(value.size()));
    }
    // A value that does not decode is told by the result alone; the printed messages for it come
    // from parseConfigReport and processChangeOrder.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, c.lastResult);
    EXPECT_EQ(describe(attributes), c.attributes);
  }
}

// ---- processChangeOrder ---------------------------------------------------------------------

struct ChangeCase {
  const char* label;
  // The ids and the map that the entry has before the change. Their number and the compound's
  // length together give the length per element.
  std::vector<int32_t> physioIds;
  std::vector<AttrValMapItem> map;
  Step change;
  int32_t result;
  const char* entry;  // the entry afterwards
  const char* out;    // standard output
  const char* err;    // standard error
};

TEST(ProcessChangeOrder, AppliesTheAttributeToTheEntry) {
  const std::vector<int32_t> three = {0x4A05, 0x4A06, 0x4A07};
  // Ten bytes: 4 of header and 2 for each of the three ids above.
  const std::vector<AttrValMapItem> compound = {{0x0A75, 10}, {0x0990, 8}};
  // Printed when a compound is resized: (10 - 4) / 3 = 2 bytes per id.
  const char* perElement2 = "\nLength of each physio: 2 \n\n";
  // A new id list resizes the compound with the old length per id: four ids make 4 + 4 * 2 = 12,
  // two make 8. For the entry of 16 bytes it is (16 - 4) / 3 = 4 per id, so two ids make 4 + 2 * 4
  // = 12, and the second compound behind it stays at 10. Failures differ in form: a map that does
  // not decode returns -3 without a word, any other attribute returns -5 with a message.
  const ChangeCase cases[] = {
      {"new map", three, compound, {2645, "0001 0004 0A4C 0002"}, 0,
       "class 6 handle 1 | type - unit 0000 ids [4A05 4A06 4A07] supp [] | attr [0A4C:2]", "", ""},
      {"map that does not decode keeps the old one", three, compound, {2645, "0002 0008 0A4C 0002"}, -3,
       "class 6 handle 1 | type - unit 0000 ids [4A05 4A06 4A07] supp [] | attr [0A75:10 0990:8]", "", ""},
      {"3 to 4 ids grows the compound", three, compound, {2678, "0004 0008 4A05 4A06 4A07 4A08"}, 0,
       "class 6 handle 1 | type - unit 0000 ids [4A05 4A06 4A07 4A08] supp [] | attr [0A75:12 0990:8]",
       perElement2, ""},
      {"3 to 2 ids shrinks the compound", three, compound, {2678, "0002 0004 4A05 4A06"}, 0,
       "class 6 handle 1 | type - unit 0000 ids [4A05 4A06] supp [] | attr [0A75:8 0990:8]",
       perElement2, ""},
      {"simple compound, only the first compound entry", three, {{0x0A4C, 2}, {0x0A74, 16}, {0x0A75, 10}},
       {2678, "0002 0004 4A05 4A06"}, 0,
       "class 6 handle 1 | type - unit 0000 ids [4A05 4A06] supp [] | attr [0A4C:2 0A74:12 0A75:10]",
       "\nLength of each physio: 4 \n\n", ""},
      // No per-element length can be derived from zero ids: the length stays.
      {"no ids yet", {}, compound, {2678, "0003 0006 4A05 4A06 4A07"}, 0,
       "class 6 handle 1 | type - unit 0000 ids [4A05 4A06 4A07] supp [] | attr [0A75:10 0990:8]", "", ""},
      // A length below the compound's 4 header bytes would turn negative: it stays.
      {"length too short for a compound", {0x4A05}, {{0x0A75, 0}}, {2678, "0002 0004 4A05 4A06"}, 0,
       "class 6 handle 1 | type - unit 0000 ids [4A05 4A06] supp [] | attr [0A75:0]", "", ""},
      {"map without a compound", three, {{0x0A4C, 2}}, {2678, "0001 0002 4A05"}, 0,
       "class 6 handle 1 | type - unit 0000 ids [4A05] supp [] | attr [0A4C:2]", "", ""},
      {"unit code 1760 (lb)", three, compound, {2454, "06E0"}, 0,
       "class 6 handle 1 | type - unit 06E0 ids [4A05 4A06 4A07] supp [] | attr [0A75:10 0990:8]", "", ""},
      {"type", {}, {{0x0A4C, 2}}, {2351, "0002 4BB8"}, 0,
       "class 6 handle 1 | type 0002:4BB8 unit 0000 ids [] supp [] | attr [0A4C:2]", "", ""},
      {"other attributes are accepted and ignored", {}, {{0x0A4C, 2}}, {0x0953, "0001"}, 0,
       "class 6 handle 1 | type - unit 0000 ids [] supp [] | attr [0A4C:2]", "", ""},
      {"unit that does not decode", {}, {{0x0A4C, 2}}, {2454, "06"}, -5,
       "class 6 handle 1 | type - unit 0000 ids [] supp [] | attr [0A4C:2]", "",
       "\nError while processing configuration changes "},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.label);
    ConfigObjectEntry entry;
    entry.objClass = 6;
    entry.objHandle = 1;
    entry.attributes.physioIds = c.physioIds;
    entry.attributeMap = c.map;
    const Bytes value = fromHex(c.change.valueHex);
    // Both streams are captured, since the length per id goes to standard output and the error to
    // standard error; a case has to state both, even when nothing is expected.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(processChangeOrder(entry, c.change.attributeId, value.data(),
                                 static_cast<int32_t>(value.size())),
              c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    // Checked for failing changes too, where the entry must read exactly as it was set up.
    EXPECT_EQ(describe(entry), c.entry);
  }
}

// A scanner keeps the handle map its grouped observations are read with; a new attribute
// map is kept beside it.
TEST(ProcessChangeOrder, NewMapOnAScannerKeepsItsHandleMap) {
  std::vector<ConfigObjectEntry> entries;
  ASSERT_EQ(parse(recordedReport("pulse_oximeter/pulse_oximeter_noti_config_with_scanner"), entries), 0);
  // Points into the vector, so nothing may be added to or removed from entries while it is in use.
  ConfigObjectEntry* scanner = findConfigObject(entries, 55);
  // Stops the test here, because the pointer is dereferenced below.
  ASSERT_NE(scanner, nullptr);
  const Bytes map = fromHex("0001 0004 0A4C 0002");
  // 2645 is 0A55, the attribute value map; the value holds one pair of 4 bytes, id 0A4C with
  // length 2.
  EXPECT_EQ(processChangeOrder(*scanner, 2645, map.data(), static_cast<int32_t>(map.size())), 0);
  // The kind in use must remain the handle map, hence the leading word "handle", and the new map
  // must appear after it.
  EXPECT_EQ(describe(*scanner),
            "class 18 handle 55 | type - unit 0000 ids [] supp [] | "
            "handle [1{0A4C:2 0990:8} 10{0A4C:2 0990:8}] [0A4C:2]");
}

// ---- findConfigObject and printSupplementalTypes --------------------------------------------

TEST(FindConfigObject, FirstEntryWithTheHandleOrNull) {
  // Two entries share handle 10, to fix which of them is found.
  std::vector<ConfigObjectEntry> entries(3);
  entries[0].objHandle = 1;
  entries[1].objHandle = 10;
  entries[2].objHandle = 10;
  // Comparing addresses shows that the result is the entry in the vector itself and not a copy,
  // which lets a caller change the configuration through it.
  EXPECT_EQ(findConfigObject(entries, 10), &entries[1]);
  EXPECT_EQ(findConfigObject(entries, 1), &entries[0]);
  EXPECT_EQ(findConfigObject(entries, 3), nullptr);
  std::vector<ConfigObjectEntry> none;
  // An empty configuration has no match even for handle 0, the lowest one.
  EXPECT_EQ(findConfigObject(none, 0), nullptr);
}

TEST(PrintSupplementalTypes, OneLinePerTypeOnStandardOutput) {
  MeasurementAttributes attributes;
  // The last code has no name to print: its line keeps the partition and ends after the separator.
  attributes.supplementalTypes = {{2, 0x4C3C}, {2, 0x4C34}, {2, 0xFFFF}};
  testing::internal::CaptureStdout();
  printSupplementalTypes(attributes);
  // Each line starts with its line break and does not end with one, and the numbering begins at 0.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nSupplemental Type 0:\tMDC_PART_SCADA :: MDC_MODALITY_SPOT"
            "\nSupplemental Type 1:\tMDC_PART_SCADA :: MDC_MODALITY_FAST"
            "\nSupplemental Type 2:\tMDC_PART_SCADA :: ");
  testing::internal::CaptureStdout();
  printSupplementalTypes(MeasurementAttributes{});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- Memory exhaustion ----------------------------------------------------------------------

struct ExhaustionCase {
  const char* label;
  // Runs while allocation fails, so it may use just what was built beforehand and captured by
  // reference.
  std::function<int32_t()> call;
  int32_t result;
  const char* message;
};

TEST(MemoryExhaustion, EachOperationReportsItAndReturns7) {
  const Bytes h221 = recordedReport("H221");
  OwnedValue<ConfigReport> decoded(DEF_ConfigReport);
  // Decoding allocates, so it is done here, ahead of the failing calls; without a decoded report
  // there would be no object to take below.
  ASSERT_EQ(decoded.decode(h221.data(), h221.size()).code, DECODE_OK);
  // Refers to memory owned by decoded, which therefore has to outlive the cases.
  const ConfigObject& firstObject = *static_cast<const ConfigObject*>(decoded->config_obj_list.items[0]);

  // Starts with one entry, so the check at the end shows that a failed rebuild leaves the array
  // empty and not with its old content.
  std::vector<ConfigObjectEntry> entries(1);
  MeasurementAttributes attributes;
  ConfigObjectEntry entry;
  // Three ids and a compound of 10 bytes: a change to two ids would set the length to 8, so a
  // half-applied change is visible in the map.
  entry.attributes.physioIds = {0x4A05, 0x4A06, 0x4A07};
  entry.attributeMap = {{0x0A75, 10}};
  const Bytes type = fromHex("0002 E140");
  const Bytes id = fromHex("4A05");
  const Bytes ids = fromHex("0002 0004 4A05 4A06");
  const Bytes types = fromHex("0001 0004 0002 4C3C");
  const Bytes map = fromHex("0001 0004 0A4C 0002");
  const auto size = [](const Bytes& b) { return static_cast<int32_t>(b.size()); };

  // The result is -7 with one exception: processChangeOrder turns a failure of
  // getMeasurementAttributes into its own -5 and adds a second message, while a failed map copy is
  // its own step and returns -7. The cases share entries, attributes and entry, so each call must
  // leave them fit for the next.
  const ExhaustionCase cases[] = {
      {"configuration array", [&] { return parse(h221, entries); }, -7,
       "\nMemory allocation failed in parseConfigReport()"},
      {"new type", [&] { return getMeasurementAttributes(attributes, 2351, type.data(), size(type)); },
       -7, "\nMemory allocation failed in parseMeasurementAttributes()"},
      {"single id", [&] { return getMeasurementAttributes(attributes, 2347, id.data(), size(id)); },
       -7, "\nMemory allocation failed in getMeasurementAttributes()"},
      {"id list", [&] { return getMeasurementAttributes(attributes, 2678, ids.data(), size(ids)); },
       -7, "\nMemory allocation failed in getMeasurementAttributes()"},
      {"supplemental types",
       [&] { return getMeasurementAttributes(attributes, 2657, types.data(), size(types)); }, -7,
       "\nMemory allocation failed in parseeasurementAttributes()"},
      {"attribute value map", [&] { return getAttrValMap(firstObject, entry); }, -7,
       "\nMemory allocation failed in getAttrValMap()"},
      {"change order map", [&] { return processChangeOrder(entry, 2645, map.data(), size(map)); },
       -7, "\nMemory allocation failed in parseConfigReport()"},
      {"change order id list", [&] { return processChangeOrder(entry, 2678, ids.data(), size(ids)); },
       -5,
       "\nMemory allocation failed in getMeasurementAttributes()"
       "\nError while processing configuration changes "},
  };
  for (const ExhaustionCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Capturing allocates too, so both captures begin before the flag is set.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    gFailAllocations = true;
    const int32_t result = c.call();
    // Cleared before anything else happens: fetching the captured text and the checks themselves
    // need memory.
    gFailAllocations = false;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    // The text does not matter, but the capture has to be ended before the next case can begin
    // one.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
  }
  // Nothing that failed was half-applied.
  EXPECT_TRUE(entries.empty());
  // Four of the calls worked on this one structure, and none may have left a trace.
  EXPECT_EQ(describe(attributes), "type - unit 0000 ids [] supp []");
  // Still the original length, after a failed map read and two failed change orders on this entry.
  EXPECT_EQ(describeMap(entry.attributeMap), "0A75:10");
}

}  // namespace
