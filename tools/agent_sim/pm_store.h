// The simulated agent's PM-store: segments of stored measurements of the profile's first
// metric, and the encodings of what the agent says about them (its configuration object, the
// segment information, the segment data events) and decodes from the manager (selections,
// confirmations).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/codec/types/nomenclature_codes.h"
#include "tools/agent_sim/profiles.h"
#include "tools/agent_sim/sim_time.h"

namespace agent_sim {

inline constexpr uint16_t PM_STORE_HANDLE = 16;

// TrigSegmXferRsp values.
inline constexpr uint16_t TSXR_SUCCESSFUL = 0;
inline constexpr uint16_t TSXR_FAIL_NO_SUCH_SEGMENT = 1;
inline constexpr uint16_t TSXR_FAIL_SEGM_EMPTY = 3;

// segm-evt-status bits.
inline constexpr uint16_t SEVTSTA_FIRST_ENTRY = 0x8000;
inline constexpr uint16_t SEVTSTA_LAST_ENTRY = 0x4000;
inline constexpr uint16_t SEVTSTA_MANAGER_CONFIRM = 0x0080;

// Entries carried by one segment data event; a segment longer than that takes several.
inline constexpr uint32_t ENTRIES_PER_EVENT = 2;

struct StoredEntry {
  WallTime stamp;
  double value;
};

struct StoredSegment {
  uint16_t instance;
  std::string label;
  std::vector<StoredEntry> entries;
};

// Whether a profile's first metric can be stored: a single number (FLOAT or SFLOAT).
bool canStore(const Profile& profile);

// The segments an agent holds when it starts: instance 1 with five entries and instance 2 with
// three, one a minute from `firstStamp` on, their values those the profile gives for reports
// 100 onwards (instance 1) and 200 onwards (instance 2).
std::vector<StoredSegment> storedSegments(const Profile& profile, uint32_t agent, const WallTime& firstStamp);

// The PM-store's attributes, as in the configuration report and a GET of the PM-store.
std::vector<Attribute> pmStoreAttributes(const std::vector<StoredSegment>& segments);

// A segment selection (SegmSelection) as the manager sends it.
struct SegmentSelection {
  enum class Kind { All, List, TimeRange } kind = Kind::All;
  std::vector<uint16_t> instances;  // List only
};
std::optional<SegmentSelection> decodeSegmentSelection(const std::vector<uint8_t>& bytes);
bool selects(const SegmentSelection& selection, uint16_t instance);

// The SegmentInfoList of the selected segments; each entry holds an absolute time and the
// metric's observed value.
std::vector<uint8_t> segmentInfoList(const Profile& profile, const std::vector<StoredSegment>& segments,
                                     const SegmentSelection& selection);

// The event-info of a segment data event with entries [first, first + count) of `segment`.
std::vector<uint8_t> segmentDataEvent(const Profile& profile, const StoredSegment& segment, uint32_t first,
                                      uint32_t count);

// The segm-data-event-descr of a SegmentDataResult.
struct SegmentDataResult {
  uint16_t instance;
  uint32_t index;
  uint32_t count;
  uint16_t status;
};
std::optional<SegmentDataResult> decodeSegmentDataResult(const std::vector<uint8_t>& bytes);

}  // namespace agent_sim
