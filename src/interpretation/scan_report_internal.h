// What the scan-report sources share: the measurement-type log. Not for use outside
// src/interpretation.
#pragma once

#include <cstdint>

#include "src/codec/types/nomenclature_codes.h"
#include "src/model/configuration.h"

// Logs the type of the object an observation belongs to (partition and code with their
// symbols and description; the unit line when `withUnit`), then its supplemental types. An
// object without a type shows "none" in place of partition and code.
void printMeasurementType(const MeasurementAttributes* metric, bool withUnit);
