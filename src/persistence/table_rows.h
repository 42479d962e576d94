// Whole tables read as text, for the lists the command interface answers (agents, queued
// commands): every row, each column as SQLite renders it as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

// The columns of one row, in order; a NULL column is an empty text.
using TextRow = std::vector<std::string>;

// The row `statement` stands on, as text.
TextRow currentTextRow(sqlite3_stmt* statement);

// Runs `query` under the database hold and appends its rows to `rows`. A result of other than
// `expectedColumns` columns is printed and read all the same. 0; -8 when the query cannot be
// prepared or stepped, printed as "\n<failure><SQLite's message>\n".
int32_t readTextRows(std::string_view query, int expectedColumns, const char* failure, std::vector<TextRow>& rows);
