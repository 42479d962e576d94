// SQLite alone: the rows the manager stored, written again straight into a new database, to
// compare the manager's rate with.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The same rows, in the order agents would send them (round robin over the tables), into a new
// database at `path` (a copy of the database file `startFrom` when one is given) opened as the
// manager opens its own, its tables made by the manager's own createMeasurementTable, with one
// transaction per `perTransaction` rows. Rows per second, 0 when the database cannot be opened:
// up to the last commit, and up to the log checkpointed into the database file after it, as the
// manager's is when it stops (so that both sides of a comparison with the manager's reporting
// time, which includes its stop, do the same work).
struct SqliteAloneRates {
  double toLastCommit = 0;
  double withFinalCheckpoint = 0;
};
SqliteAloneRates sqliteAloneRates(const std::string& path, const std::vector<std::pair<std::string, std::string>>& rows,
                                  size_t perTransaction, const std::string& startFrom = "");
