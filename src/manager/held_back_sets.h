// Measurement sets of an agent that reports before it is registered: the GET of its MDS
// attributes registers it, and until then its sets are held back, to be stored once it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/model/agent_slot.h"
#include "src/model/measurements.h"

// Sets held back for one agent before it is registered; later ones are dropped with a message.
inline constexpr size_t MAX_HELD_BACK_SETS = MAX_PENDING_MEASUREMENTS;

// Stores the set in the agent's measurement table, or holds it back while the agent is not
// registered. Takes the set over. 0 when stored or held back; -1 on failure; -11 for a null set.
int32_t storeAgentMeasurements(MeasurementSetPtr set, AgentSlot& slot);

// Registers the agent (RegisterAgent), then stores the sets held back until now in the order
// they arrived, before any later set. RegisterAgent's result; nothing is stored when it fails.
int32_t registerAgentAndStoreHeldBack(AgentSlot& slot, int32_t agentIndex);
