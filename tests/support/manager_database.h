// The manager's database read from outside while the manager runs: the Agent_Info rows and the
// Measurement_Report documents of a measurement table, parsed with libxml2, and the rows of any
// statement as text.
#pragma once

#include <sqlite3.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AgentInfoRow {
  int64_t serialNum = 0;
  int64_t agentId = -1;
  std::string devSpec;
  uint64_t oid = 0;
  uint64_t did = 0;
  int active = -1;
  std::string manufacturer, model, serialNumber, msrmtTable;
  int64_t timeOfAssoc = 0, timeOfDisassoc = 0;
};

struct StoredMeasurement {
  std::string patient, type, physio, unit, value, precision, timestamp;
  bool operator==(const StoredMeasurement&) const = default;
};

struct StoredReport {
  std::string serialNum;
  std::string scanReportNum;
  std::vector<StoredMeasurement> measurements;
};

inline std::ostream& operator<<(std::ostream& out, const StoredMeasurement& m) {
  return out << "{" << m.patient << ", " << m.type << ", " << m.physio << ", '" << m.unit << "', '" << m.value
             << "', " << m.precision << ", '" << m.timestamp << "'}";
}

class ManagerDatabase {
 public:
  explicit ManagerDatabase(const std::string& path, int busyTimeoutMs = 5000) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
    if (db_ != nullptr) sqlite3_busy_timeout(db_, busyTimeoutMs);
  }
  ~ManagerDatabase() { sqlite3_close(db_); }
  ManagerDatabase(const ManagerDatabase&) = delete;
  ManagerDatabase& operator=(const ManagerDatabase&) = delete;

  bool ok() const { return db_ != nullptr; }

  std::vector<AgentInfoRow> agents() {
    std::vector<AgentInfoRow> rows;
    query("SELECT serialNum, agentId, devSpec, oid, did, active, manufacturer, model, serialNumber, msrmtTable, "
          "timeOfAssoc, timeOfDisassoc FROM Agent_Info ORDER BY serialNum",
          [&](sqlite3_stmt* s) {
            rows.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), text(s, 2),
                            static_cast<uint64_t>(sqlite3_column_int64(s, 3)),
                            static_cast<uint64_t>(sqlite3_column_int64(s, 4)), sqlite3_column_int(s, 5), text(s, 6),
                            text(s, 7), text(s, 8), text(s, 9), sqlite3_column_int64(s, 10),
                            sqlite3_column_int64(s, 11)});
          });
    return rows;
  }

  // The rows of Agent_Info with this DID.
  std::vector<AgentInfoRow> agentsWithDid(uint64_t did) {
    std::vector<AgentInfoRow> found;
    for (const AgentInfoRow& row : agents()) {
      if (row.did == did) found.push_back(row);
    }
    return found;
  }

  // The names of every measurement table.
  std::vector<std::string> measurementTables() {
    std::vector<std::string> names;
    query("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'Measurements%' ORDER BY name",
          [&](sqlite3_stmt* s) { names.push_back(text(s, 0)); });
    return names;
  }

  // Rows in every measurement table named in Agent_Info; -1 when one cannot be read.
  int64_t storedReportCount() {
    int64_t total = 0;
    for (const AgentInfoRow& row : agents()) {
      const auto counted = rows("SELECT COUNT(*) FROM \"" + row.msrmtTable + "\"");
      if (counted.empty() || counted[0].empty()) return -1;
      total += std::stoll(counted[0][0]);
    }
    return total;
  }

  // The reports of a measurement table in the order they were stored.
  std::vector<StoredReport> reports(const std::string& table) {
    std::vector<StoredReport> stored;
    // The name is the manager's own, read from Agent_Info; it is quoted as an identifier.
    query("SELECT msrmtReport FROM \"" + table + "\" ORDER BY serialNum",
          [&](sqlite3_stmt* s) { stored.push_back(parseReport(text(s, 0))); });
    return stored;
  }

  // Each row's columns as text. A failing statement gives the rows read so far and no test
  // failure: a reader of a database being written, or left by a killed manager, may meet a
  // busy database or a table not made yet, and judges the rows itself.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> result;
    run(sql, [&](sqlite3_stmt* s) {
      std::vector<std::string> row;
      for (int column = 0; column < sqlite3_column_count(s); ++column) row.push_back(text(s, column));
      result.push_back(std::move(row));
    });
    return result;
  }

  static StoredReport parseReport(const std::string& xml) {
    StoredReport report;
    xmlDoc* document = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (document == nullptr) {
      ADD_FAILURE() << "stored report does not parse: " << xml;
      return report;
    }
    xmlNode* root = xmlDocGetRootElement(document);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(root->name)), "Measurement_Report");
    report.serialNum = childText(root, "serial_num");
    report.scanReportNum = childText(root, "Scan_report_num");
    for (xmlNode* node = root->children; node != nullptr; node = node->next) {
      if (node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, BAD_CAST "Measurement") != 0) continue;
      report.measurements.push_back({childText(node, "Patient_ID"), childText(node, "Measurement_Type"),
                                     childText(node, "Measurement_Physio_Type"), childText(node, "Measurement_Unit"),
                                     childText(node, "Measurement_Value"), childText(node, "Precision"),
                                     childText(node, "Timestamp")});
    }
    xmlFreeDoc(document);
    return report;
  }

 private:
  // The text of the first child element of that name; "<absent>" when there is none.
  static std::string childText(xmlNode* parent, const char* name) {
    for (xmlNode* node = parent->children; node != nullptr; node = node->next) {
      if (node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, BAD_CAST name) != 0) continue;
      xmlChar* content = xmlNodeGetContent(node);
      std::string text = content == nullptr ? "" : reinterpret_cast<const char*>(content);
      xmlFree(content);
      return text;
    }
    return "<absent>";
  }

  static std::string text(sqlite3_stmt* s, int column) {
    const unsigned char* value = sqlite3_column_text(s, column);
    return value == nullptr ? "" : reinterpret_cast<const char*>(value);
  }

  // Runs `sql`, calling `row` for each row; what went wrong, or empty when nothing did.
  template <typename Row>
  std::string run(const std::string& sql, Row row) {
    if (db_ == nullptr) return "no database";
    // While the manager creates tables, a statement may meet a schema newer than the one it was
    // prepared for, more often than SQLite itself tries again: it is run anew, as long as it has
    // handed out no row.
    for (int attempt = 0;; ++attempt) {
      sqlite3_stmt* statement = nullptr;
      int code = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
      bool anyRow = false;
      if (code == SQLITE_OK) {
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
          anyRow = true;
          row(statement);
        }
      }
      const std::string error = code == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
      sqlite3_finalize(statement);
      if (code != SQLITE_SCHEMA || anyRow || attempt == 20) return error;
    }
  }

  // run(), with a failing statement a test failure.
  template <typename Row>
  void query(const std::string& sql, Row row) {
    const std::string error = run(sql, row);
    if (!error.empty()) ADD_FAILURE() << sql << ": " << error;
  }

  sqlite3* db_ = nullptr;
};
