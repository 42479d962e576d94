// A manager started in this process (as in the command tests) that also knows what the process
// held once it was idle, so a test can check that every connection, thread and timer its agents
// caused has ended again; and the Agent_Info rows read straight from the database file.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>

#include "src/common/console.h"
#include "src/manager/timers.h"
#include "src/persistence/database.h"
#include "support/command_manager_fixture.h"
#include "support/process_resources.h"

class RobustnessTest : public CommandManagerTest {
 protected:
  void SetUp() override {
    setConsoleQuiet(true);  // thousands of APDUs would otherwise be dumped
    // A timer left running after its agent has gone then outlives any wait of the test.
    setTimerDurationOverride(60000);
    CommandManagerTest::SetUp();
    // One answer first, so the command connection's thread is running when the count is taken.
    ASSERT_FALSE(client_->ask("ls").empty());
    // SQLite keeps the descriptor of a closed connection to a file that another connection of
    // the process has locked, and reuses it for the next one: read once, so it is counted.
    rowActive(0);
    idleDescriptors_ = openDescriptorCount();
    idleThreads_ = threadCount();
  }
  void TearDown() override {
    CommandManagerTest::TearDown();
    setTimerDurationOverride(0);
    setConsoleQuiet(false);
  }

  static bool noSlotTaken() {
    for (const AgentSlot& slot : agentTable) {
      if (slot.connected != 0 || slot.associated != 0) return false;
    }
    return true;
  }

  // Every slot is free and the process holds no more descriptors and threads than when idle.
  // Timers that were left running would keep their threads, so this also says none is left.
  ::testing::AssertionResult backToIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (waitFor([&] { return noSlotTaken() && openDescriptorCount() <= idleDescriptors_ && threadCount() <= idleThreads_; },
                timeout)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "slots free: " << noSlotTaken() << ", descriptors "
                                         << openDescriptorCount() << " (idle " << idleDescriptors_ << "), threads "
                                         << threadCount() << " (idle " << idleThreads_ << ")";
  }

  // The slot of the one agent in the given state.
  static std::optional<int32_t> slotInState(int32_t state) {
    for (int32_t index = 0; index < AGENT_TABLE_SIZE; ++index) {
      if (agentTable[index].connected != 0 && agentTable[index].state == state) return index;
    }
    return std::nullopt;
  }

  // The active flag of an Agent_Info row; empty when there is no such row.
  static std::optional<int> rowActive(int64_t serialNum) {
    sqlite3* db = nullptr;
    std::optional<int> active;
    if (sqlite3_open_v2(DATABASE_FILE, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT active FROM Agent_Info WHERE serialNum = ?", -1, &statement, nullptr) ==
          SQLITE_OK) {
        sqlite3_bind_int64(statement, 1, serialNum);
        if (sqlite3_step(statement) == SQLITE_ROW) active = sqlite3_column_int(statement, 0);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return active;
  }

  size_t idleDescriptors_ = 0;
  size_t idleThreads_ = 0;
};
