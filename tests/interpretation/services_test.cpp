// Scanner and PM-store services from the kept configuration report, and the PM-store
// attributes one by one.
#include "src/interpretation/services.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/codec/owned_value.h"
#include "support/hex.h"
#include "support/config_bytes.h"
#include "support/vectors.h"

namespace {

using Bytes = std::vector<uint8_t>;

using namespace config_bytes;

// Appends one object to an encoded ConfigReport, updating its list's count and length.
Bytes withObject(Bytes encoded, const Bytes& extra) {
  // Fewer than six bytes cannot hold the count and length fields, so such input comes back
  // unchanged.
  if (encoded.size() < 6) return encoded;
  // Bytes 2-3 hold the object count and bytes 4-5 the list's length in bytes, both big-endian;
  // bytes 0-1 stay as they are. A list header of 0001 0010 with a 20-byte object added becomes
  // 0002 0024. Both sums must fit in 16 bits.
  const size_t count = (size_t{encoded[2]} << 8 | encoded[3]) + 1;
  const size_t length = (size_t{encoded[4]} << 8 | encoded[5]) + extra.size();
  encoded[2] = static_cast<uint8_t>(count >> 8);
  encoded[3] = static_cast<uint8_t>(count);
  encoded[4] = static_cast<uint8_t>(length >> 8);
  encoded[5] = static_cast<uint8_t>(length);
  // Appending at the end is enough because the object list is the last part of the report.
  // `encoded` is a copy, so the caller's report is not altered.
  encoded.insert(encoded.end(), extra.begin(), extra.end());
  return encoded;
}

// Class 6 is neither a scanner nor a PM-store, so this object shows that other classes are passed
// over without disturbing the lists.
const Bytes kNumeric = object(6, 1, {attr(0x092F, "0002 4BB8"), attr(0x0A55, "0001 0004 0A56 0004")});

// A PM-store carrying every attribute getPmStoreAttribute takes, and one it ignores.
const Bytes kPmStore = object(61, 100, {
    attr(0x0A4D, "8008"),                  // capabilities: bits 0 and 12
    attr(0x0943, "0001"),                  // sample algorithm
    attr(0x0941, "00000190"),              // capacity 400
    attr(0x0944, "00000064"),              // usage 100
    attr(0x0953, "0001"),                  // enabled
    attr(0x0A57, "0008 53746F7265203031"), // label "Store 01"
    attr(0x098D, "00000140"),              // sample period 320
    attr(0x0951, "0002"),                  // two segments
    attr(0x0A63, "00002710"),              // clear timeout 10000
    attr(0x0921, "0064"),                  // handle: not taken
});

// ---- Describing records ---------------------------------------------------------------------

std::string describe(const ScannerServiceInfo& s) {
  // Ids print in decimal: the operational state attribute 0x0953 appears as `attr=2387`.
  return std::to_string(s.objClass) + "/" + std::to_string(s.objHandle) + " attr=" +
         std::to_string(s.attributeId) + " op=" + std::to_string(s.operationalState);
}

std::string describe(const std::vector<ScannerServiceInfo>& scanners) {
  std::string text;
  // The parentheses matter: without them `+` would bind to the "; " branch alone and the first
  // record would be lost.
  for (const ScannerServiceInfo& s : scanners) text += (text.empty() ? "" : "; ") + describe(s);
  return text;
}

std::string describe(const PmStoreServiceInfo& p) {
  std::string flags;
  // The order fixes which digit is which. Capability bit 0 gives the first digit, bits 4 to 9 the
  // middle six and bit 12 the last, so 0x8008 reads 10000001.
  for (uint8_t f : {p.varNoOfSegm, p.segmIdListSelect, p.epiSegEntries, p.periSegEntries,
                    p.absTimeSelect, p.clearSegmByListSup, p.clearSegmByTimeSup, p.multiPerson}) {
    flags += std::to_string(f);
  }
  // The label stands in quotes so that an empty one, or one cut short, can be seen in the text.
  return std::to_string(p.objClass) + "/" + std::to_string(p.objHandle) +
         " attr=" + std::to_string(p.attributeId) + " flags=" + flags +
         " alg=" + std::to_string(p.sampleAlgorithm) +
         " cap=" + std::to_string(p.storeCapacityCount) +
         " use=" + std::to_string(p.storeUsageCount) + " label='" + p.label +
         "' period=" + std::to_string(p.samplePeriod) +
         " segs=" + std::to_string(p.numberOfSegments) +
         " clear=" + std::to_string(p.clearTimeout) + " op=" + std::to_string(p.operationalState);
}

std::string describe(const std::vector<std::shared_ptr<PmStoreServiceInfo>>& pmStores) {
  std::string text;
  // Each pointer is dereferenced, so the list must not hold a null entry; two lists compare by the
  // contents of their records, not by address.
  for (const auto& p : pmStores) text += (text.empty() ? "" : "; ") + describe(*p);
  return text;
}

// Result and error text of the same call, kept together so that a test can check both.
struct Outcome {
  int32_t result;
  std::string err;
};

// Only the kept report is replaced. The scanner and PM-store lists stay as the previous call left
// them, which lets a test run `check` twice on one slot and see what became of the old records.
Outcome check(AgentSlot& slot, const Bytes& encodedReport) {
  slot.configReport = encodedReport;
  testing::internal::CaptureStderr();
  const int32_t result = checkServices(slot);
  return {result, testing::internal::GetCapturedStderr()};
}

// ---- checkServices --------------------------------------------------------------------------

TEST(CheckServices, RecordedScannersAndAnAddedPmStore) {
  auto slot = std::make_unique<AgentSlot>();
  const Bytes recorded = recordedReport("pulse_oximeter/pulse_oximeter_noti_config_with_scanner");
  // The recorded report supplies the two scanners and the added object the PM-store, so both kinds
  // come out of a single pass.
  const Outcome r = check(*slot, withObject(recorded, kPmStore));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "");
  // Episodic scanner 55 and periodic scanner 40, both sent disabled.
  EXPECT_EQ(describe(slot->scanners), "18/55 attr=2387 op=0; 19/40 attr=2387 op=0");
  // Traced from the encoded values: 0x190 is 400, 0x64 is 100, 0x140 is 320 and 0x2710 is 10000.
  // `attr` is set along with the operational state, so it stays 0 in records that have none.
  EXPECT_EQ(describe(slot->pmStores),
            "61/100 attr=2387 flags=10000001 alg=1 cap=400 use=100 label='Store 01' "
            "period=320 segs=2 clear=10000 op=1");
}

