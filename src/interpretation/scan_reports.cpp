// Scan report decoders: variable, fixed and grouped formats in their single- and
// multi-person forms, and segment data events.
//
// Every array of the set is sized once, before it is filled, from a count that the decoded
// values or the configuration vouch for. Vector growth is the only thing that throws; each
// allocation site catches std::bad_alloc and turns it into -7 with its message.
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "src/codec/mder.h"
#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/interpretation/config_report.h"
#include "src/interpretation/nomenclature.h"
#include "src/interpretation/scan_report_internal.h"
#include "src/interpretation/scan_reports.h"
#include "src/interpretation/values.h"

namespace {

constexpr int32_t SINGLE_PERSON = 0xFFFF;
constexpr int32_t SEGMENT_DATA_IDS = 255;

template <typename T>
const T& element(const SetOfList& list, int32_t i) {
  return *static_cast<const T*>(list.items[i]);
}

size_t listSize(const SetOfList& list) {
  return list.count > 0 ? static_cast<size_t>(list.count) : 0;
}

// Resizes `items` to `count` new elements; on memory exhaustion prints `failure` and fails.
template <typename T>
bool allocate(std::vector<T>& items, size_t count, const char* failure) {
  try {
    items.resize(count);
    return true;
  } catch (const std::bad_alloc&) {
    consoleErr("%s", failure);
    return false;
  } catch (const std::length_error&) {
    consoleErr("%s", failure);
    return false;
  }
}

void startReport(MeasurementSet& set, const char* announcement, int32_t dataReqId,
                 int32_t scanReportNo) {
  consoleOut("%s\nData Req ID: %d\nScan Report Number: %d\n", announcement, dataReqId,
             scanReportNo);
  set.dataReqId = dataReqId;
  set.scanReportNo = scanReportNo;
}

void notEnoughData() {
  consoleErr("\nNot enough data in the scan object for all the attributes in the map\n");
}

// An object whose map is not of the kind the report's layout needs: its entries say nothing
// about where this report's values lie, so the report is refused rather than misread.
void wrongMapKind(int32_t objHandle) {
  consoleErr("\nObject handle %d has no attribute value map for this report\n", objHandle);
}

// An observation of a handle the configuration does not declare. Its bytes are self-contained
// (a fixed observation carries its data's length, a variable one each attribute's), so it is
// passed over: it stays empty, with no metric and no items, and nothing is stored for it.
void skipUnknownHandle(int32_t objHandle, const AgentSlot& slot) {
  consoleErr("\nInvalid object handle %d. Not present in agreed upon configuration"
             "\nAgent Index %d: the observation is skipped\n",
             objHandle, slot.index);
}

// How the observations of one report fared: a report whose every observation named an unknown
// handle carries nothing and fails as a whole.
struct ObservationTally {
  size_t decoded = 0;
  size_t skipped = 0;
  bool nothingDecoded() const { return skipped > 0 && decoded == 0; }
};

// Cuts the attributes of `map` out of `data` from `offset` on, in map order, and decodes each
// into the next item of `observation` (whose items the caller has sized to the map).
int32_t decodeByMap(const std::vector<AttrValMapItem>& map, const OctetStringValue& data,
                    int64_t& offset, MetricObservation& observation,
                    MeasurementAttributes* metric) {
  const int64_t size = data.size > 0 ? data.size : 0;
  for (size_t k = 0; k < map.size(); ++k) {
    const int64_t length = map[k].attributeLength;
    if (length < 0 || offset + length > size) {
      notEnoughData();
      return RESULT_BAD_APDU;
    }
    const ObservedAttribute attribute{map[k].attributeId,
                                      length > 0 ? data.buf + offset : nullptr,
                                      static_cast<int32_t>(length)};
    offset += length;
    const int32_t result = parseMeasurement(static_cast<int32_t>(k), attribute, observation, metric);
    if (result == RESULT_OUT_OF_MEMORY) return RESULT_OUT_OF_MEMORY;
    if (result != 0) {
      consoleErr("\nParsing measurements failed");
      return RESULT_BAD_APDU;
    }
  }
  return 0;
}

// ---- Variable format ------------------------------------------------------------------------

std::shared_ptr<PmStoreServiceInfo> findPmStore(AgentSlot& slot, int32_t objHandle) {
  for (const auto& pmStore : slot.pmStores) {
    if (pmStore != nullptr && pmStore->objHandle == objHandle) return pmStore;
  }
  return nullptr;
}

// The first map entry with the attribute's id and length, or null.
const AttrValMapItem* mapEntryFor(const ConfigObjectEntry& entry, const AVA_Type& ava) {
  if (entry.mapKind != MAP_BY_ATTRIBUTE) return nullptr;
  for (const AttrValMapItem& item : entry.attributeMap) {
    if (item.attributeId == ava.attribute_id && item.attributeLength == ava.attribute_value.size) {
      return &item;
    }
  }
  return nullptr;
}

int32_t decodeVarObservation(const ObservationScan& scan, MetricObservation& observation,
                             AgentSlot& slot) {
  {
    std::lock_guard<std::mutex> lock(slot.servicesMutex);
    if (const auto pmStore = findPmStore(slot, scan.obj_handle)) {
      applyPmStoreChangeOrder(scan, *pmStore);  // a change order never fails the report
      return 0;
    }
  }
  ConfigObjectEntry* entry = findConfigObject(slot.configObjects, scan.obj_handle);
  if (entry == nullptr) {
    skipUnknownHandle(scan.obj_handle, slot);
    return RESULT_UNKNOWN_HANDLE;
  }
  observation.metric = &entry->attributes;
  printMeasurementType(&entry->attributes, false);

  // Which attributes the map lists is settled before any of them is applied: a change order
  // that replaces the map takes effect from the next observation on, so the item array sized
  // here always fits.
  const SetOfList& attributes = scan.attributes;
  std::vector<bool> listed;
  if (!allocate(listed, listSize(attributes),
                "\nMemory Reallocation failed in getMeasurementsVarScanRprt()")) {
    return RESULT_OUT_OF_MEMORY;
  }
  size_t listedCount = 0;
  for (int32_t i = 0; i < attributes.count; ++i) {
    listed[static_cast<size_t>(i)] = mapEntryFor(*entry, element<AVA_Type>(attributes, i)) != nullptr;
    if (listed[static_cast<size_t>(i)]) ++listedCount;
  }
  if (!allocate(observation.items, listedCount,
                "\nMemory Reallocation failed in getMeasurementsVarScanRprt()")) {
    return RESULT_OUT_OF_MEMORY;
  }

  int32_t next = 0;
  for (int32_t i = 0; i < attributes.count; ++i) {
    const AVA_Type& ava = element<AVA_Type>(attributes, i);
    const OctetStringValue& value = ava.attribute_value;
    if (listed[static_cast<size_t>(i)]) {
      const int32_t result = parseMeasurement(
          next, {ava.attribute_id, value.buf, value.size}, observation, &entry->attributes);
      if (result == RESULT_OUT_OF_MEMORY) return RESULT_OUT_OF_MEMORY;
      if (result != 0) {
        consoleErr("\n Parsing measurements failed");
        return RESULT_BAD_APDU;
      }
      ++next;
    } else {
      consoleOut("\nAttribute %lld : %s not present in the Attribute value map of the "
                 "configuration object. Must be a change order",
                 static_cast<long long>(ava.attribute_id),
                 getMdcSymbol(static_cast<uint32_t>(ava.attribute_id)));
      processChangeOrder(*entry, ava.attribute_id, value.buf, value.size);
    }
  }
  printObservation(observation);
  return 0;
}

// An observation of an unknown handle is skipped (RESULT_UNKNOWN_HANDLE from the observation);
// any other failure fails the report.
int32_t decodeVarObservations(const SetOfList& scans, PersonMeasurements& person,
                              AgentSlot& slot, const char* failure, ObservationTally& tally) {
  if (!allocate(person.observations, listSize(scans), failure)) return RESULT_OUT_OF_MEMORY;
  for (int32_t i = 0; i < scans.count; ++i) {
    const int32_t result = decodeVarObservation(element<ObservationScan>(scans, i),
                                                person.observations[static_cast<size_t>(i)], slot);
    if (result == RESULT_UNKNOWN_HANDLE) {
      ++tally.skipped;
      continue;
    }
    if (result != 0) return result;
    ++tally.decoded;
  }
  return 0;
}

// ---- Fixed format ---------------------------------------------------------------------------

int32_t decodeFixedObservations(const SetOfList& scans, PersonMeasurements& person,
                                AgentSlot& slot, ObservationTally& tally) {
  if (!allocate(person.observations, listSize(scans),
                "\nMemory allocation failed in getMeasurementsFixScanRprt()")) {
    return RESULT_OUT_OF_MEMORY;
  }
  for (int32_t i = 0; i < scans.count; ++i) {
    const ObservationScanFixed& scan = element<ObservationScanFixed>(scans, i);
    MetricObservation& observation = person.observations[static_cast<size_t>(i)];
    ConfigObjectEntry* entry = findConfigObject(slot.configObjects, scan.obj_handle);
    if (entry == nullptr) {
      skipUnknownHandle(scan.obj_handle, slot);
      ++tally.skipped;
      continue;
    }
    if (entry->mapKind != MAP_BY_ATTRIBUTE) {
      wrongMapKind(scan.obj_handle);
      return RESULT_BAD_APDU;
    }
    observation.metric = &entry->attributes;
    printMeasurementType(&entry->attributes, true);
    if (!allocate(observation.items, entry->attributeMap.size(),
                  "\nMemory allocation failed in getMeasurementsVarScanRprt()")) {
      return RESULT_OUT_OF_MEMORY;
    }
    int64_t offset = 0;
    const int32_t result =
        decodeByMap(entry->attributeMap, scan.obs_val_data, offset, observation, &entry->attributes);
    if (result != 0) return result;
    printObservation(observation);
    ++tally.decoded;
  }
  return 0;
}

// ---- Grouped format -------------------------------------------------------------------------

void objectMissing(int32_t objHandle) {
  consoleErr("\nObject Handle %lld does not exist in the Configuration\n",
             static_cast<long long>(objHandle));
}

int32_t decodeScannerGroup(ConfigObjectEntry& scanner, const OctetStringValue& group,
                           PersonMeasurements& person, AgentSlot& slot) {
  if (scanner.mapKind != MAP_BY_HANDLE) {
    wrongMapKind(scanner.objHandle);
    return RESULT_BAD_APDU;
  }
  // Change orders never add or remove entries, so `scanner` stays where it is.
  const std::vector<HandleAttrValMapItem>& handleMap = scanner.handleMap;
  if (!allocate(person.observations, handleMap.size(),
                "\nMemory allocation failed in getMeasurementsGrpScanRprt()")) {
    return RESULT_OUT_OF_MEMORY;
  }
  int64_t offset = 0;
  for (size_t b = 0; b < handleMap.size(); ++b) {
    ConfigObjectEntry* entry = findConfigObject(slot.configObjects, handleMap[b].objHandle);
    if (entry == nullptr) {
      objectMissing(handleMap[b].objHandle);
      return RESULT_BAD_APDU;
    }
    MetricObservation& observation = person.observations[b];
    observation.metric = &entry->attributes;
    if (!allocate(observation.items, handleMap[b].map.size(),
                  "\nMemory allocation failed in getMeasurementsGrpScanRprt()")) {
      return RESULT_OUT_OF_MEMORY;
    }
    const int32_t result =
        decodeByMap(handleMap[b].map, group, offset, observation, &entry->attributes);
    if (result != 0) return result;
    printObservation(observation);
  }
  return 0;
}

// The MDS's group: every object with an attribute map, in configuration order (PM-stores
// included, with their empty maps). Scanners carry handle maps and are not part of it.
int32_t decodeMdsGroup(const OctetStringValue& group, PersonMeasurements& person,
                       AgentSlot& slot) {
  size_t count = 0;
  for (const ConfigObjectEntry& entry : slot.configObjects) {
    if (entry.mapKind == MAP_BY_ATTRIBUTE) ++count;
  }
  if (!allocate(person.observations, count,
                "\nMemory allocation failed in getMeasurementsGrpScanRprt()")) {
    return RESULT_OUT_OF_MEMORY;
  }
  int64_t offset = 0;
  size_t n = 0;
  for (ConfigObjectEntry& entry : slot.configObjects) {
    if (entry.mapKind != MAP_BY_ATTRIBUTE) continue;
    MetricObservation& observation = person.observations[n++];
    observation.metric = &entry.attributes;
    if (!allocate(observation.items, entry.attributeMap.size(),
                  "\nMemory allocation failed in getMeasurementsGrpScanRprt()")) {
      return RESULT_OUT_OF_MEMORY;
    }
    const int32_t result =
        decodeByMap(entry.attributeMap, group, offset, observation, &entry.attributes);
    if (result != 0) return result;
    printObservation(observation);
  }
  return 0;
}

// ---- Segment data ---------------------------------------------------------------------------

const SegmentRecord* findSegment(const AgentSlot& slot, int32_t instanceNumber) {
  for (const auto& pmStore : slot.pmStores) {
    if (pmStore == nullptr) continue;
    for (const SegmentRecord& segment : pmStore->segments) {
      if (segment.instanceNumber == instanceNumber) return &segment;
    }
  }
  return nullptr;
}

// Bytes one entry of the segment takes: its header and every element's attributes. -1 when
// a map length is negative (no entry can be read by such a map).
int64_t entryBytes(const SegmentRecord& segment) {
  int64_t bytes = segment.entryHeaderLength;
  for (const SegmentEntryElement& element : segment.elements) {
    for (const AttrValMapItem& item : element.map) {
      if (item.attributeLength < 0) return -1;
      bytes += item.attributeLength;
    }
  }
  return bytes;
}

// The configuration entry of an element, which receives unit codes; the element's own
// reference is kept for display when the object is no longer configured.
MeasurementAttributes* configuredMetric(AgentSlot& slot, const SegmentEntryElement& element) {
  ConfigObjectEntry* entry = findConfigObject(slot.configObjects, element.objHandle);
  return entry != nullptr ? &entry->attributes : nullptr;
}

constexpr int64_t ABSOLUTE_TIME_BYTES = 8;

// The absolute time that opens an entry header: eight one-byte BCD fields, century first.
AbsoluteTimeValue entryTimeAt(const uint8_t* header) {
  return {header[0], header[1], header[2], header[3], header[4], header[5], header[6], header[7]};
}

bool hasAbsoluteTime(const MetricObservation& observation) {
  for (const ObservedItem& item : observation.items) {
    if (item.kind == ITEM_ABSOLUTE_TIME) return true;
  }
  return false;
}

// Entries whose header carries an absolute time are readings of that time: an observation
// without an absolute time of its own gets it as its last item, which is what its stored time
// is taken from.
int32_t decodeSegmentEntries(MeasurementSet& set, const SegmentDataEvent& event,
                             const SegmentRecord& segment, AgentSlot& slot) {
  const char* failure = "\nMemory allocation failed in getMeasurementsSegDataScanRprt()";
  const OctetStringValue& entries = event.segm_data_event_entries;
  const int64_t size = entries.size > 0 ? entries.size : 0;
  const uint64_t entryCount = readUnsigned32(event.segm_data_event_descr.segm_evt_entry_count);

  // The count comes from the agent and could claim billions of entries. Each entry takes its
  // header and element bytes (at least one byte, so that entries of nothing cannot be claimed
  // without limit); a count the data cannot carry fails before anything is allocated.
  const int64_t perEntry = entryBytes(segment);
  const uint64_t takes = static_cast<uint64_t>(perEntry > 0 ? perEntry : 1);
  if (perEntry < 0 || entryCount > static_cast<uint64_t>(size) / takes) {
    notEnoughData();
    return RESULT_BAD_APDU;
  }
  if (!allocate(set.persons, static_cast<size_t>(entryCount), failure)) return RESULT_OUT_OF_MEMORY;

  // The count check above vouches that every entry's header lies inside the data.
  const bool timedEntries =
      segment.entryHeaderKind == 0 && segment.entryHeaderLength >= ABSOLUTE_TIME_BYTES;
  int64_t offset = 0;
  for (PersonMeasurements& person : set.persons) {
    person.personId = segment.personId;
    if (!allocate(person.observations, segment.elements.size(), failure)) return RESULT_OUT_OF_MEMORY;
    const AbsoluteTimeValue entryTime = timedEntries ? entryTimeAt(entries.buf + offset) : AbsoluteTimeValue{};
    offset += segment.entryHeaderLength;  // only the header's absolute time is read
    for (size_t j = 0; j < segment.elements.size(); ++j) {
      const SegmentEntryElement& element = segment.elements[j];
      MetricObservation& observation = person.observations[j];
      MeasurementAttributes* metric = configuredMetric(slot, element);
      observation.metric = metric != nullptr ? metric : element.metric;
      printMeasurementType(observation.metric, true);
      if (!allocate(observation.items, element.map.size() + (timedEntries ? 1 : 0), failure)) {
        return RESULT_OUT_OF_MEMORY;
      }
      const int32_t result = decodeByMap(element.map, entries, offset, observation, metric);
      if (result != 0) return result;
      if (timedEntries) {
        // The item beyond the map is still empty, so it is no absolute time of the observation's.
        if (hasAbsoluteTime(observation)) {
          observation.items.pop_back();
        } else {
          observation.items.back().kind = ITEM_ABSOLUTE_TIME;
          observation.items.back().absoluteTime = entryTime;
        }
      }
      printObservation(observation);
    }
  }
  return 0;
}

}  // namespace

