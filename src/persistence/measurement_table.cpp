#include "src/persistence/measurement_table.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <unordered_map>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/interpretation/nomenclature.h"
#include "src/persistence/sqlite_connection.h"

// What this process knows of one measurement table on the current connection. Found by name
// under KnownTables::names, by any thread; its fields are guarded by the database, and belong to
// the connection of `generation` (read through `current`). Every row of a measurement table is
// inserted through this file, which keeps `largest` up to date, so the writer need not ask
// SQLite for it before every report. A rollback forgets both (forgetKnownTables,
// forgetKnownSerials).
struct MeasurementTableSlot {
  const std::string* name = nullptr;  // the key of its entry
  uint64_t generation = 0;
  bool made = false;      // created or found
  int64_t largest = -1;   // the largest serialNum written or read; -1 until known
  std::string insertSql;  // its INSERT, built once its name was found safe
  sqlite3_stmt* insert = nullptr;  // that INSERT from the statement cache, while
  uint64_t insertFinalized = 0;    // the cache has finalized nothing since (cachedStatementsFinalized)
};

namespace {

// Every table asked for since the start. Entries are never removed, so a slot stays where it is
// for as long as a queued report points at it: one per table name ever seen (a few hundred bytes
// each), as the known tables always were.
struct KnownTables {
  std::mutex names;
  std::unordered_map<std::string, MeasurementTableSlot> tables;  // guarded by names
};

KnownTables& knownTables() {
  static KnownTables* known = new KnownTables();  // never destroyed: used until the process ends
  return *known;
}

// The slot's fields for the current connection: what it knew of another connection's tables is
// forgotten. The caller holds the database.
MeasurementTableSlot& current(MeasurementTableSlot& slot) {
  const uint64_t generation = databaseGeneration();
  if (slot.generation != generation) {
    slot.made = false;
    slot.largest = -1;
    slot.insert = nullptr;
    slot.generation = generation;
  }
  return slot;
}

// The slot of a table already asked for, or null. The caller holds the database.
MeasurementTableSlot* knownState(const std::string& table) {
  KnownTables& known = knownTables();
  std::lock_guard<std::mutex> lock(known.names);
  const auto found = known.tables.find(table);
  return found == known.tables.end() ? nullptr : &current(found->second);
}

// Says that the table could not be created; RESULT_TABLE_FAILED.
int32_t tableFailed(const std::string& table, int code) {
  consoleErr("\nCreating Measurement TABLE %s failed with sqlite error code %d\n", table.c_str(), code);
  return RESULT_TABLE_FAILED;
}

// Inserts the row as `serialNum` (for 0 or less the table's largest + 1) through the table's
// INSERT, prepared once the table exists; a table dropped since it was prepared makes the step
// fail, and it is created again once. The caller holds the database and has checked the name.
int32_t insertRow(MeasurementTableSlot& state, const std::string& text, int64_t serialNum, int64_t* serial) {
  const std::string& table = *state.name;
  if (state.insertSql.empty()) state.insertSql = "INSERT INTO \"" + table + "\" (serialNum, msrmtReport) VALUES (?, ?)";
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Asked of the cache only when it may have finalized the one kept: a look-up per report
    // otherwise, of a text as long as the INSERT.
    if (state.insert == nullptr || state.insertFinalized != cachedStatementsFinalized()) {
      state.insert = cachedStatement(state.insertSql);
      state.insertFinalized = cachedStatementsFinalized();
    }
    StatementUse insert(state.insert);
    if (insert) {
      // NULL lets SQLite take the largest + 1.
      if (serialNum > 0) sqlite3_bind_int64(insert.get(), 1, serialNum);
      sqlite3_bind_text(insert.get(), 2, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
      const int stepped = sqlite3_step(insert.get());
      if (stepped == SQLITE_DONE) {
        const auto inserted = static_cast<int64_t>(sqlite3_last_insert_rowid(databaseConnection()));
        state.largest = inserted;
        if (serial != nullptr) *serial = inserted;
        return 0;
      }
      if (stepped != SQLITE_ERROR || attempt == 1) break;
    }
    state.largest = -1;  // a table made anew starts its serials anew
    const int created = createMeasurementTable(table);
    if (created != SQLITE_OK) return tableFailed(table, created);
    state.made = true;
  }
  consoleErr("\nInserting Measurment Report into Sqlite table %s failed with this Error: %s\n", table.c_str(),
             databaseError());
  return RESULT_ROW_FAILED;
}

}  // namespace