TEST(CheckServices, TakesScannersAndPmStoresInReportOrder) {
  auto slot = std::make_unique<AgentSlot>();
  const Outcome r = check(*slot, report({
      kNumeric,
      object(16, 10, {attr(0x0953, "0101")}),                         // low 8 bits: enabled
      kNumeric,
      object(17, 11, {attr(0x0921, "000B")}),                         // no operational state
      object(18, 12, {attr(0x0953, "0000"), attr(0x0953, "0001")}),  // the first one counts
      object(61, 20, {}),
      object(20, 13, {attr(0x0953, "0001")}),                         // not a scanner class
      object(61, 21, {attr(0x0951, "0003")}),
      object(19, 14, {attr(0x0953, "0002")}),
  }));
  EXPECT_EQ(r.result, 0);
  // Classes 16 to 19 are taken and class 20 is not, so handle 13 is absent. 0x0101 gives 1 from
  // its low byte, the repeated attribute on handle 12 keeps its first value 0, and 0x0002 shows
  // that the state is not reduced to on or off.
  EXPECT_EQ(describe(slot->scanners),
            "16/10 attr=2387 op=1; 17/11 attr=0 op=0; 18/12 attr=2387 op=0; 19/14 attr=2387 op=2");
  // The scanners between the two PM-stores do not affect their order, and a PM-store without
  // attributes still gets a zeroed record.
  EXPECT_EQ(describe(slot->pmStores),
            "61/20 attr=0 flags=00000000 alg=0 cap=0 use=0 label='' period=0 segs=0 clear=0 op=0; "
            "61/21 attr=0 flags=00000000 alg=0 cap=0 use=0 label='' period=0 segs=3 clear=0 op=0");
}

