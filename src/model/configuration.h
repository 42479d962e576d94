// The agent's configuration as parsed from its configuration report: one entry per object,
// with what measurements of the object need and the object's attribute value map.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "src/codec/types/nomenclature_codes.h"
// A nomenclature TYPE: partition and term code.
struct TypeValue {
  uint16_t partition = 0;
  uint16_t code = 0;
};

// Where a fixed-format observation carries an attribute, and how many bytes its value takes.
struct AttrValMapItem {
  int32_t attributeId = 0;
  int32_t attributeLength = 0;
};

// For a scanner: the map of one object whose values a grouped observation carries.
struct HandleAttrValMapItem {
  int32_t objHandle = 0;
  std::vector<AttrValMapItem> map;
};

struct MeasurementAttributes {
  std::unique_ptr<TypeValue> type;  // null until given
  std::vector<TypeValue> supplementalTypes;
  std::vector<int32_t> physioIds;
  int32_t unitCode = 0;
};

enum MapKind : uint8_t { MAP_BY_ATTRIBUTE = 0, MAP_BY_HANDLE = 1 };

struct ConfigObjectEntry {
  int32_t objClass = 0;
  int32_t objHandle = 0;
  MeasurementAttributes attributes;
  MapKind mapKind = MAP_BY_ATTRIBUTE;
  std::vector<AttrValMapItem> attributeMap;      // MAP_BY_ATTRIBUTE
  std::vector<HandleAttrValMapItem> handleMap;   // MAP_BY_HANDLE
};
