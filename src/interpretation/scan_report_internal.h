// What the scan-report sources share: the attribute ids they decode and the measurement-type
// log. Not for use outside src/interpretation.
#pragma once

#include <cstdint>

#include "src/model/configuration.h"

namespace scan_attr {
inline constexpr int32_t NU_CMPD_VAL_OBS = 2379;
inline constexpr int32_t METRIC_STORE_USAGE_CNT = 2372;
inline constexpr int32_t NU_VAL_OBS = 2384;
inline constexpr int32_t NUM_SEG = 2385;
inline constexpr int32_t OP_STAT = 2387;
inline constexpr int32_t TIME_STAMP_ABS = 2448;
inline constexpr int32_t UNIT_CODE = 2454;
inline constexpr int32_t ENUM_OBS_VAL_SIMP_OID = 2633;
inline constexpr int32_t NU_VAL_OBS_BASIC = 2636;
inline constexpr int32_t NU_VAL_OBS_SIMP = 2646;
inline constexpr int32_t TIME_PD_MSMT_ACTIVE = 2649;
inline constexpr int32_t ENUM_OBS_VAL_SIMP_BIT_STR = 2661;
inline constexpr int32_t ENUM_OBS_VAL_BASIC_BIT_STR = 2662;
inline constexpr int32_t NU_CMPD_VAL_OBS_SIMP = 2676;
inline constexpr int32_t NU_CMPD_VAL_OBS_BASIC = 2677;
}  // namespace scan_attr

// Logs the type of the object an observation belongs to (partition and code with their
// symbols and description; the unit line when `withUnit`), then its supplemental types. An
// object without a type shows "none" in place of partition and code.
void printMeasurementType(const MeasurementAttributes* metric, bool withUnit);
