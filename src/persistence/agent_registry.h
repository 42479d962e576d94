// The registry of every agent that has associated (Agent_Info) and the cached agent list that
// answers the ls command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/model/agent_slot.h"

// Rebuilds the cached ls_result document from Agent_Info. 0; -8 when the table cannot be read;
// -4 when the document cannot be built (the previous text is kept).
int32_t UpdateLsString();

// A copy of the cached ls_result text; empty before the first build.
std::optional<std::string> GetLsString();

// Forgets the cached text (a new database was opened).
void clearLsString();

// Finds or creates the agent's row, creates its measurement table, stores the measurement sets
// held back until now and rebuilds the agent list. 0; -9, -8 or -4 on failure.
int32_t RegisterAgent(AgentSlot& slot, int32_t agentIndex);

// Marks the row inactive with the time of disassociation, once the reports queued before are
// written; -1 matches no row. 0; -8; -4. Never called while holding lockDatabase().
int32_t UpdateAgentDisassociated(int64_t serialNum);

// Deletes the row (the agent's measurement table stays). Failures are printed.
void RemoveAgent(int64_t serialNum);

// The measurement table name recorded for the row. 0, or -1.
int32_t GetMeasurementTableName(int64_t serialNum, std::string& name);

// The row whose measurement table is `name`: 1 with *serialNum set; 0 when there is none;
// -9 on error; -11 for a null name.
int32_t FindAgentByTable(const char* name, int64_t* serialNum);

// "Measurements_<device specialization symbol>_<OUI>_<DID>".
std::string measurementTableName(const MdsInfo& mds);
