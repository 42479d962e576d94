// Result documents that list table rows (the agent list, the command queue list): one element
// per row with one child per column.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "src/documents/documents.h"
#include "src/persistence/table_rows.h"

// The serialised document of `rootKind` holding the rows `readRows` gives: per row one `rowKind`
// element whose children are the row's columns, in order, as `columnKinds` (an empty column
// gives an empty element); `eachRow` runs after each row's element. 0; -4 when the document
// cannot be built; the code of `readRows` when it fails.
int32_t buildRowsDocument(int32_t rootKind, ElementKind rowKind, std::span<const ElementKind> columnKinds,
                          const std::function<int32_t(std::vector<TextRow>&)>& readRows, std::string& text,
                          const std::function<void(const TextRow&)>& eachRow = {});