int32_t getMeasurementsVarScanRprt(MeasurementSet& set, const ScanReportInfoVar& report,
                                   AgentSlot& slot) {
  startReport(set, "\nReceived Variable Format Scan Report:", report.data_req_id,
              report.scan_report_no);
  const char* failure = "\nMemory allocation failed in getMeasurementsVarScanRprt()";
  if (!allocate(set.persons, 1, failure)) return RESULT_OUT_OF_MEMORY;
  set.persons[0].personId = SINGLE_PERSON;
  ObservationTally tally;
  const int32_t result = decodeVarObservations(report.obs_scan_var, set.persons[0], slot, failure, tally);
  if (result != 0) return result;
  return tally.nothingDecoded() ? RESULT_UNKNOWN_HANDLE : 0;
}

int32_t getMeasurementsMPVarScanRprt(MeasurementSet& set, const ScanReportInfoMPVar& report,
                                     AgentSlot& slot) {
  startReport(set, "\nReceived Variable Format Scan Report:", report.data_req_id,
              report.scan_report_no);
  const char* failure = "\nMemory allocation failed in getMeasurementsMPVarScanRprt()";
  const SetOfList& perPerson = report.scan_per_var;
  if (!allocate(set.persons, listSize(perPerson), failure)) return RESULT_OUT_OF_MEMORY;
  ObservationTally tally;
  for (int32_t p = 0; p < perPerson.count; ++p) {
    const ScanReportPerVar& scans = element<ScanReportPerVar>(perPerson, p);
    PersonMeasurements& person = set.persons[static_cast<size_t>(p)];
    person.personId = scans.person_id;
    const int32_t result = decodeVarObservations(scans.obs_scan_var, person, slot, failure, tally);
    if (result != 0) return result;
  }
  return tally.nothingDecoded() ? RESULT_UNKNOWN_HANDLE : 0;
}