int ensureMeasurementTable(const std::string& table) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  const MeasurementTableSlot* state = knownState(table);
  if (state != nullptr && state->made) return SQLITE_OK;
  const int created = createMeasurementTable(table);
  if (created == SQLITE_OK) current(*measurementTableSlot(table)).made = true;
  return created;
}

void forgetKnownTables() {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  KnownTables& known = knownTables();
  std::lock_guard<std::mutex> lock(known.names);
  for (auto& entry : known.tables) entry.second.made = false;
}

void forgetKnownSerials() {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  KnownTables& known = knownTables();
  std::lock_guard<std::mutex> lock(known.names);
  for (auto& entry : known.tables) entry.second.largest = -1;
}

MeasurementTableSlot* measurementTableSlot(const std::string& table) {
  KnownTables& known = knownTables();
  std::lock_guard<std::mutex> lock(known.names);
  const auto [entry, added] = known.tables.try_emplace(table);
  if (added) entry->second.name = &entry->first;
  return &entry->second;
}

const std::string& measurementTableSlotName(const MeasurementTableSlot& slot) { return *slot.name; }

std::string measurementTableName(const MdsInfo& mds) {
  char name[512];
  std::snprintf(name, sizeof name, "%s_%s_%llu_%llu", "Measurements",
                getMdcSymbol(static_cast<uint32_t>(mds.deviceSpecialization)),
                static_cast<unsigned long long>(static_cast<uint32_t>(mds.oui)),
                static_cast<unsigned long long>(mds.deviceId));
  return name;
}

int createMeasurementTable(const std::string& table) {
  if (!isSafeTableName(table)) return SQLITE_MISUSE;
  // No AUTOINCREMENT: reports are never deleted and each serial is the largest + 1 anyway, and
  // the keyword would make every insert read the whole sqlite_sequence table, one row per
  // measurement table ever made. Tables made with it by earlier versions work as they are.
  return executeStatement("CREATE TABLE IF NOT EXISTS \"" + table +
                          "\" (serialNum INTEGER PRIMARY KEY, msrmtReport TEXT NOT NULL)");
}

int32_t InsertMeasurementReport(const std::string& text, const std::string& table, int64_t* serial,
                                int64_t serialNum) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  // Refused by createMeasurementTable, and said so as for any table.
  if (!isSafeTableName(table)) return tableFailed(table, createMeasurementTable(table));
  return insertRow(current(*measurementTableSlot(table)), text, serialNum, serial);
}

int32_t AppendNumberedReport(MeasurementTableSlot& slot,
                             const std::function<const std::string&(int64_t serialNum)>& number, int64_t* serial) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  MeasurementTableSlot& state = current(slot);
  const std::string& table = *slot.name;
  if (!state.made) {
    const int created = createMeasurementTable(table);
    if (created != SQLITE_OK) return tableFailed(table, created);
    state.made = true;
  }
  int64_t largest = state.largest;
  if (largest < 0) largest = GetMaxSerial(table);
  if (largest < 0) return RESULT_ROW_FAILED;
  return insertRow(state, number(largest + 1), largest + 1, serial);
}