TEST(CheckServices, ReplacesTheListsAsAWholeWhileHeldRecordsLiveOn) {
  auto slot = std::make_unique<AgentSlot>();
  ASSERT_EQ(check(*slot, report({object(16, 1, {}), object(17, 2, {}), object(18, 3, {}),
                                 object(61, 4, {attr(0x0951, "0005")})}))
                .result,
            0);
  // A second owner of the record, so it outlives its removal from the slot's list.
  const std::shared_ptr<PmStoreServiceInfo> held = slot->pmStores.at(0);  // as a command would

  ASSERT_EQ(check(*slot, report({object(61, 9, {}), object(19, 8, {})})).result, 0);
  EXPECT_EQ(describe(slot->scanners), "19/8 attr=0 op=0");
  ASSERT_EQ(slot->pmStores.size(), 1u);
  // While `held` keeps the old record alive its address cannot be reused, so different pointers
  // prove that a new record was made and the held one was not overwritten.
  EXPECT_NE(slot->pmStores[0], held);
  EXPECT_EQ(slot->pmStores[0]->objHandle, 9);
  EXPECT_EQ(held->objHandle, 4);
  EXPECT_EQ(held->numberOfSegments, 5u);

  // A report without services is a success that empties both lists, unlike a failed one, which can
  // leave old records standing.
  ASSERT_EQ(check(*slot, report({kNumeric})).result, 0);
  EXPECT_TRUE(slot->scanners.empty());
  EXPECT_TRUE(slot->pmStores.empty());
}

