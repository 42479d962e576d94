// Segment information from a Get-Segment-Info answer: records, entry maps tied to the
// configuration, and the entry header lengths.
#include <gtest/gtest.h>

#include <string>

#include "src/codec/owned_value.h"
#include "src/interpretation/segment_info.h"
#include "support/apdu_bytes.h"

namespace {

// Instance number first, then the attribute list; an empty `attributes` still encodes a list, so
// `segment(2, {})` is a whole segment that carries nothing.
Bytes segment(uint16_t instance, const std::vector<Bytes>& attributes) { return u16(instance) + listOf(attributes); }

// The entry map of a segment: header bits, then one element for object `handle` whose entries
// carry a 4-byte FLOAT.
Bytes entryMap(const char* header, uint16_t handle) {
  // Class 6 and `handle` must name an object in the slot's configuration for the element to be
  // accepted. The single entry is id 0x0A56 with length 0x0004, the 4 later read back as
  // `attributeLength`.
  const Bytes element = u16(6) + fromHex("00 02 E1 40") + u16(handle) + listOf({fromHex("0A 56 00 04")});
  return fromHex(header) + listOf({element});
}

// `slot_` holds one configured object, class 6 handle 1, against which entry maps are resolved.
// `pmStore_` lasts for the whole test, so a second `parse` shows what happens to the segments of
// the first.
class SegmentInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigObjectEntry weight;
    weight.objClass = 6;
    weight.objHandle = 1;
    slot_.configObjects.push_back(std::move(weight));
  }

  int32_t parse(const Bytes& list) {
    OwnedValue<SetOfList> decoded(DEF_SegmentInfoList);
    // Attribute values stay raw at this stage, so a bad value inside a well-formed list passes
    // here and has to be caught by `parseSegInfoResp`.
    EXPECT_EQ(decoded.decode(list.data(), list.size()).code, DECODE_OK);
    return parseSegInfoResp(*decoded, pmStore_, slot_);
  }

  AgentSlot slot_;
  PmStoreServiceInfo pmStore_;
};

TEST_F(SegmentInfoTest, TwoSegmentsWithAndWithoutPersonId) {
  const Bytes list = listOf({
      segment(1, {attribute(2639, u16(3)), attribute(2648, fromHex("00 04 44 61 79 31")),
                  attribute(2450, fromHex("20 26 12 18 09 30 00 00")), attribute(2427, fromHex("00 00 01 2C")),
                  attribute(2638, entryMap("80 00", 1)), attribute(2385, u16(2))}),
      segment(2, {attribute(2387, u16(1)), attribute(2660, fromHex("00 00 00 1E"))}),
  });
  testing::internal::CaptureStdout();
  ASSERT_EQ(parse(list), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(pmStore_.segments.size(), 2u);
  const SegmentRecord& first = pmStore_.segments[0];
  EXPECT_EQ(first.instanceNumber, 1);
  EXPECT_EQ(first.personId, 3);
  EXPECT_EQ(first.label, "Day1");
  // The time keeps its BCD bytes: 0x26 is compared as such, not as decimal 26.
  EXPECT_EQ(first.startTime.year, 0x26);
  EXPECT_EQ(first.usageCount, 300u);
  EXPECT_EQ(first.entryHeaderKind, 0);
  EXPECT_EQ(first.entryHeaderLength, 8);
  ASSERT_EQ(first.elements.size(), 1u);
  // Pointer comparison: the element refers to the attributes held in the slot's configuration
  // instead of copying them, so `configObjects` must stay in place while the segment is in use.
  EXPECT_EQ(first.elements[0].metric, &slot_.configObjects[0].attributes);
  ASSERT_EQ(first.elements[0].map.size(), 1u);
  EXPECT_EQ(first.elements[0].map[0].attributeLength, 4);
  const SegmentRecord& second = pmStore_.segments[1];
  // This segment has no attribute 2639, and 0xFFFF is what the record then holds.
  EXPECT_EQ(second.personId, 0xFFFF);
  EXPECT_EQ(second.operationalState, 1);
  EXPECT_EQ(second.transferTimeout, 30u);
  EXPECT_NE(out.find("\tSegment Entry Header Offset8\n"), std::string::npos);
  EXPECT_NE(out.find("\nUnrecognised Attribute 2385\n"), std::string::npos) << "MDC_ATTR_NUM_SEG is not a segment's";
  EXPECT_NE(out.find("\tclass_id: MDC_MOC_VMO_METRIC_NU\n"), std::string::npos);
}

TEST_F(SegmentInfoTest, LongLabelIsCutAndAnEmptyListLeavesNoSegments) {
  const Bytes label = u16(300) + Bytes(300, 'L');
  ASSERT_EQ(parse(listOf({segment(4, {attribute(2648, label)})})), 0);
  EXPECT_EQ(pmStore_.segments[0].label, std::string(255, 'L'));
  // The same store is parsed into again: an empty list succeeds and drops the segment left by the
  // call above.
  ASSERT_EQ(parse(listOf({})), 0);
  EXPECT_TRUE(pmStore_.segments.empty());
}

TEST_F(SegmentInfoTest, ElementOfAnUnconfiguredObjectFailsTheAnswer) {
  testing::internal::CaptureStderr();
  // Handle 9 is not configured, so the first segment fails and the second is not read. The list
  // already has its full size of two by then, which is why segment 2 exists with instance number
  // 0.
  EXPECT_EQ(parse(listOf({segment(1, {attribute(2638, entryMap("80 00", 9))}), segment(2, {})})), -3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nConfiguration object corresponding to object handle 9 not found\n");
  EXPECT_EQ(pmStore_.segments.size(), 2u) << "what was read stays, the rest zero";
  EXPECT_EQ(pmStore_.segments[1].instanceNumber, 0);
  EXPECT_EQ(parse(listOf({segment(1, {attribute(2450, fromHex("20 26"))})})), -3) << "a time that does not decode";
}

TEST(SegmentEntryHeader, LengthsOfTheSelectedHeaderFields) {
  const struct {
    const char* bits;
    // Bit 0 adds 8 bytes, bit 1 adds 4 and bit 2 adds 8, so E0 00 gives 8 + 4 + 8 = 20. Bit 3 adds
    // nothing.
    uint16_t length;
  } cases[] = {{"80 00", 8}, {"40 00", 4}, {"20 00", 8}, {"E0 00", 20}, {"C0 00", 12}, {"00 00", 0}, {"10 00", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    Bytes bytes = fromHex(c.bits);
    // The value points into `bytes`, which therefore has to live until the call below is done.
    const BitStringValue header{bytes.data(), 2, 0};
    EXPECT_EQ(segmentEntryHeaderLength(header), c.length);
  }
}

}  // namespace
