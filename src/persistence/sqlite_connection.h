// The one SQLite connection of the manager, shared by every thread (serialized mode), and small
// helpers for statements whose values are always bound, never spliced into the SQL text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The shared connection; null before InitDatabase.
sqlite3* databaseConnection();

// Opens (creating when needed) the database file at `path` as the shared connection. The
// SQLite result code.
int openDatabase(const std::string& path);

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

// A table name that is safe to use as an identifier: letters, digits and underscores only,
// 1 to 511 characters. Measurement table names are built from nomenclature symbols and
// numbers, so anything else means the name did not come from where it should.
bool isSafeTableName(std::string_view name);
