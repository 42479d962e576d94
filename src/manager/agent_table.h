// The process-wide table of agents. An agent is named everywhere by its Agent Index, the
// position of its slot (0 to 127).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "src/model/agent_slot.h"
#include "src/transport/transport_api.h"

// The table of agents, indexed by Agent Index.
class AgentTable {
 public:
  AgentTable() {
    for (size_t i = 0; i < slots_.size(); ++i) slots_[i].index = static_cast<int32_t>(i);
  }
  AgentSlot& operator[](int32_t index) { return slots_[static_cast<size_t>(index)]; }
  const AgentSlot& operator[](int32_t index) const { return slots_[static_cast<size_t>(index)]; }
  AgentSlot& operator[](size_t index) { return slots_[index]; }
  AgentSlot* begin() { return slots_.data(); }
  AgentSlot* end() { return slots_.data() + slots_.size(); }

 private:
  std::array<AgentSlot, AGENT_TABLE_SIZE> slots_;
};

// Lives for the whole process and is never destroyed: connection threads may still be ending
// while the process exits.
extern AgentTable& agentTable;

inline bool isAgentIndex(int32_t index) { return index >= 0 && index < AGENT_TABLE_SIZE; }

// Returns every slot to its start-up state and the allocation cursor to 0.
void clearAgentTable();

// Takes a free slot (neither associated nor connected) for `connection`, marking it connected.
// The search and the taking are one step. The Agent Index, or -1 when no slot is free.
int32_t allocateAgentSlot(const ConnectionHandle& connection);

// Where the next slot search starts (exposed for tests of the allocation order).
int32_t allocationCursor();
void setAllocationCursor(int32_t cursor);

// Ends the association data of the slot.
void freeAgentInfo(int32_t index);

int64_t getAgentSerialNum(int32_t index);
int32_t getAgentState(int32_t index);
uint8_t getAssociated(int32_t index);
void setAssociated(int32_t index, uint8_t value);

// Copies of the slot's service records, taken under the slot's services lock.
std::vector<ScannerServiceInfo> getScannerList(int32_t index);
std::vector<std::shared_ptr<PmStoreServiceInfo>> getPmStoreList(int32_t index);
std::optional<ScannerServiceInfo> findScanner(int32_t index, int32_t objHandle);
std::shared_ptr<PmStoreServiceInfo> findPmStore(int32_t index, int32_t objHandle);
bool anyScannerEnabled(int32_t index);

// USB PHDC options of an agent numbered 1 to 128 (Agent Index plus one); 0, or -1.
int32_t setMdmpFeature(int32_t agentNumber, int32_t direction);
int32_t requestDataStatus(int32_t agentNumber);
