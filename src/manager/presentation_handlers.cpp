/*
 * Takes an agent's decoded data APDUs, stops the timer of the request they answer, and turns them
 * into attributes on the slot or PM-store, or into measurement sets. Scan reports and segment data
 * share one path: a decoder fills the sets, those without data are dropped, and
 * storeAndConfirmReport stores the rest and decides when the agent gets its answer. The GET result
 * of object handle 0 also registers the agent, which releases the sets held back until then.
 * Segment information wakes threads waiting on the PM-store, such as the one in
 * sendTrigSegmentXfer.
 */
#include "src/manager/presentation_handlers.h"

#include <mutex>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/interpretation/mds_attributes.h"
#include "src/interpretation/scan_reports.h"
#include "src/interpretation/segment_info.h"
#include "src/interpretation/services.h"
#include "src/manager/agent_table.h"
#include "src/manager/report_storage.h"
#include "src/manager/senders.h"
#include "src/manager/timers.h"

namespace {

// A set is kept when any of its observations holds at least one item: a PM-store's change order
// or an object without values may come first.
bool hasData(const MeasurementSet& set) {
  // One item anywhere is enough: a set whose first observation is empty and whose second holds one
  // value is kept.
  for (const PersonMeasurements& person : set.persons) {
    for (const MetricObservation& observation : person.observations) {
      if (!observation.items.empty()) return true;
    }
  }
  return false;
}

// Takes the set over; one without data is released here. If that leaves `sets` empty,
// storeAndConfirmReport answers a confirmed report at once instead of storing it.
void keepIfData(MeasurementSetPtr set, std::vector<MeasurementSetPtr>& sets) {
  if (hasData(*set)) sets.push_back(std::move(set));
}

// Decodes a single-set report with `decoder` into `sets`; on failure prints `failure` and
// returns the code.
template <typename Report, typename Decoder>
int32_t decodeSet(AgentSlot& slot, const DecodedPrst& prst, Decoder decoder, const char* failure,
                  std::vector<MeasurementSetPtr>& sets) {
  // `Report` must be the payload type that belongs to prst.kind, as payloadAs is told the type
  // here. A set that fails to decode is discarded whole, even if partly filled.
  auto set = std::make_unique<MeasurementSet>();
  const int32_t result = decoder(*set, *prst.payloadAs<Report>(), slot);
  if (result != 0) {
    consoleErr("%s", failure);
    return result;
  }
  keepIfData(std::move(set), sets);
  return 0;
}

// Each group of a grouped report is a set of its own; a group that fails is skipped.
int32_t decodeGroups(AgentSlot& slot, const DecodedPrst& prst, std::vector<MeasurementSetPtr>& sets) {
  const int32_t handle = prst.apdu.message.choice.roiv_cmip_event_report.obj_handle;
  const bool multiPerson = prst.kind == MSG_MP_GROUPED_SCAN_REPORT;
  const char* failure = multiPerson ? "\n Parsing MP Group Scan Report Failed\n" : "\n Parsing Group Scan Report Failed\n";
  int32_t dataReqId = 0;
  int32_t scanReportNo = 0;
  const SetOfList* groups = nullptr;
  if (multiPerson) {
    const auto* report = prst.payloadAs<ScanReportInfoMPGrouped>();
    dataReqId = report->data_req_id;
    scanReportNo = report->scan_report_no;
    groups = &report->scan_per_grouped;
  } else {
    const auto* report = prst.payloadAs<ScanReportInfoGrouped>();
    dataReqId = report->data_req_id;
    scanReportNo = report->scan_report_no;
    groups = &report->obs_scan_grouped;
  }
  // A report without groups keeps this value and returns failure. Otherwise the last group
  // decides: with three groups of which the second fails, the sets of the first and third are kept
  // and 0 is returned.
  int32_t result = RESULT_FAILED;
  for (int32_t i = 0; i < groups->count; ++i) {
    const OctetStringValue* group = nullptr;
    int32_t personId = 0;
    if (multiPerson) {
      const auto* person = static_cast<const ScanReportPerGrouped*>(groups->items[i]);
      group = &person->obs_scan_grouped;
      personId = person->person_id;
    } else {
      group = static_cast<const OctetStringValue*>(groups->items[i]);
    }
    auto set = std::make_unique<MeasurementSet>();
    result = getMeasurementsGrpScanRprt(*set, dataReqId, scanReportNo, handle, *group, slot);
    if (result != 0) {
      consoleErr("%s", failure);
      continue;
    }
    // The group decoder is not given the person id, so it is set afterwards. A decoded set may
    // have no person, and then there is no element 0 to write to.
    if (multiPerson && !set->persons.empty()) set->persons[0].personId = personId;
    keepIfData(std::move(set), sets);
  }
  return result;
}

// Wakes whoever waits on the pair for an answer.
void wake(WaitPair& pair) {
  {
    // The count changes under the mutex because waiters compare it with the value they saw before
    // asking; a change from 4 to 5 tells a real answer from a spurious wake-up. Notifying after
    // the unlock lets the woken thread take the mutex at once.
    std::lock_guard<std::mutex> lock(pair.mutex);
    ++pair.signals;
  }
  pair.condition.notify_all();
}

}  // namespace

