// Everything the manager knows about one agent: one entry of the agent table.
//
// Fields that several threads read and write without a lock (flags, state, invoke-id, the
// row key) are atomics. The service arrays are guarded by servicesMutex, since command
// threads read them while the connection thread may rebuild them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "src/model/configuration.h"
#include "src/model/mds_info.h"
#include "src/model/measurements.h"
#include "src/model/services.h"

struct ConnectionInfo;  // the transport's connection record
using ConnectionHandle = std::shared_ptr<ConnectionInfo>;

inline constexpr int32_t AGENT_TABLE_SIZE = 128;
inline constexpr int32_t MAX_PENDING_MEASUREMENTS = 100;
inline constexpr int32_t CONFIG_REPORT_CAPACITY = 65536;

enum AgentState : int32_t {
  STATE_IDLE = 0,
  STATE_UNASSOCIATED = 1,
  STATE_CONFIG_WAITING = 2,
  STATE_CONFIG_CHECKING = 3,
  STATE_OPERATING = 4,
};

// The kinds of confirmed request, each with its own wait object in the slot.
enum TimeoutKind : int32_t {
  TO_CONFIG = 0,
  TO_RELEASE = 1,
  TO_SET_TIME = 2,
  TO_CLEAR_SEGMENTS = 3,
  TO_GET_SEGMENT_INFO = 4,
  TO_SEGMENT_TRANSFER = 5,
  TO_UNUSED = 6,
  TO_SET_SCANNER = 7,
  TO_GET_MDS = 8,
  TO_GET_PM_STORE = 9,
  TIMEOUT_KIND_COUNT = 10,
};

// The tickets of one kind of confirmed request: a timer at its deadline acts only when no stop
// came since its start. Each start takes a ticket and each stop ends every ticket issued so far,
// so a stop that comes before the timer is even queued still ends it.
struct TimeoutVariable {
  std::mutex mutex;
  uint64_t ticketsIssued = 0;   // guarded by mutex
  uint64_t ticketsStopped = 0;  // guarded by mutex
};

// The confirmation of a report whose sets are held back: it goes to the agent once its own sets,
// the last `setCount` of the first `setsBefore` held-back sets, are stored.
struct HeldBackConfirmation {
  size_t setsBefore = 0;
  size_t setCount = 0;
  std::vector<uint8_t> apdu;  // the encoded confirmation
  bool segmentData = false;   // a segment data event's confirmation, else a scan report's
};

struct AgentSlot {
  // Releases the held-back sets; their reports stay unconfirmed.
  void dropPendingMeasurements() {
    std::vector<MeasurementSetPtr> dropped;
    std::vector<HeldBackConfirmation> unconfirmed;
    {
      std::lock_guard<std::mutex> lock(pendingMutex);
      dropped.swap(pendingMeasurements);
      unconfirmed.swap(heldBackConfirmations);
    }
  }

  int32_t index = -1;                      // Agent Index in the agent table; -1 for a slot outside it
  std::atomic<int64_t> serialNum{0};       // Agent_Info row key; -1 while the agent has none
  std::atomic<ConnectionHandle> connection;  // null when there is no connection
  MdsInfo mds;
  std::atomic<uint8_t> associated{0};
  std::atomic<uint8_t> connected{0};
  std::atomic<uint16_t> invokeId{0};
  std::atomic<int32_t> state{STATE_IDLE};
  std::atomic<uint64_t> associationGeneration{0};  // bumped by every accepted association
  std::array<TimeoutVariable, TIMEOUT_KIND_COUNT> timeouts;
  std::atomic<uint8_t> registered{0};
  // Sets held back until the agent is registered. The connection thread adds and stores them;
  // an abort sent by a timer thread releases them, hence the lock.
  std::mutex pendingMutex;
  std::vector<MeasurementSetPtr> pendingMeasurements;  // guarded by pendingMutex
  std::vector<HeldBackConfirmation> heldBackConfirmations;  // guarded by pendingMutex

  std::mutex servicesMutex;  // guards scanners and pmStores
  std::vector<ScannerServiceInfo> scanners;
  std::vector<std::shared_ptr<PmStoreServiceInfo>> pmStores;  // shared with waiting commands

  std::vector<ConfigObjectEntry> configObjects;
  std::vector<uint8_t> configReport;  // the encoded ConfigReport of the last configuration
};
