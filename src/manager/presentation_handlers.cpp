#include "src/manager/presentation_handlers.h"

#include <mutex>

#include "src/common/console.h"
#include "src/manager/agent_table.h"
#include "src/manager/senders.h"
#include "src/manager/timers.h"

namespace {

bool isConfirmed(const DecodedPrst& prst) {
  return prst.apdu.message.present == DataApdu_message::PR_roiv_cmip_confirmed_event_report;
}

// Wakes whoever waits on the pair for an answer.
void wake(WaitPair& pair) {
  {
    std::lock_guard<std::mutex> lock(pair.mutex);
    ++pair.signals;
  }
  pair.condition.notify_all();
}

}  // namespace

int32_t handleGetResult(int32_t index, const GetResultSimple& result) {
  if (result.obj_handle == 0) {
    consoleOut("\n Received MDS Attributes\n");
    stopTimer(index, TO_GET_MDS);
    // Identity and services are taken from the attributes once their parsers are in place.
    return 0;
  }
  consoleOut("\n Received PMstore Attributes\n");
  stopTimer(index, TO_GET_PM_STORE);
  if (!findPmStore(index, result.obj_handle)) {
    consoleErr("\n Service Info entry for the Object Handle %lld NOT found\n",
               static_cast<long long>(result.obj_handle));
    return -1;
  }
  return result.attribute_list.count > 0 ? 0 : -1;
}

int32_t handleScanReport(int32_t index, const DecodedPrst& report) {
  // The confirmation goes out before the report is decoded.
  if (isConfirmed(report)) sendScanReportResponse(index, report);
  return 0;
}

int32_t handleSegmentData(int32_t index, const DecodedPrst& event) {
  stopTimer(index, TO_SEGMENT_TRANSFER);
  if (isConfirmed(event)) sendSegDataResponse(index, event);
  return 0;
}

int32_t handleSegmentInfo(int32_t index, const DecodedPrst& result) {
  stopTimer(index, TO_GET_SEGMENT_INFO);
  const int32_t handle = result.apdu.message.choice.rors_cmip_confirmed_action.obj_handle;
  const std::shared_ptr<PmStoreServiceInfo> pmStore = findPmStore(index, handle);
  if (!pmStore) {
    // Nothing to fill and nobody waiting: a PM-store the agent never configured.
    consoleErr("\nGET SEGMENT INFO result for unknown PM-store object handle %d\n", handle);
    return -1;
  }
  wake(pmStore->xferWait);
  wake(pmStore->segInfoWait);
  return 0;
}
