#include "src/persistence/agent_registry.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/interpretation/nomenclature.h"
#include "src/persistence/agent_directory.h"
#include "src/persistence/measurement_table.h"
#include "src/persistence/report_writer.h"
#include "src/persistence/sqlite_connection.h"

namespace {

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

const char* columnText(sqlite3_stmt* statement, int column) {
  return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
}

void bindText(sqlite3_stmt* statement, int position, const std::string& text) {
  sqlite3_bind_text(statement, position, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Finds or inserts the agent's row and creates its measurement table; the caller holds the
// database inside a transaction. 0, or the negative code RegisterAgent returns.
int32_t registerAgentRow(AgentSlot& slot, int32_t agentIndex);

}  // namespace

AgentListVersion agentListVersion() { return {databaseGeneration(), agentDirectoryChanges()}; }

int32_t ReadAgentList(std::vector<TextRow>& rows) {
  return readTextRows("SELECT serialNum, devSpec, manufacturer, model, active FROM Agent_Info", 5,
                      "Failed to read Agent Info table to fill in LS command result with error ", rows);
}

int32_t FindAgentByTable(const char* name, int64_t* serialNum) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  if (name == nullptr || serialNum == nullptr) {
    consoleErr("\nParameter at FILE: %s :: Line: %d cannot be NULL\n", __FILE__, __LINE__);
    return RESULT_NULL_ARGUMENT;
  }
  const int32_t found = findListedAgent(name, serialNum);
  if (found == 0) consoleErr("\ncols = %d\n", 0);
  return found;
}

int32_t RegisterAgent(AgentSlot& slot, int32_t agentIndex) {
  // Look-up, insert and table creation as one step: agents sharing a System-Id and
  // specialization that register at once share one row. One transaction: a single commit, and
  // no row without its table.
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  sqlite3* connection = databaseConnection();
  if (connection != nullptr && sqlite3_get_autocommit(connection) == 0) {
    return registerAgentRow(slot, agentIndex);  // inside the caller's transaction
  }
  if (executeCached("BEGIN IMMEDIATE") != SQLITE_OK) {
    consoleErr("\nInserting Agent information into Sqlite table failed with this Error: %s\n", databaseError());
    return RESULT_ROW_FAILED;
  }
  const int32_t registered = registerAgentRow(slot, agentIndex);
  if (registered == 0 && executeCached("COMMIT") == SQLITE_OK) return 0;
  if (registered == 0) {
    consoleErr("\nInserting Agent information into Sqlite table failed with this Error: %s\n", databaseError());
  }
  executeCached("ROLLBACK");
  forgetKnownTables();
  return registered == 0 ? RESULT_ROW_FAILED : registered;
}

namespace {

int32_t registerAgentRow(AgentSlot& slot, int32_t agentIndex) {
  const int64_t time = now();
  const std::string name = measurementTableName(slot.mds);
  int64_t serial = 0;
  const int32_t found = FindAgentByTable(name.c_str(), &serial);
  if (found == 1) {
    StatementUse update(
        cachedStatement("UPDATE Agent_Info SET timeOfAssoc = ?, timeOfDisassoc = 0, active = 1 WHERE serialNum = ?"));
    if (update) {
      sqlite3_bind_int64(update.get(), 1, time);
      sqlite3_bind_int64(update.get(), 2, serial);
    }
    if (!update || sqlite3_step(update.get()) != SQLITE_DONE) {
      consoleErr("\nUpdating TABLE %s failed with sqlite error code %s\n", "Agent_Info", databaseError());
      return RESULT_TABLE_FAILED;
    }
  } else if (found == 0) {
    StatementUse insert(cachedStatement(
        "INSERT INTO Agent_Info (agentId, devSpec, oid, did, timeOfAssoc, timeOfDisassoc, active, manufacturer, "
        "model, serialNumber, msrmtTable) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?)"));
    if (insert) {
      sqlite3_bind_int(insert.get(), 1, agentIndex);
      sqlite3_bind_text(insert.get(), 2, getMdcSymbol(static_cast<uint32_t>(slot.mds.deviceSpecialization)), -1,
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert.get(), 3, static_cast<int64_t>(static_cast<uint32_t>(slot.mds.oui)));
      sqlite3_bind_int64(insert.get(), 4, static_cast<int64_t>(slot.mds.deviceId));
      sqlite3_bind_int64(insert.get(), 5, time);
      sqlite3_bind_int(insert.get(), 6, slot.associated.load());
      bindText(insert.get(), 7, slot.mds.manufacturer);
      bindText(insert.get(), 8, slot.mds.modelNumber);
      bindText(insert.get(), 9, slot.mds.serialNumber);
      bindText(insert.get(), 10, name);
    }
    if (!insert || sqlite3_step(insert.get()) != SQLITE_DONE) {
      consoleErr("\nInserting Agent information into Sqlite table failed with this Error: %s\n", databaseError());
      return RESULT_ROW_FAILED;
    }
    serial = static_cast<int64_t>(sqlite3_last_insert_rowid(databaseConnection()));
  } else {
    consoleErr("\n Multiple columns found for same measurement table name\n");
    return RESULT_ROW_FAILED;
  }
  const int created = ensureMeasurementTable(name);
  if (created != SQLITE_OK) {
    consoleErr("\nCreating TABLE %s failed with sqlite error code %d\n", name.c_str(), created);
    return RESULT_TABLE_FAILED;
  }
  slot.serialNum = serial;
  slot.registered = 1;
  return 0;
}

}  // namespace

int32_t UpdateAgentDisassociated(int64_t serialNum) {
  // Reports still queued are written first: a row that reads inactive has all its reports.
  flushMeasurementReports(std::chrono::seconds(10));
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  StatementUse update(cachedStatement("UPDATE Agent_Info SET timeOfDisassoc = ?, active = 0 WHERE serialNum = ?"));
  if (update) {
    sqlite3_bind_int64(update.get(), 1, now());
    sqlite3_bind_int64(update.get(), 2, serialNum);
  }
  if (!update || sqlite3_step(update.get()) != SQLITE_DONE) {
    consoleErr("\nUpdating TABLE %s failed with sqlite error code %s\n", "Agent_Info", databaseError());
    return RESULT_TABLE_FAILED;
  }
  return 0;
}

int32_t MarkAllAgentsInactive(int64_t startupTime) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  Statement update = prepareStatement(
      "UPDATE Agent_Info SET active = 0, timeOfDisassoc = CASE WHEN IFNULL(timeOfDisassoc, 0) = 0 THEN ? "
      "ELSE timeOfDisassoc END WHERE IFNULL(active, 0) != 0");
  if (update) sqlite3_bind_int64(update.get(), 1, startupTime);
  if (!update || sqlite3_step(update.get()) != SQLITE_DONE) {
    consoleErr("\nUpdating TABLE %s failed with sqlite error code %s\n", "Agent_Info", databaseError());
    return RESULT_TABLE_FAILED;
  }
  return sqlite3_changes(databaseConnection());
}

void RemoveAgent(int64_t serialNum) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  Statement remove = prepareStatement("DELETE FROM Agent_Info WHERE serialNum = ?");
  if (remove) sqlite3_bind_int64(remove.get(), 1, serialNum);
  if (!remove || sqlite3_step(remove.get()) != SQLITE_DONE) {
    consoleErr("\nUpdating TABLE %s failed with sqlite error code %s\n", "Agent_Info", databaseError());
  }
}

int32_t GetMeasurementTableName(int64_t serialNum, std::string& name) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  Statement query = prepareStatement("SELECT msrmtTable FROM Agent_Info WHERE serialNum = ?");
  if (!query) {
    consoleErr("\nSelecting data from DB Failed\n");
    return RESULT_FAILED;
  }
  sqlite3_bind_int64(query.get(), 1, serialNum);
  if (sqlite3_step(query.get()) == SQLITE_ROW && sqlite3_column_count(query.get()) == 1) {
    const char* text = columnText(query.get(), 0);
    name = text == nullptr ? "" : std::string(text).substr(0, 511);
    return 0;
  }
  consoleErr("\ncols = %d\n", sqlite3_data_count(query.get()));
  return RESULT_FAILED;
}
