// Reading the manager's database file from outside, read-only (the manager keeps a write-ahead
// log, so this works while it runs).
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The names of its measurement tables.
std::set<std::string> measurementTables(const std::string& path);

// Each measurement table's largest serialNum (0 for an empty table).
std::map<std::string, long long> lastSerials(const std::string& path);

// Every stored report of the measurement tables whose serialNum is above the table's entry in
// `after` (every report of a table not there): its table and its text, table by table, each in
// the order stored.
std::vector<std::pair<std::string, std::string>> storedReports(const std::string& path,
                                                              const std::map<std::string, long long>& after = {});

// Rows of the table `table` (a fixed name such as Agent_Info or Outbox); -1 when there is none.
long long tableRows(const std::string& path, const std::string& table);
