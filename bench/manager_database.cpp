/*
 * Opens the manager's SQLite file read-only and turns small queries into standard containers.
 * Every public function makes its own connection and closes it on return, so calls share no state.
 * lastSerials and storedReports first take the table names from measurementTables, then query
 * those tables one by one over a second connection. The map from lastSerials can later be passed
 * to storedReports to get just the rows added since.
 */
#include "bench/manager_database.h"

#include <sqlite3.h>

namespace {

// A read-only connection that closes when the scope ends; null when the file does not open.
struct ReadOnlyDatabase {
  explicit ReadOnlyDatabase(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails, and it must still be closed.
      // Nulling it keeps the destructor from closing it twice, since closing null does nothing.
      sqlite3_close(handle);
      handle = nullptr;
    }
  }
  ~ReadOnlyDatabase() { sqlite3_close(handle); }
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;
  sqlite3* handle = nullptr;
};

// Each row's first column as text, of a query without parameters.
std::vector<std::string> firstColumn(sqlite3* database, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &query, nullptr) == SQLITE_OK) {
    while (sqlite3_step(query) == SQLITE_ROW) {
      // The text belongs to the statement and is gone after the next step, so it is copied at
      // once. An SQL NULL becomes an empty string.
      const unsigned char* text = sqlite3_column_text(query, 0);
      values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
  }
  // If the prepare failed, for example on a missing table, query is still null; finalizing null is
  // harmless.
  sqlite3_finalize(query);
  return values;
}

}  // namespace

std::set<std::string> measurementTables(const std::string& path) {
  ReadOnlyDatabase database(path);
  if (database.handle == nullptr) return {};
  const std::vector<std::string> names =
      firstColumn(database.handle, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'Measurements%'");
  return {names.begin(), names.end()};
}

std::map<std::string, long long> lastSerials(const std::string& path) {
  std::map<std::string, long long> serials;
  const std::set<std::string> tables = measurementTables(path);
  ReadOnlyDatabase database(path);
  if (database.handle == nullptr) return serials;
  for (const std::string& table : tables) {
    const std::vector<std::string> last =
        firstColumn(database.handle, "SELECT COALESCE(MAX(serialNum), 0) FROM \"" + table + "\"");
    serials[table] = last.empty() ? 0 : std::stoll(last.front());
  }
  return serials;
}

std::vector<std::pair<std::string, std::string>> storedReports(const std::string& path,
                                                              const std::map<std::string, long long>& after) {
  std::vector<std::pair<std::string, std::string>> rows;
  const std::set<std::string> tables = measurementTables(path);
  ReadOnlyDatabase database(path);
  if (database.handle == nullptr) return rows;
  for (const std::string& table : tables) {
    // With an entry of 7 and stored serials 5 to 9, the query returns 8 and 9.
    const auto before = after.find(table);
    const long long from = before == after.end() ? 0 : before->second;
    const std::string query = "SELECT msrmtReport FROM \"" + table + "\" WHERE serialNum > " +
                              std::to_string(from) + " ORDER BY serialNum";
    for (std::string& text : firstColumn(database.handle, query)) rows.emplace_back(table, std::move(text));
  }
  return rows;
}

long long tableRows(const std::string& path, const std::string& table) {
  ReadOnlyDatabase database(path);
  if (database.handle == nullptr) return -1;
  const std::vector<std::string> count = firstColumn(database.handle, "SELECT COUNT(*) FROM \"" + table + "\"");
  // COUNT(*) gives one row even for an empty table, so no row means the query failed.
  return count.empty() ? -1 : std::stoll(count.front());
}
