/*
 * Invents the measurements an agent holds in storage and turns them into the bytes the manager
 * receives, and reads the manager's selections and confirmations back. The functions keep no
 * state, so the same profile, agent and start stamp give the same segments again. canStore comes
 * first: the other functions that take a profile use its first metric and expect a single number.
 * The entry map in segmentInfoList and the entry bytes in segmentDataEvent describe one layout and
 * must change together.
 */
#include "tools/agent_sim/pm_store.h"

#include "tools/agent_sim/mder_writer.h"

namespace agent_sim {

namespace {

// PM-Store-Capab: episodic entries, segments cleared all at once or by list.
constexpr uint16_t PMSC_EPISODIC = 0x0800;
constexpr uint16_t PMSC_CLEAR_SEGM_BY_LIST_SUP = 0x0080;
constexpr uint16_t PMSC_CLEAR_SEGM_ALL_SUP = 0x0010;
// segm-entry-header: each entry starts with an absolute time.
constexpr uint16_t SEG_ELEM_HDR_ABSOLUTE_TIME = 0x8000;

// SegmSelection choices.
constexpr uint16_t ALL_SEGMENTS_CHOSEN = 1;
constexpr uint16_t SEGM_ID_LIST_CHOSEN = 2;
constexpr uint16_t ABS_TIME_RANGE_CHOSEN = 3;

constexpr const char* kStoreLabel = "Stored measurements";

std::vector<uint8_t> u16Value(uint32_t value) {
  MderWriter w;
  w.u16(value);
  return w.take();
}

std::vector<uint8_t> u32Value(uint32_t value) {
  MderWriter w;
  w.u32(value);
  return w.take();
}

// The string is encoded as octets here, and writeAttributes then wraps the result once more as an
// attribute value.
std::vector<uint8_t> textValue(const std::string& text) {
  MderWriter w;
  w.octets(std::vector<uint8_t>(text.begin(), text.end()));
  return w.take();
}

void writeAttributes(MderWriter& w, const std::vector<Attribute>& attributes) {
  w.list(static_cast<uint32_t>(attributes.size()), [&] {
    for (const Attribute& attribute : attributes) {
      w.u16(attribute.id);
      w.octets(attribute.value);
    }
  });
}

const MetricObject& storedMetric(const Profile& profile) { return profile.objects.at(0); }

// Big-endian and without a bounds check, so callers test the size first. Bytes 01 2C give 300.
uint16_t readU16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The high half is widened before the shift, which keeps it out of signed int arithmetic.
uint32_t readU32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(readU16(bytes, at)) << 16 | readU16(bytes, at + 2);
}

}  // namespace

// A compound or enumeration first metric is refused, since an entry has room for one number; the
// blood-pressure profile fails here.
bool canStore(const Profile& profile) {
  if (profile.objects.empty()) return false;
  const ValueEncoding encoding = storedMetric(profile).encoding;
  return encoding == ValueEncoding::SimpleFloat || encoding == ValueEncoding::BasicSfloat;
}

