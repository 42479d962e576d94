/*
 * Deletes a measurement set with all it owns; null is allowed.
 */
#include "src/model/measurements.h"

void freeMeasurementSet(MeasurementSet* set) { delete set; }
