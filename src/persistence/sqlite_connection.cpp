#include "src/persistence/sqlite_connection.h"

#include <atomic>
#include <cstring>
#include <list>
#include <unordered_map>

#include "src/persistence/checkpointer.h"
#include "src/persistence/database_file_watch.h"

namespace {

std::atomic<sqlite3*> gConnection{nullptr};
std::atomic<uint64_t> gGeneration{0};

// Never destroyed: agent and command threads may still use the database while the process exits.
std::recursive_mutex& databaseMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

// Prepared statements of the current connection by SQL text, the most recently asked for first;
// guarded by databaseMutex(). Bounded: each measurement table has statements of its own, and
// the tables of agents long gone must not hold memory for ever.
struct StatementCache {
  using Entry = std::pair<std::string, Statement>;
  sqlite3* connection = nullptr;
  std::list<Entry> recent;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> bySql;  // keys view into `recent`

  uint64_t finalized = 0;  // times a statement of the cache was finalized: its pointer is stale

  void clear() {
    if (!recent.empty()) ++finalized;
    bySql.clear();
    recent.clear();
  }
};
StatementCache& statementCache() {
  static StatementCache* cache = new StatementCache();
  return *cache;
}

}  // namespace

std::unique_lock<std::recursive_mutex> lockDatabase() { return std::unique_lock<std::recursive_mutex>(databaseMutex()); }

sqlite3_stmt* cachedStatement(const std::string& sql, int* result) {
  std::lock_guard<std::recursive_mutex> lock(databaseMutex());
  StatementCache& cache = statementCache();
  sqlite3* connection = gConnection.load();
  if (cache.connection != connection) {
    cache.clear();  // statements of a replaced connection; finalizing lets it close
    cache.connection = connection;
  }
  auto found = cache.bySql.find(sql);
  if (found != cache.bySql.end()) {
    cache.recent.splice(cache.recent.begin(), cache.recent, found->second);
    if (result != nullptr) *result = SQLITE_OK;
    return found->second->second.get();
  }
  Statement statement = prepareStatement(sql, result);
  if (!statement) return nullptr;
  if (cache.recent.size() >= STATEMENT_CACHE_LIMIT) {
    cache.bySql.erase(cache.recent.back().first);
    cache.recent.pop_back();
    ++cache.finalized;
  }
  cache.recent.emplace_front(sql, std::move(statement));
  cache.bySql.emplace(cache.recent.front().first, cache.recent.begin());
  return cache.recent.front().second.get();
}

uint64_t cachedStatementsFinalized() {
  std::lock_guard<std::recursive_mutex> lock(databaseMutex());
  return statementCache().finalized;
}

size_t cachedStatementCount() {
  std::lock_guard<std::recursive_mutex> lock(databaseMutex());
  return statementCache().recent.size();
}

sqlite3* databaseConnection() { return gConnection.load(); }

uint64_t databaseGeneration() { return gGeneration.load(); }

int openDatabase(const std::string& path, std::string* error) {
  // Before SQLite's first use: without its memory statistics, which nothing here reads, SQLite
  // takes no process-wide mutex on each of its allocations, which the writer and the checkpoint
  // thread would otherwise contend for.
  static const int unused = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)unused;
  sqlite3* connection = nullptr;
  const int result = sqlite3_open_v2(path.c_str(), &connection,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                     nullptr);
  if (result != SQLITE_OK) {
    if (error != nullptr) {
      *error = connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(result);
      const int systemError = connection != nullptr ? sqlite3_system_errno(connection) : 0;
      if (systemError != 0) *error += std::string(" (") + std::strerror(systemError) + ")";
    }
    sqlite3_close(connection);
    return result;
  }
  // Agents and commands write from several threads; wait for a busy database rather than fail.
  sqlite3_busy_timeout(connection, 5000);
  // Only a database that is still empty takes the page size; one made before keeps its own.
  const std::string pages = "PRAGMA page_size=" + std::to_string(NEW_DATABASE_PAGE_SIZE) +
                            "; PRAGMA cache_size=-" + std::to_string(DATABASE_CACHE_KIB) + ";";
  sqlite3_exec(connection, pages.c_str(), nullptr, nullptr, nullptr);
  // Write-ahead log: a committed report survives a crash of this process (the kernel holds the
  // written pages), and readers never block the writer. NORMAL syncs at checkpoints only, which
  // keeps inserts cheap; the database stays consistent after a power loss.
  sqlite3_exec(connection, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(connection, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  // Checkpoints keep the log short while the readers let them; one that grew long while a
  // reader held on is cut back to LOG_SIZE_LIMIT when it starts again, not kept at its peak.
  const std::string sizeLimit = "PRAGMA journal_size_limit=" + std::to_string(LOG_SIZE_LIMIT) + ";";
  sqlite3_exec(connection, sizeLimit.c_str(), nullptr, nullptr, nullptr);
  installBackgroundCheckpoints(connection, path);
  rememberDatabaseFile(path);
  std::lock_guard<std::recursive_mutex> lock(databaseMutex());
  sqlite3* previous = gConnection.exchange(connection);
  gGeneration.fetch_add(1);
  if (previous != nullptr) {
    StatementCache& cache = statementCache();
    if (cache.connection == previous) {
      cache.clear();
      cache.connection = nullptr;
    }
    sqlite3_close_v2(previous);
  }
  return SQLITE_OK;
}

int closeDatabaseForExit() {
  // Taken and never given back: the process ends with the database closed.
  databaseMutex().lock();
  closeCheckpointConnection();
  sqlite3* connection = gConnection.exchange(nullptr);
  if (connection == nullptr) return SQLITE_OK;
  StatementCache& cache = statementCache();
  cache.clear();
  cache.connection = nullptr;
  const int result = sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  // The last connection to close also removes the log and its index.
  sqlite3_close_v2(connection);
  return result;
}

const char* databaseError() {
  sqlite3* connection = gConnection.load();
  return connection == nullptr ? "database not open" : sqlite3_errmsg(connection);
}

Statement prepareStatement(std::string_view sql, int* result) {
  sqlite3_stmt* statement = nullptr;
  const int prepared = sqlite3_prepare_v2(gConnection.load(), sql.data(), static_cast<int>(sql.size()),
                                          &statement, nullptr);
  if (result != nullptr) *result = prepared;
  if (prepared != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  return Statement(statement);
}

int executeCached(const std::string& sql) {
  std::lock_guard<std::recursive_mutex> lock(databaseMutex());
  StatementUse statement(cachedStatement(sql));
  if (!statement) return SQLITE_ERROR;
  return sqlite3_step(statement.get()) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(gConnection.load());
}

int executeStatement(std::string_view sql) {
  int result = SQLITE_OK;
  Statement statement = prepareStatement(sql, &result);
  if (!statement) return result;
  do {
    result = sqlite3_step(statement.get());
  } while (result == SQLITE_ROW);
  return result == SQLITE_DONE ? SQLITE_OK : result;
}

bool isSafeTableName(std::string_view name) {
  if (name.empty() || name.size() > 511) return false;
  for (char c : name) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!safe) return false;
  }
  return true;
}
