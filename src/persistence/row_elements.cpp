/*
 * Turns the rows of a prepared query into child elements, stepping it until it is done or
 * something fails.
 */
#include "src/persistence/row_elements.h"

int32_t appendRowElements(sqlite3_stmt* query, xmlNode* parent, ElementKind rowKind,
                          std::span<const ElementKind> columnKinds,
                          const std::function<void(sqlite3_stmt*)>& eachRow) {
  const int columns = sqlite3_column_count(query);
  int stepped;
  while ((stepped = sqlite3_step(query)) == SQLITE_ROW) {
    xmlNode* row = AddTextElement(parent, rowKind, nullptr);
    if (row == nullptr) return -4;
    // The shorter side wins: five columns with three kinds give three children.
    for (int column = 0; column < columns && static_cast<size_t>(column) < columnKinds.size(); ++column) {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(query, column));
      if (AddTextElement(row, columnKinds[static_cast<size_t>(column)], text) == nullptr) return -4;
    }
    // The query still stands on this row, so its columns can be read here.
    if (eachRow) eachRow(query);
  }
  return stepped == SQLITE_DONE ? 0 : -8;
}
