#include "src/persistence/sqlite_connection.h"

#include <atomic>
#include <unordered_map>

#include "src/persistence/checkpointer.h"

namespace {

std::atomic<sqlite3*> gConnection{nullptr};
std::atomic<uint64_t> gGeneration{0};

// Never destroyed: agent and command threads may still use the database while the process exits.
std::recursive_mutex& databaseMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

// Prepared statements of the current connection by SQL text; guarded by databaseMutex().
struct StatementCache {
  sqlite3* connection = nullptr;
  std::unordered_map<std::string, Statement> statements;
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
    cache.statements.clear();  // statements of a replaced connection; finalizing lets it close
    cache.connection = connection;
  }
  auto found = cache.statements.find(sql);
  if (found != cache.statements.end()) {
    if (result != nullptr) *result = SQLITE_OK;
    return found->second.get();
  }
  Statement statement = prepareStatement(sql, result);
  if (!statement) return nullptr;
  return cache.statements.emplace(sql, std::move(statement)).first->second.get();
}

sqlite3* databaseConnection() { return gConnection.load(); }

uint64_t databaseGeneration() { return gGeneration.load(); }

int openDatabase(const std::string& path) {
  sqlite3* connection = nullptr;
  const int result = sqlite3_open_v2(path.c_str(), &connection,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                     nullptr);
  if (result != SQLITE_OK) {
    sqlite3_close(connection);
    return result;
  }
  // Agents and commands write from several threads; wait for a busy database rather than fail.
  sqlite3_busy_timeout(connection, 5000);
  // Write-ahead log: a committed report survives a crash of this process (the kernel holds the
  // written pages), and readers never block the writer. NORMAL syncs at checkpoints only, which
  // keeps inserts cheap; the database stays consistent after a power loss.
  sqlite3_exec(connection, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(connection, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  installBackgroundCheckpoints(connection, path);
  std::lock_guard<std::recursive_mutex> lock(databaseMutex());
  sqlite3* previous = gConnection.exchange(connection);
  gGeneration.fetch_add(1);
  if (previous != nullptr) {
    StatementCache& cache = statementCache();
    if (cache.connection == previous) {
      cache.statements.clear();
      cache.connection = nullptr;
    }
    sqlite3_close_v2(previous);
  }
  return SQLITE_OK;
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