int32_t getMeasurementsFixScanRprt(MeasurementSet& set, const ScanReportInfoFixed& report,
                                   AgentSlot& slot) {
  startReport(set, "\nReceived Fixed Format Scan Report:", report.data_req_id,
              report.scan_report_no);
  if (!allocate(set.persons, 1, "\nMemory allocation failed in getMeasurementsVarScanRprt()")) {
    return RESULT_OUT_OF_MEMORY;
  }
  set.persons[0].personId = SINGLE_PERSON;
  ObservationTally tally;
  const int32_t result = decodeFixedObservations(report.obs_scan_fixed, set.persons[0], slot, tally);
  if (result != 0) return result;
  return tally.nothingDecoded() ? RESULT_BAD_APDU : 0;
}

int32_t getMeasurementsMPFixScanRprt(MeasurementSet& set, const ScanReportInfoMPFixed& report,
                                     AgentSlot& slot) {
  startReport(set, "\nReceived Fixed Format Scan Report:", report.data_req_id,
              report.scan_report_no);
  const SetOfList& perPerson = report.scan_per_fixed;
  if (!allocate(set.persons, listSize(perPerson),
                "\nMemory allocation failed in getMeasurementsVarScanRprt()")) {
    return RESULT_OUT_OF_MEMORY;
  }
  ObservationTally tally;
  for (int32_t p = 0; p < perPerson.count; ++p) {
    const ScanReportPerFixed& scans = element<ScanReportPerFixed>(perPerson, p);
    PersonMeasurements& person = set.persons[static_cast<size_t>(p)];
    person.personId = scans.person_id;
    const int32_t result = decodeFixedObservations(scans.obs_scan_fixed, person, slot, tally);
    if (result != 0) return result;
  }
  return tally.nothingDecoded() ? RESULT_BAD_APDU : 0;
}

