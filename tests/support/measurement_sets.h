// Measurement sets of one body-mass metric, and the Measurement_Report documents stored for them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "src/model/measurements.h"

// A metric of the configuration: body mass in kg.
inline MeasurementAttributes bodyMass() {
  MeasurementAttributes metric;
  // The type and unit codes set here go with the literal MDC_MASS_BODY_ACTUAL and kg in
  // measurement(), so change both together.
  metric.type = std::make_unique<TypeValue>(TypeValue{2, 57664});
  metric.unitCode = 1731;
  return metric;
}

// All the values go into one item, in the order given.
inline ObservedItem numericItem(std::vector<NumericValue> values) {
  ObservedItem item;
  item.kind = ITEM_NUMERIC;
  item.values = std::move(values);
  return item;
}

inline ObservedItem timeItem() {
  ObservedItem item;
  item.kind = ITEM_ABSOLUTE_TIME;
  // One byte per two decimal digits, century first: 0x20 0x10 is 2010, then month 03, day 21 and
  // 14:05:09.00, the default time in measurement().
  item.absoluteTime = {0x20, 0x10, 0x03, 0x21, 0x14, 0x05, 0x09, 0x00};
  return item;
}

// The set keeps a pointer to `metric`, not a copy, so the metric must outlive the set. The default
// person 0xFFFF is the patient 65535 of measurement(), and report number 7 is the one report()
// writes.
inline MeasurementSetPtr setOf(const MeasurementAttributes& metric, std::vector<ObservedItem> items, int32_t personId = 0xFFFF) {
  auto set = std::make_unique<MeasurementSet>();
  set->scanReportNo = 7;
  PersonMeasurements person;
  person.personId = personId;
  MetricObservation observation;
  observation.metric = &metric;
  observation.items = std::move(items);
  person.observations.push_back(std::move(observation));
  set->persons.push_back(std::move(person));
  return set;
}

// A null `physio` leaves its element out altogether. Arguments are inserted without XML escaping.
inline std::string measurement(const char* value, const char* precision, const char* physio = nullptr,
                        const char* time = "14:05:09.00 03/21/2010", const char* patient = "65535") {
  std::string text = std::string("<Measurement><Patient_ID>") + patient +
                     "</Patient_ID><Measurement_Type>MDC_MASS_BODY_ACTUAL</Measurement_Type>";
  if (physio != nullptr) text += std::string("<Measurement_Physio_Type>") + physio + "</Measurement_Physio_Type>";
  return text + "<Measurement_Unit>kg</Measurement_Unit><Measurement_Value>" + value +
         "</Measurement_Value><Precision>" + precision + "</Precision><Timestamp>" + time + "</Timestamp></Measurement>";
}

inline std::string report(const std::string& measurements, const char* serial = "1") {
  return std::string("<?xml version=\"1.0\"?>\n<Measurement_Report><serial_num>") + serial +
         "</serial_num><Scan_report_num>7</Scan_report_num>" + measurements + "</Measurement_Report>\n";
}

// A stored report of more than 20,000 characters (many measurements of 10.00), longer than any
// buffer a reader might cut it at.
inline std::string longReport() {
  // The size is tested before each append, so the measurements alone reach 20,000 characters
  // before report() wraps them.
  std::string measurements;
  while (measurements.size() < 20000) measurements += measurement("10.00", "2");
  return report(measurements);
}