int64_t GetMaxSerial(const std::string& table) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  const MeasurementTableSlot* state = knownState(table);
  if (state != nullptr && state->largest >= 0) return state->largest;
  StatementUse query(isSafeTableName(table) ? cachedStatement("SELECT MAX(serialNum) FROM \"" + table + "\"")
                                            : nullptr);
  if (!query) {
    consoleErr("\nSelecting MAX serial num from DB Failed: %s\n", databaseError());
    return RESULT_FAILED;
  }
  const int stepped = sqlite3_step(query.get());
  if (stepped == SQLITE_DONE) return 0;
  if (stepped == SQLITE_ROW && sqlite3_column_count(query.get()) == 1) {
    const int64_t largest = sqlite3_column_int64(query.get(), 0);
    current(*measurementTableSlot(table)).largest = largest;
    return largest;
  }
  consoleErr("\n Couldn't obtain MAX\n");
  return RESULT_FAILED;
}

namespace {

// The serialNum range of the selection: [low, max], max the table's largest now. False when the
// largest cannot be read.
bool selectedRange(const std::string& table, ReportSelection selection, int64_t& low, int64_t& max) {
  max = GetMaxSerial(table);
  if (max < 0) return false;
  low = selection.count > 0 ? max - selection.count + 1 : 0;
  if (selection.afterSerial >= 0) low = selection.afterSerial + 1;
  return true;
}

// Reads up to `limit` rows of [low, max] (no limit for 0) into `page` under the caller's hold;
// `low` moves past the last row read. 0, or -1.
int32_t readRows(const std::string& table, int64_t& low, int64_t max, size_t limit, std::vector<std::string>& page) {
  Statement query = prepareStatement("SELECT serialNum, msrmtReport FROM \"" + table +
                                     "\" WHERE serialNum BETWEEN ? AND ? ORDER BY serialNum LIMIT ?");
  if (!query) {
    consoleErr("\nSelecting data from DB Failed\n");
    return RESULT_FAILED;
  }
  sqlite3_bind_int64(query.get(), 1, low);
  sqlite3_bind_int64(query.get(), 2, max);
  sqlite3_bind_int64(query.get(), 3, limit == 0 ? -1 : static_cast<int64_t>(limit));
  int stepped;
  while ((stepped = sqlite3_step(query.get())) == SQLITE_ROW) {
    // Handed over whole, however long the report is.
    const unsigned char* report = sqlite3_column_text(query.get(), 1);
    const int length = sqlite3_column_bytes(query.get(), 1);
    try {
      page.emplace_back(report == nullptr ? "" : reinterpret_cast<const char*>(report), static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      consoleErr("\nWriting Measurements to xml Doc failed\n");
      return RESULT_FAILED;
    }
    low = sqlite3_column_int64(query.get(), 0) + 1;
  }
  if (stepped != SQLITE_DONE) {
    consoleErr("\nError while reading selected rows\n");
    return RESULT_FAILED;
  }
  return 0;
}

}  // namespace

int32_t ReadMeasurementReports(const std::string& table, ReportSelection selection,
                               const std::function<int32_t(std::string&&)>& consume) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  int64_t low = 0, max = 0;
  if (!selectedRange(table, selection, low, max)) return RESULT_FAILED;
  std::vector<std::string> rows;
  if (readRows(table, low, max, 0, rows) != 0) return RESULT_FAILED;
  for (std::string& report : rows) {
    if (consume(std::move(report)) != 0) {
      consoleErr("\nWriting Measurements to xml Doc failed\n");
      return RESULT_FAILED;
    }
  }
  return 0;
}

int32_t ReadMeasurementReportPages(const std::string& table, ReportSelection selection, size_t pageRows,
                                   const std::function<int32_t(std::vector<std::string>&, int64_t)>& consume) {
  int64_t low = 0, max = 0;
  {
    std::unique_lock<std::recursive_mutex> database = lockDatabase();
    if (!selectedRange(table, selection, low, max)) return RESULT_FAILED;
  }
  std::vector<std::string> page;
  while (low <= max) {
    page.clear();
    {
      std::unique_lock<std::recursive_mutex> database = lockDatabase();
      if (readRows(table, low, max, pageRows == 0 ? 1 : pageRows, page) != 0) return RESULT_FAILED;
    }
    if (page.empty()) break;
    if (consume(page, low > max ? 0 : max - low + 1) != 0) return RESULT_FAILED;
  }
  return 0;
}
