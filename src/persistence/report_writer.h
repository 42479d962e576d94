// Writing measurement reports of many agents in shared transactions (group commit): a report
// that arrives while another thread writes waits for the next batch, which holds every report
// that arrived meanwhile. Each batch costs one commit instead of one per report, and every
// caller still returns only once its own report is in the database, with its own result.
#pragma once

#include <cstdint>
#include <string>

#include "src/model/measurements.h"

// The result of a report whose document could not be built.
inline constexpr int32_t REPORT_NOT_RENDERED = -4;

// Renders `set` as the next Measurement_Report of `table` (its SerialNum one above the table's
// largest) and appends it, creating the table when needed. 0; REPORT_NOT_RENDERED; -8 when the
// table cannot be created; -9 when the row cannot be written. The document's text goes to
// `text` once it is built.
int32_t writeMeasurementReport(const MeasurementSet& set, const std::string& table, std::string& text);
