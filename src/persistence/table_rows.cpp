#include "src/persistence/table_rows.h"

#include <mutex>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/persistence/sqlite_connection.h"

TextRow currentTextRow(sqlite3_stmt* statement) {
  const int columns = sqlite3_column_count(statement);
  TextRow row;
  row.reserve(static_cast<size_t>(columns));
  for (int column = 0; column < columns; ++column) {
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    row.emplace_back(text == nullptr ? "" : text);
  }
  return row;
}

int32_t readTextRows(std::string_view query, int expectedColumns, const char* failure, std::vector<TextRow>& rows) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  Statement statement = prepareStatement(query);
  if (!statement) {
    consoleErr("\n%s%s\n", failure, databaseError());
    return RESULT_TABLE_FAILED;
  }
  const int columns = sqlite3_column_count(statement.get());
  if (columns != expectedColumns) {
    consoleErr("\nNumber of rows returned (%d) does not match the expected number of rows %d. (New Table?)\n",
               columns, expectedColumns);
  }
  int stepped;
  while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) rows.push_back(currentTextRow(statement.get()));
  if (stepped != SQLITE_DONE) {
    consoleErr("\n%s%s\n", failure, databaseError());
    return RESULT_TABLE_FAILED;
  }
  return 0;
}
