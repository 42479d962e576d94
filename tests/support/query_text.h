// One value read through the manager's shared database connection, for tests that look at
// what was stored.
#pragma once

#include <sqlite3.h>

#include <string>

#include "src/persistence/sqlite_connection.h"

// The first column of the query's first row as text: "" when there is no row, "NULL" for a
// NULL.
inline std::string queryText(const std::string& sql) {
  Statement statement = prepareStatement(sql);
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return "";
  const unsigned char* text = sqlite3_column_text(statement.get(), 0);
  return text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
}
