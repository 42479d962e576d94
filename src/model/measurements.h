// The measurement record: what one scan report, one group of a grouped report or one segment
// data event yields once decoded against the agent's configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/model/configuration.h"

struct NumericValue {
  int32_t specialValue = 0;  // SpecialValue; 0 for an ordinary number
  int32_t physioId = 0;      // of a compound element; 0 for a single value
  double value = 0.0;        // set only for an ordinary number
  uint16_t precision = 0;    // set only for an ordinary number
};

enum ItemKind : int32_t {
  ITEM_NUMERIC = 0,
  ITEM_ABSOLUTE_TIME = 1,
  ITEM_ACTIVE_PERIOD = 2,
  ITEM_ENUMERATION = 3,
};

// The eight BCD bytes of an absolute time, as received.
struct AbsoluteTimeValue {
  int32_t century = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0,
          sec_fractions = 0;
};

enum EnumKind : int32_t { ENUM_OID = 0, ENUM_BITS_32 = 1, ENUM_BITS_16 = 2, ENUM_TEXT = 3 };

// One decoded attribute place. A new item reads as a numeric item without values, which is
// what an attribute that is not decoded leaves.
struct ObservedItem {
  ItemKind kind = ITEM_NUMERIC;
  std::vector<NumericValue> values;  // ITEM_NUMERIC
  AbsoluteTimeValue absoluteTime;    // ITEM_ABSOLUTE_TIME
  double periodSeconds = 0.0;        // ITEM_ACTIVE_PERIOD
  uint16_t periodPrecision = 0;
  int32_t enumKind = ENUM_OID;       // ITEM_ENUMERATION
  int32_t enumValue = 0;
  std::string enumText;              // ENUM_TEXT
};

struct MetricObservation {
  const MeasurementAttributes* metric = nullptr;  // into the agent's configuration; not owned
  std::vector<ObservedItem> items;
};

struct PersonMeasurements {
  int32_t personId = 0xFFFF;  // 0xFFFF for single-person forms
  std::vector<MetricObservation> observations;
};

struct MeasurementSet {
  int32_t dataReqId = 0;
  int32_t scanReportNo = 0;
  std::vector<PersonMeasurements> persons;
};

using MeasurementSetPtr = std::unique_ptr<MeasurementSet>;
