// The one SQLite connection of the manager, shared by every thread (serialized mode), and small
// helpers for statements whose values are always bound, never spliced into the SQL text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The shared connection; null before InitDatabase.
sqlite3* databaseConnection();

// Counts the connections opened so far: what is known of one connection is not carried over to
// the next, even when it comes at the same address.
uint64_t databaseGeneration();

// The most the write-ahead log file keeps of its size once a checkpoint has copied it all and
// the log starts again: a log that grew while readers held old pages shrinks back to this.
inline constexpr int64_t LOG_SIZE_LIMIT = 64ll << 20;

// The page size of a database this manager creates. Chosen by measurement (bench-page-size): a
// report of 0.8 to 1.4 kB takes the least room on 1 kB pages (a 1.4 kB report 1,541 bytes against
// 2,054 on 4 kB pages), and a commit of one report from each of many agents, each into a table of
// its own, writes one page per agent, so small pages also write the fastest.
inline constexpr int NEW_DATABASE_PAGE_SIZE = 1024;

// The shared connection's page cache, in KiB (SQLite's own is 2,000). Creating a table reads
// the whole schema table, a page for every six tables or so: with thousands of measurement
// tables the schema must stay cached, or registering a new agent reads it from the file again
// (1.6 ms of manager CPU per new agent with 5,000 registered, against 3.5 to 3.9 ms with 2 MB).
inline constexpr int DATABASE_CACHE_KIB = 8192;

// Opens (creating when needed) the database file at `path` as the shared connection. The
// SQLite result code; on failure SQLite's reason (and the system's, when there is one) in
// *error when given.
int openDatabase(const std::string& path, std::string* error = nullptr);

// Ends the use of the database for the rest of the process: copies the whole log into the
// database file and empties it (a TRUNCATE checkpoint), then closes the shared connection and
// the checkpoint thread's, so that the database file alone holds everything. Every other thread
// is kept out of the database from then on (it waits for the process to end). For the last
// steps of the process only. The checkpoint's SQLite result code; SQLITE_OK with nothing open.
int closeDatabaseForExit();

// SQLite's message for the connection's most recent failure.
const char* databaseError();

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Prepares `sql` on the shared connection; null on failure (the code in *result when given).
Statement prepareStatement(std::string_view sql, int* result = nullptr);

// Runs a statement without results; the SQLite result code.
int executeStatement(std::string_view sql);

// Holds the shared connection for one operation of several statements (a look-up and the
// insert that depends on it, a transaction), so no other thread's statement runs in between or
// inside the transaction. Operations nest: the owner may take it again.
std::unique_lock<std::recursive_mutex> lockDatabase();

// How many prepared statements the cache keeps: those asked for least recently go first.
inline constexpr size_t STATEMENT_CACHE_LIMIT = 512;

// A statement prepared once per connection and kept for reuse; the caller holds lockDatabase()
// while using it and leaves it through a StatementUse before it asks for STATEMENT_CACHE_LIMIT
// others. Null when `sql` does not prepare (the code in *result when given); it is prepared
// again on the next call then.
sqlite3_stmt* cachedStatement(const std::string& sql, int* result = nullptr);

// The statements the cache holds now.
size_t cachedStatementCount();

// How many times the cache has finalized statements so far (evicted, or all of them with their
// connection). A caller that keeps a cached statement's pointer may use it again, without asking
// the cache, while this count is the one it saw when it asked; the statement then stays where
// it was in the order of eviction.
uint64_t cachedStatementsFinalized();

// Runs a cached statement without results (BEGIN, COMMIT ...); the SQLite result code.
int executeCached(const std::string& sql);

// Resets a cached statement and clears its bindings when the scope ends.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse() {
    if (statement_ != nullptr) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_;
};

// A table name that is safe to use as an identifier: letters, digits and underscores only,
// 1 to 511 characters. Measurement table names are built from nomenclature symbols and
// numbers, so anything else means the name did not come from where it should.
bool isSafeTableName(std::string_view name);
