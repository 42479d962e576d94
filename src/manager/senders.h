// Every APDU the manager sends to an agent apart from the association response: the answers of
// the state machine and the requests the manager starts itself or for the command interface.
// Each builds its APDU, sends it on the agent's connection, logs it and starts the timer of a
// confirmed request (armed before the send, so that a prompt answer always stops it). Sending
// a built APDU and the abort are in apdu_output.h, which the timers use too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "src/apdu/apdu_build.h"
#include "src/manager/apdu_output.h"
#include "src/model/agent_slot.h"
#include "src/transport/transport_api.h"

// ---- Answers ----------------------------------------------------------------------------------

// Release response; ends the association once sent. 0, or -1.
int32_t sendRlre(int32_t index, int32_t reason);

// Error response with the given invoke-id, to the agent of slot `agentIndex` when given (for the
// log). 0; -11 null connection; -6 otherwise.
int32_t sendRoer(int32_t invokeId, const ConnectionHandle& connection, int32_t errorValue, int32_t agentIndex = -1);

// Result of a configuration report; result 0 moves the slot to STATE_OPERATING. 0, or -1.
int32_t sendConfigResponse(int32_t configResult, const DecodedPrst& report, int32_t index);

// Confirmations of a scan report and of a segment data event. 0, or -1.
int32_t sendScanReportResponse(int32_t index, const DecodedPrst& report);
int32_t sendSegDataResponse(int32_t index, const DecodedPrst& event);

// The same confirmations built without sending them, so that they can go out once the report is
// stored: the encoded APDU, or empty after the "Cannot generate" message.
std::vector<uint8_t> buildReportConfirmation(const DecodedPrst& prst, bool segmentData);

// Sends a confirmation built by buildReportConfirmation, with the log lines of the one sent at
// once. 0, or -1.
int32_t sendReportConfirmation(int32_t index, const std::vector<uint8_t>& apdu, bool segmentData);

// ---- Requests -----------------------------------------------------------------------------------

// Release request; the slot is releasing (associated 0) until the response. 0; -6; -22.
int32_t sendRlrq(int32_t index, int32_t reason);

// GET of the MDS attributes, or of a PM-store's. 0; -6 cannot build; -1 cannot send.
int32_t sendGetMds(int32_t index);
int32_t sendGetPmStore(int32_t index, int32_t pmStoreHandle);

// SET of a scanner's operational state (0 disable, 1 enable). 0; -6; -1.
int32_t sendSetScanner(int32_t index, const ScannerServiceInfo& scanner, int32_t newState);

// The Set-Time action with a SetTimeInvoke value. 0, or -6.
int32_t sendSetTime(int32_t index, const SetTimeInvoke& time);

// PM-store segment actions; a null PM-store is refused. 0, or -6.
int32_t sendClearSegments(int32_t index, const std::shared_ptr<PmStoreServiceInfo>& pmStore,
                          const SegmSelection& selection);
int32_t sendGetSegmentInfo(int32_t index, const std::shared_ptr<PmStoreServiceInfo>& pmStore,
                           const SegmSelection& selection);

// Refreshes the PM-store's segment information, waits up to 3 s for it, then triggers the
// transfer of one segment. Blocks the caller meanwhile. 0, or -6.
int32_t sendTrigSegmentXfer(int32_t index, const std::shared_ptr<PmStoreServiceInfo>& pmStore,
                            const TrigSegmDataXferReq& request);
