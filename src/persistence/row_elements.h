// Table rows as document elements: the ls and queue-list documents are one element per row with
// one child per column.
#pragma once

#include <functional>
#include <span>

#include "src/documents/documents.h"
#include "src/persistence/sqlite_connection.h"

// Steps through `query`, appending to `parent` one `rowKind` element per row whose children are
// the row's columns, in order, as `columnKinds` (a NULL column gives an empty element); `eachRow`
// runs after each row. 0; -4 when an element cannot be created; -8 when stepping fails.
int32_t appendRowElements(sqlite3_stmt* query, xmlNode* parent, ElementKind rowKind,
                          std::span<const ElementKind> columnKinds,
                          const std::function<void(sqlite3_stmt*)>& eachRow = {});
