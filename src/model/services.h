// The agent's scanner and PM-store objects, and the PM-store's segment information.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "src/codec/types/nomenclature_codes.h"
#include "src/model/configuration.h"
#include "src/model/measurements.h"

// A mutex and a condition variable on which one thread waits for an answer another receives.
// `signals` counts the wake-ups (guarded by mutex), so a waiter can tell a real wake-up from a
// spurious one.
struct WaitPair {
  std::mutex mutex;
  std::condition_variable condition;
  uint64_t signals = 0;
};

struct ScannerServiceInfo {
  int32_t objClass = 0;          // MDC_MOC_SCAN .. MDC_MOC_SCAN_CFG_PERI (16..19)
  int32_t objHandle = 0;
  int32_t attributeId = 0;       // MDC_ATTR_OP_STAT once the operational state is known
  uint8_t operationalState = 0;  // 0 disabled, 1 enabled, 2 not available
};

struct SegmentEntryElement {
  int32_t objHandle = 0;
  const MeasurementAttributes* metric = nullptr;  // into the configuration; not owned
  std::vector<AttrValMapItem> map;
};

struct SegmentRecord {
  int32_t instanceNumber = 0;
  int32_t personId = 0;
  uint8_t operationalState = 0;
  uint16_t entryHeaderKind = 0;    // 0 absolute time, 1 relative time, 2 otherwise
  uint16_t entryHeaderLength = 0;  // bytes before the element data of each entry
  uint32_t samplePeriod = 0;
  std::string label;               // at most 255 characters
  AbsoluteTimeValue startTime;
  AbsoluteTimeValue endTime;
  uint32_t usageCount = 0;
  uint32_t transferTimeout = 0;
  std::vector<SegmentEntryElement> elements;
};

struct PmStoreServiceInfo {
  int32_t objClass = 0;
  int32_t objHandle = 0;
  int32_t attributeId = 0;
  uint8_t varNoOfSegm = 0, segmIdListSelect = 0, epiSegEntries = 0, periSegEntries = 0,
          absTimeSelect = 0, clearSegmByListSup = 0, clearSegmByTimeSup = 0, multiPerson = 0;
  int32_t sampleAlgorithm = 0;
  uint32_t storeCapacityCount = 0;
  uint32_t storeUsageCount = 0;
  std::string label;
  uint32_t samplePeriod = 0;
  uint32_t numberOfSegments = 0;
  uint32_t clearTimeout = 0;
  uint8_t operationalState = 0;
  std::vector<SegmentRecord> segments;
  WaitPair segInfoWait;  // the get-segment-info command waits here
  WaitPair xferWait;     // the transfer trigger waits here for fresh segment information
};