TEST(CheckServices, FailuresEndItAndReportThem) {
  // `scanners` and `pmStores` describe the lists after the failed call, since how far the work got
  // decides whether old, partly filled or zeroed records remain.
  struct Case {
    const char* name;
    Bytes report;
    int32_t result;
    const char* err;
    const char* scanners;  // the lists afterwards
    const char* pmStores;
  };
  // The two records put into the slot before each case; finding them afterwards means that the
  // failure came before the lists were touched.
  const char* kOld = "16/1 attr=2387 op=1";
  const char* kOldPm =
      "61/2 attr=0 flags=00000000 alg=0 cap=0 use=0 label='' period=0 segs=0 clear=0 op=0";
  // The first two reports cannot be decoded, so the old lists stay; the second announces 16 bytes
  // of objects and has only 4. The other two fail partway, when the lists already have their new
  // sizes: the failing record keeps what was read before the bad attribute and those not reached
  // are zero. In the last case the segment count 4 is kept, while the clear timeout after the bad
  // capacity is not read. Only the PM-store failure prints a message.
  const Case cases[] = {
      {"no report kept", {}, -3, "", kOld, kOldPm},
      {"a report cut inside its object list", fromHex("4000 0001 0010 0010 0001"), -3, "", kOld,
       kOldPm},
      {"an operational state of one byte",
       report({object(17, 5, {attr(0x0953, "01")}), object(18, 6, {}), object(61, 7, {})}), -3,
       "", "17/5 attr=0 op=0; 0/0 attr=0 op=0",
       "0/0 attr=0 flags=00000000 alg=0 cap=0 use=0 label='' period=0 segs=0 clear=0 op=0"},
      {"a PM-store attribute that does not decode",
       report({object(18, 6, {attr(0x0953, "0001")}),
               object(61, 7, {attr(0x0951, "0004"), attr(0x0941, "000001"),
                              attr(0x0A63, "00000001")}),
               object(19, 8, {})}),
       -3, "\nFailed to parse PMstore Object Attributes\n", "18/6 attr=2387 op=1; 0/0 attr=0 op=0",
       "61/7 attr=0 flags=00000000 alg=0 cap=0 use=0 label='' period=0 segs=4 clear=0 op=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new slot for each case, so the records left by one failure cannot show up in the next.
    auto slot = std::make_unique<AgentSlot>();
    // Fills both lists through a successful run first; without old records, lists left alone could
    // not be told from lists emptied.
    ASSERT_EQ(check(*slot, report({object(16, 1, {attr(0x0953, "0001")}), object(61, 2, {})}))
                  .result,
              0);
    const Outcome r = check(*slot, c.report);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(describe(slot->scanners), c.scanners);
    EXPECT_EQ(describe(slot->pmStores), c.pmStores);
  }
}

// ---- getPmStoreAttribute --------------------------------------------------------------------

TEST(GetPmStoreAttribute, EachAttributeSetsItsOwnFields) {
  const std::string label300(300, 'L');
  std::string label300Hex = "012C";
  // "4C" is the letter L, and 0x012C in front is the length 300, so the encoded label is well
  // formed and only its size exceeds what is kept.
  for (int i = 0; i < 300; ++i) label300Hex += "4C";
  struct Case {
    const char* name;
    uint16_t id;
    std::string valueHex;
    std::string expected;  // the record afterwards, from a zeroed one
  };
  // What `describe` gives for a fresh record. The cases state only their differences from it, so
  // any other field that gets changed makes the comparison fail.
  const std::string zero =
      "0/0 attr=0 flags=00000000 alg=0 cap=0 use=0 label='' period=0 segs=0 clear=0 op=0";
  // The zeroed record with some of its fields changed.
  const auto with = [&](std::initializer_list<std::pair<std::string, std::string>> changes) {
    std::string text = zero;
    // Replaces the first match, in the order given. Each `from` has to occur in the text: for a
    // missing one `find` returns npos and `replace` throws.
    for (const auto& [from, to] : changes) text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The three capability words share no bit and together cover all 16: 0x8008 and 0x0FC0 set the
  // eight flags, and 0x7037 holds the bits that must leave the record alone. The largest counts,
  // such as 0xFFFFFFFF for the capacity, must come out unsigned. An operational state of 0x0102
  // keeps its low byte, 2.
  const Case cases[] = {
      {"capability bits 0 and 12", 0x0A4D, "8008", with({{"flags=00000000", "flags=10000001"}})},
      {"capability bits 4 to 9", 0x0A4D, "0FC0", with({{"flags=00000000", "flags=01111110"}})},
      {"capability bits without a flag", 0x0A4D, "7037", zero},
      {"sample algorithm", 0x0943, "0005", with({{"alg=0", "alg=5"}})},
      {"capacity count", 0x0941, "00010000", with({{"cap=0", "cap=65536"}})},
      {"capacity count with the top bit set", 0x0941, "FFFFFFFF",
       with({{"cap=0", "cap=4294967295"}})},
      {"usage count", 0x0944, "0000000A", with({{"use=0", "use=10"}})},
      {"label", 0x0A57, "0005 4C6162656C", with({{"label=''", "label='Label'"}})},
      {"label cut at 255", 0x0A57, label300Hex,
       with({{"label=''", "label='" + label300.substr(0, 255) + "'"}})},
      {"label ends at a zero byte", 0x0A57, "0004 41420043", with({{"label=''", "label='AB'"}})},
      {"sample period", 0x098D, "00000140", with({{"period=0", "period=320"}})},
      {"number of segments", 0x0951, "FFFF", with({{"segs=0", "segs=65535"}})},
      {"clear timeout", 0x0A63, "00002710", with({{"clear=0", "clear=10000"}})},
      {"operational state", 0x0953, "0102",
       with({{"attr=0", "attr=2387"}, {" op=0", " op=2"}})},
      {"an attribute it does not take", 0x0921, "0001", zero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes encoded = attr(c.id, c.valueHex.c_str());
    OwnedValue<AVA_Type> attribute(DEF_AVA_Type);
    // Decodes only the outer id and value; the value's own type is decoded later, inside
    // `getPmStoreAttribute`.
    ASSERT_EQ(attribute.decode(encoded.data(), encoded.size()).code, DECODE_OK);
    // No initializer: the cases rely on the record zeroing its own members.
    PmStoreServiceInfo pmStore;
    EXPECT_EQ(getPmStoreAttribute(pmStore, *attribute), 0);
    EXPECT_EQ(describe(pmStore), c.expected);
  }
}

TEST(GetPmStoreAttribute, AValueThatDoesNotDecodeChangesNothing) {
  struct Case {
    uint16_t id;
    const char* valueHex;
  };
  // Values too short for their type: one byte for a 16-bit field, three or none for a 32-bit one,
  // and a label that announces 5 bytes but brings 2.
  const Case cases[] = {
      {0x0A4D, "80"},         {0x0943, "00"},     {0x0941, "000190"}, {0x0944, ""},
      {0x0A57, "0005 4C61"},  {0x098D, "0001"},   {0x0951, "03"},     {0x0A63, "000027"},
      {0x0953, "01"},
  };
  for (const Case& c : cases) {
    // The trace shows the id in decimal, so 0x0A4D appears as 2637.
    SCOPED_TRACE(c.id);
    const Bytes encoded = attr(c.id, c.valueHex);
    OwnedValue<AVA_Type> attribute(DEF_AVA_Type);
    // The outer length matches the short value, so this step succeeds and the -3 below can only
    // come from decoding the value itself.
    ASSERT_EQ(attribute.decode(encoded.data(), encoded.size()).code, DECODE_OK);
    PmStoreServiceInfo pmStore;
    // Fields set to something other than zero, so that a label or count cleared before the failed
    // decode would show in the comparison.
    pmStore.label = "kept";
    pmStore.storeCapacityCount = 7;
    pmStore.numberOfSegments = 7;
    const std::string before = describe(pmStore);
    EXPECT_EQ(getPmStoreAttribute(pmStore, *attribute), -3);
    EXPECT_EQ(describe(pmStore), before);
  }
}

}  // namespace
