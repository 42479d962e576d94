/*
 * Routes each measurement set either to the agent's table or, before registration, to a bounded
 * queue in its slot, which successful registration empties into the table.
 */
#include "src/manager/held_back_sets.h"

#include <mutex>
#include <vector>

#include "src/common/console.h"
#include "src/persistence/agent_registry.h"
#include "src/persistence/measurement_store.h"
#include "src/persistence/measurement_table.h"

int32_t storeAgentMeasurements(MeasurementSetPtr set, AgentSlot& slot) {
  if (!set) {
    consoleErr("\nParameter at FILE: %s :: Line: %d cannot be NULL\n", __FILE__, __LINE__);
    return -11;
  }
  if (slot.registered == 0) {
    std::lock_guard<std::mutex> lock(slot.pendingMutex);
    // At the limit the new set is dropped and the older ones are kept.
    if (slot.pendingMeasurements.size() >= MAX_HELD_BACK_SETS) {
      consoleErr("\nMeasurements held back for this agent exceed %d sets: dropping the set %p\n",
                 static_cast<int>(MAX_HELD_BACK_SETS), static_cast<void*>(set.get()));
      return -1;
    }
    consoleErr("\nMeasurements table not yet ready. Deferring insertion until measurements table is ready: %p",
               static_cast<void*>(set.get()));
    slot.pendingMeasurements.push_back(std::move(set));
    return 0;
  }
  return StoreMeasurements(measurementTableName(slot.mds), *set);
}

int32_t registerAgentAndStoreHeldBack(AgentSlot& slot, int32_t agentIndex) {
  const int32_t registered = RegisterAgent(slot, agentIndex);
  // On failure the queue is untouched, so a later successful registration can still store its
  // sets.
  if (registered != 0) return registered;
  std::vector<MeasurementSetPtr> pending;
  {
    std::lock_guard<std::mutex> lock(slot.pendingMutex);
    // Emptied by a swap so that storing runs without the lock, which storeAgentMeasurements may
    // take itself; holding it there could deadlock.
    pending.swap(slot.pendingMeasurements);
  }
  for (MeasurementSetPtr& set : pending) storeAgentMeasurements(std::move(set), slot);
  return 0;
}
