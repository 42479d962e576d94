// The registry of every agent that has associated (Agent_Info).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/model/agent_slot.h"
#include "src/persistence/table_rows.h"

// Finds or creates the agent's row and creates its measurement table; sets the slot's serialNum
// and marks it registered. 0; -9 or -8 on failure.
int32_t RegisterAgent(AgentSlot& slot, int32_t agentIndex);

// Marks the row inactive with the time of disassociation, once the reports queued before are
// written; -1 matches no row. 0, or -8. Never called while holding lockDatabase().
int32_t UpdateAgentDisassociated(int64_t serialNum);

// At start-up, when no agent can be associated yet: marks every active row inactive. A row's
// time of disassociation stays when it has one; a row without one (0: the agent was associated
// when the last manager ended) gets `startupTime`, the first moment the association is known to
// be over. Rows already inactive are left as they are. The rows changed, or -8.
int32_t MarkAllAgentsInactive(int64_t startupTime);

// Deletes the row (the agent's measurement table stays). Failures are printed.
void RemoveAgent(int64_t serialNum);

// The measurement table name recorded for the row. 0, or -1.
int32_t GetMeasurementTableName(int64_t serialNum, std::string& name);

// The row whose measurement table is `name`: 1 with *serialNum set; 0 when there is none;
// -9 on error; -11 for a null name.
int32_t FindAgentByTable(const char* name, int64_t* serialNum);

// Every row as serialNum, devSpec, manufacturer, model, active: what the agent list shows.
// 0, or -8 (printed).
int32_t ReadAgentList(std::vector<TextRow>& rows);

// Where the agent list stands: the database connection it is read from and the changes to it
// on that connection (registrations, disassociations, removals). A copy of the list read at one
// version is current for as long as the version stays.
struct AgentListVersion {
  uint64_t database = 0;
  uint64_t changes = 0;
  bool operator==(const AgentListVersion&) const = default;
};
AgentListVersion agentListVersion();
