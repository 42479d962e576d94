// What the manager knows of Agent_Info without asking SQLite each time: every row's listed
// columns and measurement table, read whole once per database connection and then kept in step
// row by row. An update hook on the shared connection names each row changed there, by whoever;
// those rows alone are read again when the directory is next used, and once more when their
// transaction is rolled back. The cost of registering, finding or
// listing an agent does not grow with the agents ever registered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "src/persistence/table_rows.h"

struct sqlite3;

// One Agent_Info row as the directory holds it.
struct ListedAgent {
  int64_t rowid = 0;      // the row's key (its serialNum, as Agent_Info is declared)
  int64_t serialNum = 0;
  TextRow columns;      // serialNum, devSpec, manufacturer, model, active, as SQLite renders them as text
  std::string table;    // msrmtTable
  uint64_t changed = 0;  // when the directory last read the row; a new value means new columns
};

// Installs the hooks on the shared connection just opened, before anything else uses it.
void watchAgentInfoChanges(sqlite3* connection);

// The row with the lowest serialNum whose measurement table is `table`: 1 with *serialNum set; 0
// when there is none; -9 when Agent_Info cannot be read (printed). The caller holds lockDatabase().
int32_t findListedAgent(const std::string& table, int64_t* serialNum);

// Hands every row, in rowid order, to `each`. 0; -8 when Agent_Info cannot be read
// ("\nFailed to read Agent Info table to fill in LS command result with error <reason>\n" is
// printed). The caller holds lockDatabase().
int32_t forEachListedAgent(const std::function<void(const ListedAgent&)>& each);

// Counts the changes to Agent_Info seen on the current connection, and its reloads: a list
// built from the directory is current for as long as this and the database generation stay.
uint64_t agentDirectoryChanges();
