// The agent's configuration from its configuration report: one ConfigObjectEntry per object
// (class, handle, what its measurements need, its attribute value map), and the change
// orders that scan reports apply to an entry while the agent is operating.
//
// Results: 0 on success; -3 a value that does not decode, -5 a configuration that cannot be
// taken, -7 memory exhausted. Messages go to standard error unless noted. Every decoded
// value is released before the call returns.
#pragma once

#include <cstdint>
#include <vector>

#include "src/codec/types/catalogue.h"
#include "src/codec/types/nomenclature_codes.h"
#include "src/common/result_codes.h"
#include "src/model/configuration.h"

// Decodes an encoded ConfigReport and replaces `configObjects` with one entry per object, in
// report order. PM-store objects get only their class and handle; every other object must
// carry an attribute value map. -3 when the report does not decode (`configObjects` is then
// left as it was); -5 when an object's attributes or map cannot be taken (the entries built
// so far stay in `configObjects`); -7 when the entries cannot be allocated (`configObjects`
// is then empty).
int32_t parseConfigReport(const uint8_t* report, int32_t length,
                          std::vector<ConfigObjectEntry>& configObjects);

// Applies every attribute of the object's attribute list to `attributes`, in order; returns
// the first non-zero result of getMeasurementAttributes.
int32_t parseMeasurementAttributes(const ConfigObject& object, MeasurementAttributes& attributes);

// Applies one attribute (its id and its encoded value): type, physiological id(s), unit code
// or supplemental types. Other ids are ignored (0). -3 when the value does not decode (the
// attributes are then unchanged), -7 on memory exhaustion.
int32_t getMeasurementAttributes(MeasurementAttributes& attributes, int32_t attributeId,
                                 const uint8_t* value, int32_t length);

// Takes the object's attribute value map from the first of its attributes that holds one:
// MDC_ATTR_ATTRIBUTE_VAL_MAP (metric objects, MAP_BY_ATTRIBUTE) or
// MDC_ATTR_SCAN_HANDLE_ATTR_VAL_MAP (scanners, MAP_BY_HANDLE). -3 when it does not decode,
// -5 when the object has neither, -7 on memory exhaustion.
int32_t getAttrValMap(const ConfigObject& object, ConfigObjectEntry& entry);

// Applies an attribute that a scan report carried for the entry's object although its map
// does not list it. A new MDC_ATTR_ATTRIBUTE_VAL_MAP replaces the entry's attribute map;
// a new MDC_ATTR_ID_PHYSIO_LIST also rescales the length of the compound value in the map;
// everything else goes through getMeasurementAttributes (failure: -5).
int32_t processChangeOrder(ConfigObjectEntry& entry, int32_t attributeId, const uint8_t* value,
                           int32_t length);

// The first entry whose handle is `objHandle`, or null (callers report RESULT_UNKNOWN_HANDLE).
ConfigObjectEntry* findConfigObject(std::vector<ConfigObjectEntry>& configObjects,
                                    int32_t objHandle);

// Logs each supplemental type with the symbols of its partition and code, on standard output.
void printSupplementalTypes(const MeasurementAttributes& attributes);