std::vector<StoredSegment> storedSegments(const Profile& profile, uint32_t agent, const WallTime& firstStamp) {
  struct Plan {
    uint16_t instance;
    const char* label;
    uint32_t entries;
    uint32_t firstReport;
  };
  static constexpr Plan kPlans[] = {{1, "Morning", 5, 100}, {2, "Evening", 3, 200}};
  std::vector<StoredSegment> segments;
  // Runs on across the segments, so Morning takes minutes 0 to 4 and Evening 5 to 7. A minute is
  // 6000 hundredths of a second.
  int64_t minute = 0;
  for (const Plan& plan : kPlans) {
    StoredSegment segment{plan.instance, plan.label, {}};
    for (uint32_t i = 0; i < plan.entries; ++i, ++minute) {
      const double value = profile.values(agent, plan.firstReport + i, 0).at(0).numbers.at(0);
      segment.entries.push_back({addHundredths(firstStamp, minute * 6000), value});
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

std::vector<Attribute> pmStoreAttributes(const std::vector<StoredSegment>& segments) {
  return {{MDC_ATTR_PM_STORE_CAPAB, u16Value(PMSC_EPISODIC | PMSC_CLEAR_SEGM_BY_LIST_SUP | PMSC_CLEAR_SEGM_ALL_SUP)},
          {MDC_ATTR_PM_STORE_LABEL_STRING, textValue(kStoreLabel)},
          {MDC_ATTR_NUM_SEG, u16Value(static_cast<uint32_t>(segments.size()))}};
}

// Accepts a selection only when each length field agrees with the bytes present. Instances 1 and 2
// arrive as 00 02 00 08 00 02 00 04 00 01 00 02: choice 2, body of 8, count 2, 4 bytes of ids.
std::optional<SegmentSelection> decodeSegmentSelection(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const uint16_t choice = readU16(bytes, 0);
  const size_t length = readU16(bytes, 2);
  if (bytes.size() != 4 + length) return std::nullopt;
  SegmentSelection selection;
  switch (choice) {
    case ALL_SEGMENTS_CHOSEN:
      if (length != 2) return std::nullopt;
      selection.kind = SegmentSelection::Kind::All;
      return selection;
    case SEGM_ID_LIST_CHOSEN: {
      // Covers the reads at offsets 4 and 6 and keeps the unsigned length - 4 from wrapping.
      if (length < 4) return std::nullopt;
      const size_t count = readU16(bytes, 4);
      // A count of zero passes with a body of 4 and yields an empty list, which selects no
      // segment.
      if (readU16(bytes, 6) != length - 4 || length - 4 != 2 * count) return std::nullopt;
      selection.kind = SegmentSelection::Kind::List;
      for (size_t i = 0; i < count; ++i) selection.instances.push_back(readU16(bytes, 8 + 2 * i));
      return selection;
    }
    case ABS_TIME_RANGE_CHOSEN:
      if (length != 16) return std::nullopt;
      selection.kind = SegmentSelection::Kind::TimeRange;
      return selection;
    default:
      return std::nullopt;
  }
}

bool selects(const SegmentSelection& selection, uint16_t instance) {
  if (selection.kind != SegmentSelection::Kind::List) return true;
  for (uint16_t listed : selection.instances) {
    if (listed == instance) return true;
  }
  return false;
}

std::vector<uint8_t> segmentInfoList(const Profile& profile, const std::vector<StoredSegment>& segments,
                                     const SegmentSelection& selection) {
  const MetricObject& metric = storedMetric(profile);
  // Describes one entry, a time followed by one value of one metric. It is the same for each
  // segment, so it is encoded once.
  MderWriter map;
  map.u16(SEG_ELEM_HDR_ABSOLUTE_TIME);
  map.list(1, [&] {
    map.u16(metric.objClass);
    map.u16(metric.partition);
    map.u16(metric.typeCode);
    map.u16(metric.handle);
    map.list(1, [&] {
      map.u16(valueAttributeId(metric));
      map.u16(valueLength(metric));
    });
  });
  const std::vector<uint8_t> entryMap = map.take();

  // Gathered before writing because the list needs its count up front. The segments keep their
  // stored order, whatever order the request lists them in.
  std::vector<const StoredSegment*> chosen;
  for (const StoredSegment& segment : segments) {
    if (selects(selection, segment.instance)) chosen.push_back(&segment);
  }
  MderWriter w;
  w.list(static_cast<uint32_t>(chosen.size()), [&] {
    for (const StoredSegment* segment : chosen) {
      w.u16(segment->instance);
      writeAttributes(w, {{MDC_ATTR_PM_SEG_LABEL_STRING, textValue(segment->label)},
                          {MDC_ATTR_OP_STAT, u16Value(OP_STATE_ENABLED)},
                          {MDC_ATTR_SEG_USAGE_CNT, u32Value(static_cast<uint32_t>(segment->entries.size()))},
                          {MDC_ATTR_PM_SEG_MAP, entryMap}});
    }
  });
  return w.take();
}

// The range must lie inside the segment; at() throws otherwise. Five entries sent two at a time
// give (0, 2) marked first, (2, 2) unmarked and (4, 1) marked last.
std::vector<uint8_t> segmentDataEvent(const Profile& profile, const StoredSegment& segment, uint32_t first,
                                      uint32_t count) {
  const MetricObject& metric = storedMetric(profile);
  MderWriter entries;
  for (uint32_t i = first; i < first + count; ++i) {
    const StoredEntry& entry = segment.entries.at(i);
    // Stamp, then value, with no ids or lengths: 12 bytes per FLOAT entry, 10 per SFLOAT entry.
    entries.raw(absoluteTimeBytes(entry.stamp));
    if (metric.encoding == ValueEncoding::SimpleFloat) {
      entries.u32(floatWord(entry.value, metric.precision));
    } else {
      entries.u16(sfloatWord(entry.value, metric.precision));
    }
  }
  uint16_t status = 0;
  // Both bits are set when one event carries the whole segment.
  if (first == 0) status |= SEVTSTA_FIRST_ENTRY;
  if (first + count == segment.entries.size()) status |= SEVTSTA_LAST_ENTRY;
  MderWriter w;
  w.u16(segment.instance);
  w.u32(first);
  w.u32(count);
  w.u16(status);
  w.octets(entries.bytes());
  return w.take();
}

std::optional<SegmentDataResult> decodeSegmentDataResult(const std::vector<uint8_t>& bytes) {
  // Instance 2 bytes, index 4, count 4, status 2.
  if (bytes.size() != 12) return std::nullopt;
  return SegmentDataResult{readU16(bytes, 0), readU32(bytes, 2), readU32(bytes, 6), readU16(bytes, 10)};
}

}  // namespace agent_sim
