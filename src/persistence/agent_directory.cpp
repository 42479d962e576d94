#include "src/persistence/agent_directory.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/persistence/sqlite_connection.h"

namespace {

constexpr char kReadAll[] =
    "SELECT rowid, serialNum, devSpec, manufacturer, model, active, msrmtTable FROM Agent_Info ORDER BY rowid";
constexpr char kReadOne[] =
    "SELECT rowid, serialNum, devSpec, manufacturer, model, active, msrmtTable FROM Agent_Info WHERE rowid = ?";
constexpr int kColumnsRead = 7;
constexpr char kReadFailure[] = "Failed to read Agent Info table to fill in LS command result with error ";
// Beyond this many changed rows (and a quarter of the table) the table is read whole instead.
constexpr size_t kRowsReadOneByOne = 64;

// What the hooks noted: they run on whichever thread steps a statement, so under a mutex of
// their own. Never destroyed, like the connection they are installed on.
struct PendingChanges {
  std::mutex mutex;
  std::set<int64_t> rows;           // rowids changed since the directory last read them
  std::set<int64_t> inTransaction;  // rowids changed in a transaction that may not have ended
  std::atomic<uint64_t> count{0};
};

PendingChanges& pendingChanges() {
  static PendingChanges* pending = new PendingChanges();
  return *pending;
}

void onRowChanged(void*, int, const char*, const char* table, sqlite3_int64 rowid) {
  if (table == nullptr || sqlite3_stricmp(table, "Agent_Info") != 0) return;
  PendingChanges& pending = pendingChanges();
  {
    std::lock_guard<std::mutex> lock(pending.mutex);
    pending.rows.insert(rowid);
    pending.inTransaction.insert(rowid);
  }
  pending.count.fetch_add(1, std::memory_order_release);
}

// SQLite also calls this when a statement ends in an error, or is prepared again after a schema
// change, with nothing written: only the rows the transaction changed are read again.
void onRollback(void*) {
  PendingChanges& pending = pendingChanges();
  std::lock_guard<std::mutex> lock(pending.mutex);
  if (pending.inTransaction.empty()) return;
  pending.rows.merge(pending.inTransaction);
  pending.inTransaction.clear();
  pending.count.fetch_add(1, std::memory_order_release);
}

// The rows by rowid (the serialNum, as Agent_Info is declared) and, per measurement table, the
// first row naming it. Guarded by the database.
struct Directory {
  uint64_t generation = 0;
  bool loaded = false;
  std::map<int64_t, ListedAgent> rows;
  std::unordered_map<std::string, int64_t> firstByTable;
  uint64_t reads = 0;
};

Directory& directory() {
  static Directory* instance = new Directory();  // never destroyed, like the pending changes
  return *instance;
}

ListedAgent listedAgentOf(TextRow&& read, uint64_t changed) {
  ListedAgent agent;
  agent.rowid = std::strtoll(read[0].c_str(), nullptr, 10);
  agent.serialNum = std::strtoll(read[1].c_str(), nullptr, 10);
  agent.table = std::move(read[6]);
  agent.columns.assign(std::make_move_iterator(read.begin() + 1), std::make_move_iterator(read.begin() + 6));
  agent.changed = changed;
  return agent;
}

// Finds the first row naming `table` again, after the one that did changed or went.
void indexTable(Directory& known, const std::string& table) {
  known.firstByTable.erase(table);
  for (const auto& [rowid, agent] : known.rows) {
    if (agent.table == table) {
      known.firstByTable.emplace(table, rowid);
      return;
    }
  }
}

void noteRow(Directory& known, int64_t rowid, ListedAgent&& agent) {
  const auto [first, inserted] = known.firstByTable.emplace(agent.table, rowid);
  if (!inserted && rowid < first->second) first->second = rowid;
  known.rows.insert_or_assign(rowid, std::move(agent));
}

bool readAll(Directory& known) {
  std::vector<TextRow> read;
  known.rows.clear();
  known.firstByTable.clear();
  known.loaded = false;
  if (readTextRows(kReadAll, kColumnsRead, kReadFailure, read) != 0) return false;
  const uint64_t changed = ++known.reads;
  for (TextRow& row : read) {
    if (row.size() != kColumnsRead) return false;
    const int64_t rowid = std::strtoll(row[0].c_str(), nullptr, 10);
    noteRow(known, rowid, listedAgentOf(std::move(row), changed));
  }
  known.loaded = true;
  return true;
}

// Reads one changed row again: false when it cannot be read.
bool readRow(Directory& known, int64_t rowid) {
  StatementUse query(cachedStatement(kReadOne));
  if (!query) return false;
  sqlite3_bind_int64(query.get(), 1, rowid);
  const int stepped = sqlite3_step(query.get());
  const auto before = known.rows.find(rowid);
  const std::string oldTable = before == known.rows.end() ? std::string() : before->second.table;
  const bool hadRow = before != known.rows.end();
  if (stepped == SQLITE_DONE) {
    if (hadRow) known.rows.erase(before);
  } else if (stepped == SQLITE_ROW && sqlite3_column_count(query.get()) == kColumnsRead) {
    noteRow(known, rowid, listedAgentOf(currentTextRow(query.get()), ++known.reads));
  } else {
    return false;
  }
  const auto now = known.rows.find(rowid);
  const bool sameTable = now != known.rows.end() && now->second.table == oldTable;
  if (hadRow && !sameTable) {
    const auto first = known.firstByTable.find(oldTable);
    if (first != known.firstByTable.end() && first->second == rowid) indexTable(known, oldTable);
  }
  return true;
}

// Brings the directory up to date with the connection in use. False when Agent_Info cannot be
// read (printed when the whole table could not).
bool refresh() {
  Directory& known = directory();
  PendingChanges& pending = pendingChanges();
  std::set<int64_t> changed;
  bool whole = false;
  if (known.generation != databaseGeneration() || !known.loaded) {
    known.generation = databaseGeneration();
    whole = true;
  }
  {
    std::lock_guard<std::mutex> lock(pending.mutex);
    changed.swap(pending.rows);
    // Outside a transaction, every change seen so far was committed or rolled back (and then
    // named again by the rollback).
    sqlite3* connection = databaseConnection();
    if (connection != nullptr && sqlite3_get_autocommit(connection) != 0) pending.inTransaction.clear();
  }
  if (!whole && changed.size() > kRowsReadOneByOne && changed.size() > known.rows.size() / 4) whole = true;
  if (whole) return readAll(known);
  for (int64_t rowid : changed) {
    if (!readRow(known, rowid)) {
      consoleErr("\n%s%s\n", kReadFailure, databaseError());
      known.loaded = false;  // read whole next time
      return false;
    }
  }
  return true;
}

}  // namespace

void watchAgentInfoChanges(sqlite3* connection) {
  sqlite3_update_hook(connection, onRowChanged, nullptr);
  sqlite3_rollback_hook(connection, onRollback, nullptr);
}

int32_t findListedAgent(const std::string& table, int64_t* serialNum) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  if (!refresh()) return RESULT_ROW_FAILED;
  Directory& known = directory();
  const auto first = known.firstByTable.find(table);
  if (first == known.firstByTable.end()) return 0;
  *serialNum = known.rows.at(first->second).serialNum;
  return 1;
}

int32_t forEachListedAgent(const std::function<void(const ListedAgent&)>& each) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  if (!refresh()) return RESULT_TABLE_FAILED;
  for (const auto& [rowid, agent] : directory().rows) each(agent);
  return 0;
}

uint64_t agentDirectoryChanges() { return pendingChanges().count.load(std::memory_order_acquire); }