int32_t handleGetResult(int32_t index, const GetResultSimple& result) {
  AgentSlot& slot = agentTable[index];
  if (result.obj_handle == 0) {
    consoleOut("\n Received MDS Attributes\n");
    stopTimer(index, TO_GET_MDS);
    // A parse failure is only printed: registration and the service check still run, and the
    // caller gets the result of the service check alone.
    const int32_t parsed = getAttributes(result.attribute_list, slot);
    if (parsed != 0) consoleErr("\nFailed to parse MDS attributes %d\n", parsed);
    const int32_t registered = registerAgentAndStoreHeldBack(slot, index);
    if (registered != 0) consoleErr("\nInserting agent info into database failed %d\n", registered);
    const int32_t services = checkServices(slot);
    if (services != 0) consoleErr("\nChecking Services failed %d\n", services);
    return services;
  }
  consoleOut("\n Received PMstore Attributes\n");
  stopTimer(index, TO_GET_PM_STORE);
  const std::shared_ptr<PmStoreServiceInfo> pmStore = findPmStore(index, result.obj_handle);
  if (!pmStore) {
    consoleErr("\n Service Info entry for the Object Handle %lld NOT found\n",
               static_cast<long long>(result.obj_handle));
    return RESULT_FAILED;
  }
  // Held over the whole loop, so other holders of servicesMutex see the PM-store before or after
  // this result, not between two attributes. Attributes applied before a failing one stay applied.
  std::lock_guard<std::mutex> lock(slot.servicesMutex);
  for (int32_t i = 0; i < result.attribute_list.count; ++i) {
    const int32_t applied = getPmStoreAttribute(*pmStore, *static_cast<const AVA_Type*>(result.attribute_list.items[i]));
    if (applied != 0) {
      consoleErr("\nParsing PMstore attributes failed\n");
      return applied;
    }
  }
  return result.attribute_list.count > 0 ? 0 : RESULT_FAILED;
}

namespace {

int32_t decodeScanReport(AgentSlot& slot, const DecodedPrst& report, std::vector<MeasurementSetPtr>& sets) {
  switch (report.kind) {
    case MSG_VAR_SCAN_REPORT:
      return decodeSet<ScanReportInfoVar>(slot, report, getMeasurementsVarScanRprt,
                                          "\n Parsing Variable Scan Report Failed\n", sets);
    case MSG_MP_VAR_SCAN_REPORT:
      return decodeSet<ScanReportInfoMPVar>(slot, report, getMeasurementsMPVarScanRprt,
                                            "\n Parsing MP Variable Scan Report Failed\n", sets);
    case MSG_FIXED_SCAN_REPORT:
      return decodeSet<ScanReportInfoFixed>(slot, report, getMeasurementsFixScanRprt,
                                            "\n Parsing Fixed Scan Report Failed\n", sets);
    case MSG_MP_FIXED_SCAN_REPORT:
      return decodeSet<ScanReportInfoMPFixed>(slot, report, getMeasurementsMPFixScanRprt,
                                              "\n Parsing MP Fixed Scan Report Failed\n", sets);
    default:
      // Every other kind lands here, and decodeGroups reads anything but
      // MSG_MP_GROUPED_SCAN_REPORT as ScanReportInfoGrouped, so callers must pass scan reports
      // only.
      return decodeGroups(slot, report, sets);
  }
}

}  // namespace

int32_t handleScanReport(int32_t index, const DecodedPrst& report) {
  // Decoded and stored first: a confirmation goes out only once the readings are committed.
  std::vector<MeasurementSetPtr> sets;
  const int32_t decoded = decodeScanReport(agentTable[index], report, sets);
  // Runs after a failed decode too, with whatever sets were produced. The return value reports
  // decoding; storage failures are printed by the storage code.
  storeAndConfirmReport(index, report, std::move(sets), false);
  return decoded;
}

int32_t handleSegmentData(int32_t index, const DecodedPrst& event) {
  AgentSlot& slot = agentTable[index];
  stopTimer(index, TO_SEGMENT_TRANSFER);
  auto set = std::make_unique<MeasurementSet>();
  const int32_t decoded = getMeasurementsSegDataScanRprt(*set, *event.payloadAs<SegmentDataEvent>(), slot);
  std::vector<MeasurementSetPtr> sets;
  if (decoded == 0) keepIfData(std::move(set), sets);
  // `true` selects the segment data response instead of the scan report response. After a failed
  // decode `sets` is empty, so a confirmed event is still answered.
  storeAndConfirmReport(index, event, std::move(sets), true);
  return decoded;
}

int32_t handleSegmentInfo(int32_t index, const DecodedPrst& result) {
  stopTimer(index, TO_GET_SEGMENT_INFO);
  const int32_t handle = result.apdu.message.choice.rors_cmip_confirmed_action.obj_handle;
  const std::shared_ptr<PmStoreServiceInfo> pmStore = findPmStore(index, handle);
  if (!pmStore) {
    // Nothing to fill and nobody waiting: a PM-store the agent never configured.
    consoleErr("\nGET SEGMENT INFO result for unknown PM-store object handle %d\n", handle);
    return RESULT_FAILED;
  }
  // Parsed before anyone is woken, so that a waiter continues with the PM-store already filled.
  const int32_t parsed = parseSegInfoResp(*result.payloadAs<SegmentInfoList>(), *pmStore, agentTable[index]);
  if (parsed != 0) {
    consoleErr("\nFailed to parse GET SEGMENT INFO MESSAGE %d\n", parsed);
    return parsed;  // nobody is woken: the waiters end by their own time-out
  }
  wake(pmStore->xferWait);
  wake(pmStore->segInfoWait);
  return 0;
}
