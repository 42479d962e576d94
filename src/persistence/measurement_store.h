// The measurement store: every measurement set becomes one Measurement_Report document in the
// agent's measurement table, and the cat command reads them back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "src/model/agent_slot.h"
#include "src/model/measurements.h"

// Sets held back for one agent before it is registered; later ones are dropped with a message.
inline constexpr size_t MAX_HELD_BACK_SETS = MAX_PENDING_MEASUREMENTS;

// Stores the set in the agent's table, or holds it back while the agent is not registered.
// Takes the set over. 0 when stored or held back; -1 on failure; -11 for a null set. Returns once
// the report is in the database, or, after startBackgroundMeasurementWrites, once it is queued
// for the writer (which prints a failure); never called while holding lockDatabase().
int32_t StoreMeasurements(MeasurementSetPtr set, AgentSlot& slot);

// From now on StoreMeasurements hands reports to the writer and goes on without waiting, so an
// agent's next report is read while its last one is written. For the manager program.
void startBackgroundMeasurementWrites();

// The serialised Measurement_Report of a set expected to get row `serial`; -4 on failure.
int32_t BuildMeasurementReport(const MeasurementSet& set, int64_t serial, std::string& text);

// The same document without its SerialNum's digits, which go at `serialAt`; -4 on failure.
int32_t RenderMeasurementReport(const MeasurementSet& set, std::string& text, size_t& serialAt);

// Appends a report to the table, creating it when needed. 0; -8; -9.
int32_t InsertMeasurementReport(const std::string& text, const std::string& table);

// The largest serialNum of the table; 0 when it has no rows; -1 on failure.
int64_t GetMaxSerial(const std::string& table);

// Hands the `count` most recent reports (all for 0 or less), oldest first, to `consume`; a
// non-zero answer stops the reading. 0, or -1.
int32_t ReadMeasurementReports(const std::string& table, int32_t count,
                               const std::function<int32_t(const std::string&)>& consume);

// The serialised cat_result of the agent with database index `index`, after the reports still
// queued are written; -4 or -3 on failure. Never called while holding lockDatabase().
int32_t BuildCatResult(int64_t index, int32_t count, std::string& text);

// Creates the measurement table when it does not exist; the SQLite result code.
int createMeasurementTable(const std::string& table);
