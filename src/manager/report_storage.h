// Storing an agent's measurement reports. Sets of an agent that reports before it is registered
// (the GET of its MDS attributes registers it) are held back, to be stored once it is. A
// confirmed report is answered only once its sets are committed, so that an agent never deletes a
// reading the database does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/apdu/apdu_decode.h"
#include "src/model/agent_slot.h"
#include "src/model/measurements.h"

// Sets held back for one agent before it is registered; later ones are dropped with a message.
inline constexpr size_t MAX_HELD_BACK_SETS = MAX_PENDING_MEASUREMENTS;

// Stores the set in the agent's measurement table (queued for the writer in the manager
// program), or holds it back while the agent is not registered. Takes the set over; `agentIndex`
// names the agent in failure messages. 0 when stored or held back; -1 on failure; -11 for a
// null set.
int32_t storeAgentMeasurements(MeasurementSetPtr set, AgentSlot& slot, int32_t agentIndex = -1);

// Registers the agent (RegisterAgent), then stores the sets held back until now in the order
// they arrived, before any later set, and sends the confirmations of the reports that are now
// stored. RegisterAgent's result; nothing is stored when it fails.
int32_t registerAgentAndStoreHeldBack(AgentSlot& slot, int32_t agentIndex);

// Stores the sets of one report of agent `index` and answers it as it must be answered:
// - an unconfirmed report: the sets are stored (queued) and nothing is sent;
// - a confirmed report with no set to store (nothing valid in it): confirmed at once, as a report
//   that can never be stored must not be sent again and again;
// - otherwise the confirmation goes out once every set is committed, or, for an agent not yet
//   registered, once its held-back sets are. A set that cannot be stored now (disk full,
//   database locked, I/O error) leaves the report unconfirmed: the agent's own confirmation
//   time-out applies and it keeps the data. That is said on standard error.
// 0 when the report was stored or held back; -1 otherwise.
int32_t storeAndConfirmReport(int32_t index, const DecodedPrst& prst, std::vector<MeasurementSetPtr> sets,
                              bool segmentData);
