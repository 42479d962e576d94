#include "bench/sqlite_alone.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "src/persistence/checkpointer.h"
#include "src/persistence/measurement_table.h"
#include "src/persistence/sqlite_connection.h"

SqliteAloneRates sqliteAloneRates(const std::string& path, const std::vector<std::pair<std::string, std::string>>& rows,
                                  size_t perTransaction, const std::string& startFrom) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  std::error_code copied;
  if (!startFrom.empty() && !std::filesystem::copy_file(startFrom, path, copied)) return {};
  if (openDatabase(path) != SQLITE_OK) return {};
  std::vector<std::string> tables;
  for (const auto& row : rows) {
    if (tables.empty() || tables.back() != row.first) tables.push_back(row.first);
  }
  std::vector<std::vector<const std::string*>> perTable(tables.size());
  for (size_t t = 0, r = 0; t < tables.size(); ++t) {
    while (r < rows.size() && rows[r].first == tables[t]) perTable[t].push_back(&rows[r++].second);
  }
  for (const std::string& table : tables) {
    if (createMeasurementTable(table) != SQLITE_OK) return {};
  }
  const auto start = std::chrono::steady_clock::now();
  size_t inTransaction = 0;
  size_t written = 0;
  for (size_t round = 0; written < rows.size(); ++round) {
    for (size_t t = 0; t < tables.size(); ++t) {
      if (round >= perTable[t].size()) continue;
      if (perTransaction > 1 && inTransaction == 0) executeCached("BEGIN IMMEDIATE");
      StatementUse insert(cachedStatement("INSERT INTO \"" + tables[t] + "\" (msrmtReport) VALUES (?)"));
      const std::string& text = *perTable[t][round];
      sqlite3_bind_text(insert.get(), 1, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
      sqlite3_step(insert.get());
      ++written;
      if (perTransaction > 1 && ++inTransaction == perTransaction) {
        executeCached("COMMIT");
        inTransaction = 0;
      }
    }
  }
  if (inTransaction > 0) executeCached("COMMIT");
  const auto lastCommit = std::chrono::steady_clock::now();
  {
    // What the manager does with its database when it stops (closeDatabaseForExit): the
    // background checkpoint under way finishes, then the whole log is copied.
    std::unique_lock<std::recursive_mutex> database = lockDatabase();
    closeCheckpointConnection();
    sqlite3_wal_checkpoint_v2(databaseConnection(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  const auto checkpointed = std::chrono::steady_clock::now();
  const auto rate = [&](std::chrono::steady_clock::time_point end) {
    return static_cast<double>(written) / std::chrono::duration<double>(end - start).count();
  };
  return {rate(lastCommit), rate(checkpointed)};
}
