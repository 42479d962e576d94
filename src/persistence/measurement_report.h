// A measurement set as the Measurement_Report document that is stored for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "src/model/measurements.h"

// The serialised Measurement_Report of a set expected to get row `serial`; -4 on failure.
int32_t BuildMeasurementReport(const MeasurementSet& set, int64_t serial, std::string& text);

// The same document without its SerialNum's digits, which go at `serialAt`; -4 on failure.
int32_t RenderMeasurementReport(const MeasurementSet& set, std::string& text, size_t& serialAt);
