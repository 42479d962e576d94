// Scan reports and segment data events decoded against the agent's configuration into a
// MeasurementSet: which metric each observation belongs to, its type, unit and
// physiological ids, and for fixed-format, grouped and segment data where each attribute
// begins, all come from the configuration; the report itself carries only values.
//
// Every decoder takes an empty set, fills it and logs each observation on standard output;
// error messages go to standard error. Results: 0; -5 a report that does not fit the
// configuration or a value that fails; -7 memory exhausted. A failed decoder leaves the set
// partly filled; the caller releases it.
//
// An observation of a handle the configuration does not declare (in the variable format: nor a
// PM-store) is skipped in the variable and fixed formats, logged on standard error with the
// slot's Agent Index, and stays empty (no metric, no items); the report's other observations
// are decoded as usual. Only when every observation of a report was skipped does it fail: -20
// in the variable format, -5 in the fixed format.
//
// Counts that size allocations are never taken from the wire unchecked: lists are counted
// after decoding, maps come from the configuration, and the entry count of a segment data
// event must fit the event's bytes.
//
// The variable-format and segment-data decoders take the slot's servicesMutex while they
// read PM-store records, so callers must not hold it.
#pragma once

#include <cstdint>

#include "src/codec/types/catalogue.h"
#include "src/model/agent_slot.h"
#include "src/model/measurements.h"
#include "src/model/services.h"

// One attribute of an observation: its id and the bytes of its encoded value, either carried
// as such (variable format) or cut out of the observation's data by the attribute value map.
struct ObservedAttribute {
  int32_t attributeId = 0;
  const uint8_t* value = nullptr;
  int32_t length = 0;
};

// Variable format: every ObservationScan carries its attributes. An attribute that the
// object's map lists with the same length is decoded; any other is applied to the object as
// a change order. An observation addressed to a PM-store changes that PM-store's record and
// stays empty.
int32_t getMeasurementsVarScanRprt(MeasurementSet& set, const ScanReportInfoVar& report,
                                   AgentSlot& slot);
int32_t getMeasurementsMPVarScanRprt(MeasurementSet& set, const ScanReportInfoMPVar& report,
                                     AgentSlot& slot);

// Fixed format: obs-val-data holds the object's attributes in map order, each of the map's
// length; bytes beyond the map are ignored. An object with a handle map fails the report.
int32_t getMeasurementsFixScanRprt(MeasurementSet& set, const ScanReportInfoFixed& report,
                                   AgentSlot& slot);
int32_t getMeasurementsMPFixScanRprt(MeasurementSet& set, const ScanReportInfoMPFixed& report,
                                     AgentSlot& slot);

// One ObservationScanGrouped of a grouped report sent by `objHandle`: a scanner's group holds
// the objects of its handle map in order; the MDS's group (handle 0) holds every object with
// an attribute map, in configuration order. A handle other than 0 that is not a scanner fails.
int32_t getMeasurementsGrpScanRprt(MeasurementSet& set, int32_t dataReqId, int32_t scanReportNo,
                                   int32_t objHandle, const OctetStringValue& group,
                                   AgentSlot& slot);

// The entries of a PM-segment, laid out by the segment's entry map (the SegmentRecord of the
// slot's PM-stores with the event's instance number): one person per entry. When the entry
// header carries an absolute time, each observation without an absolute time of its own gets
// the entry's as an ITEM_ABSOLUTE_TIME item after its map's items. Takes the slot's
// servicesMutex while it reads the segment record.
int32_t getMeasurementsSegDataScanRprt(MeasurementSet& set, const SegmentDataEvent& event,
                                       AgentSlot& slot);

// Fills item `itemIndex` of `observation` from one attribute. `metric` is the configuration
// the observation refers to: compound values take their physiological ids from it, and a
// NuObsValue or unit-code attribute writes its unit code into it (null: nothing is written).
// 0; -3 a value that does not decode or has a size it cannot take, or an item index outside
// the observation's items; -7 memory exhausted.
int32_t parseMeasurement(int32_t itemIndex, const ObservedAttribute& attribute,
                         MetricObservation& observation, MeasurementAttributes* metric);

// Applies the attributes of a variable-format observation addressed to a PM-store: usage
// count, number of segments, operational state; any other is logged as illegal and skipped.
// -3 when a value does not decode (the attributes after it are not applied). The caller
// holds the slot's servicesMutex.
int32_t applyPmStoreChangeOrder(const ObservationScan& observation, PmStoreServiceInfo& pmStore);

// Logs the items of one observation on standard output, as one message.
void printObservation(const MetricObservation& observation);