int32_t getMeasurementsGrpScanRprt(MeasurementSet& set, int32_t dataReqId, int32_t scanReportNo,
                                   int32_t objHandle, const OctetStringValue& group,
                                   AgentSlot& slot) {
  startReport(set, "\nReceived  Grouped Format Scan Report:", dataReqId, scanReportNo);
  if (!allocate(set.persons, 1, "\nMemory allocation failed in getMeasurementsVarScanRprt()")) {
    return RESULT_OUT_OF_MEMORY;
  }
  PersonMeasurements& person = set.persons[0];
  person.personId = SINGLE_PERSON;
  if (objHandle == 0) return decodeMdsGroup(group, person, slot);
  ConfigObjectEntry* scanner = findConfigObject(slot.configObjects, objHandle);
  if (scanner == nullptr) {
    objectMissing(objHandle);
    return RESULT_BAD_APDU;
  }
  return decodeScannerGroup(*scanner, group, person, slot);
}

int32_t getMeasurementsSegDataScanRprt(MeasurementSet& set, const SegmentDataEvent& event,
                                       AgentSlot& slot) {
  set.dataReqId = SEGMENT_DATA_IDS;
  set.scanReportNo = SEGMENT_DATA_IDS;
  // The segment record belongs to a PM-store that command threads may rebuild; it is read
  // under the services lock for the whole event.
  std::lock_guard<std::mutex> lock(slot.servicesMutex);
  const int32_t instance = event.segm_data_event_descr.segm_instance;
  const SegmentRecord* segment = findSegment(slot, instance);
  if (segment == nullptr) {
    consoleErr("\nInstance number %lld does not exist in the configuration\n",
               static_cast<long long>(instance));
    return RESULT_BAD_APDU;
  }
  return decodeSegmentEntries(set, event, *segment, slot);
}
