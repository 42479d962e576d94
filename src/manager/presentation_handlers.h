// Handling of the presentation APDUs that carry an agent's data: GET results, scan reports,
// segment data and segment information. The state machine has checked the slot's state.
#pragma once

#include <cstdint>

#include "src/apdu/apdu_records.h"

int32_t handleGetResult(int32_t index, const GetResultSimple& result);
int32_t handleScanReport(int32_t index, const DecodedPrst& report);
int32_t handleSegmentData(int32_t index, const DecodedPrst& event);
int32_t handleSegmentInfo(int32_t index, const DecodedPrst& result);
