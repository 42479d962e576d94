#include "src/persistence/measurement_report.h"

#include <optional>

#include "src/common/result_codes.h"
#include "src/documents/element_names.h"
#include "src/documents/text_document.h"
#include "src/interpretation/nomenclature.h"
#include "src/interpretation/values.h"

namespace {

// The time text of an observation: its first absolute time, else the current local time.
// The current time is read once per report (`now` holds it once read): a segment's thousands of
// entries without a time would otherwise read and format the clock for each.
std::string timeTextOf(const MetricObservation& observation, std::optional<std::string>& now) {
  for (const ObservedItem& item : observation.items) {
    if (item.kind == ITEM_ABSOLUTE_TIME) return formatAbsoluteTime(item.absoluteTime);
  }
  if (!now) now = formatCurrentTime();
  return *now;
}

void addMeasurement(TextDocument& report, int32_t personId, const MeasurementAttributes& metric,
                    const NumericValue& value, const std::string& time) {
  report.open(ELEMENT_MEASUREMENT);
  const std::string valueText =
      value.specialValue == 0 ? formatValue(value.value) : specialValueText(value.specialValue);
  report.textElement(ELEMENT_PATIENT_ID, formatInteger(personId).c_str());
  report.textElement(ELEMENT_MEASUREMENT_TYPE, getMdcSymbol(metric.type->code));
  if (value.physioId != 0) {
    report.textElement(ELEMENT_MEASUREMENT_PHYSIO_TYPE, getMdcSymbol(static_cast<uint32_t>(value.physioId)));
  }
  report.textElement(ELEMENT_MEASUREMENT_UNIT, getUnitText(static_cast<uint32_t>(metric.unitCode)));
  report.textElement(ELEMENT_MEASUREMENT_VALUE, valueText.c_str());
  report.textElement(ELEMENT_PRECISION, formatInteger(value.precision).c_str());
  report.textElement(ELEMENT_TIMESTAMP, time.c_str());
  report.close(ELEMENT_MEASUREMENT);
}

}  // namespace

int32_t RenderMeasurementReport(const MeasurementSet& set, std::string& text, size_t& serialAt) {
  // Written as text, not through a document tree: this runs for every received scan report.
  TextDocument document(ELEMENT_MEASUREMENT_REPORT);
  document.open(ELEMENT_SERIAL_NUM);
  serialAt = document.length();
  document.close(ELEMENT_SERIAL_NUM);
  document.textElement(ELEMENT_SCAN_REPORT_NUM, formatInteger(set.scanReportNo).c_str());
  std::optional<std::string> now;
  for (const PersonMeasurements& person : set.persons) {
    for (const MetricObservation& observation : person.observations) {
      if (observation.metric == nullptr || !observation.metric->type) continue;
      const std::string time = timeTextOf(observation, now);
      for (const ObservedItem& item : observation.items) {
        if (item.kind != ITEM_NUMERIC) continue;
        for (const NumericValue& value : item.values) {
          addMeasurement(document, person.personId, *observation.metric, value, time);
        }
      }
    }
  }
  std::optional<std::string> serialised = document.finish();
  if (!serialised) return RESULT_NOT_BUILT;
  text = std::move(*serialised);
  return 0;
}

int32_t BuildMeasurementReport(const MeasurementSet& set, int64_t serial, std::string& text) {
  size_t serialAt = 0;
  if (RenderMeasurementReport(set, text, serialAt) != 0) return RESULT_NOT_BUILT;
  text.insert(serialAt, formatInteger(static_cast<int32_t>(serial)));
  return 0;
}
