// Reading the manager's database file from outside, read-only (the manager keeps a write-ahead
// log, so this works while it runs).
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

// The names of its measurement tables.
std::set<std::string> measurementTables(const std::string& path);

// Every stored report of the measurement tables not in `skip`: its table and its text, table by
// table, each in the order stored.
std::vector<std::pair<std::string, std::string>> storedReports(const std::string& path,
                                                              const std::set<std::string>& skip = {});

// Rows of the table `table` (a fixed name such as Agent_Info or Outbox); -1 when there is none.
long long tableRows(const std::string& path, const std::string& table);
