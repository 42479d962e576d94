/*
 * Builds a two-level document from table rows: the caller's function reads all rows first, then
 * each becomes an element with its columns as children. The caller's text is replaced only at the
 * end, but eachRow has by then run for the rows already added, even if a later one fails.
 */
#include "src/command/row_documents.h"

#include "src/common/console.h"
#include "src/common/result_codes.h"

int32_t buildRowsDocument(int32_t rootKind, ElementKind rowKind, std::span<const ElementKind> columnKinds,
                          const std::function<int32_t(std::vector<TextRow>&)>& readRows, std::string& text,
                          const std::function<void(const TextRow&)>& eachRow) {
  ResultDocument document = NewResultDocument(rootKind);
  if (!document) return document.code();
  std::vector<TextRow> rows;
  const int32_t read = readRows(rows);
  if (read != 0) return read;
  for (const TextRow& row : rows) {
    xmlNode* element = AddTextElement(document.root, rowKind, nullptr);
    if (element == nullptr) return RESULT_NOT_BUILT;
    // The shorter side decides: five columns with four kinds give four children.
    for (size_t column = 0; column < row.size() && column < columnKinds.size(); ++column) {
      if (AddTextElement(element, columnKinds[column], row[column].c_str()) == nullptr) return RESULT_NOT_BUILT;
    }
    // Empty by default, and calling an empty std::function would throw.
    if (eachRow) eachRow(row);
  }
  std::optional<std::string> serialised = SerializeDocument(std::move(document));
  if (!serialised) {
    consoleErr("\nFailed xml doc conversion\n");
    return RESULT_NOT_BUILT;
  }
  text = std::move(*serialised);
  return 0;
}
