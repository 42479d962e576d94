#include "src/persistence/measurement_store.h"

#include <atomic>
#include <chrono>
#include <optional>

#include "src/common/console.h"
#include "src/documents/documents.h"
#include "src/documents/text_document.h"
#include "src/interpretation/nomenclature.h"
#include "src/interpretation/values.h"
#include "src/persistence/agent_registry.h"
#include "src/persistence/report_writer.h"
#include "src/persistence/sqlite_connection.h"

namespace {

// The time text of an observation: its first absolute time, else the current local time.
// The current time is read once per report (`now` holds it once read): a segment's thousands of
// entries without a time would otherwise read and format the clock for each.
std::string timeTextOf(const MetricObservation& observation, std::optional<std::string>& now) {
  for (const ObservedItem& item : observation.items) {
    if (item.kind == ITEM_ABSOLUTE_TIME) return formatAbsoluteTime(item.absoluteTime);
  }
  if (!now) now = formatCurrentTime();
  return *now;
}

void addMeasurement(TextDocument& report, int32_t personId, const MeasurementAttributes& metric,
                    const NumericValue& value, const std::string& time) {
  report.open(ELEMENT_MEASUREMENT);
  const std::string valueText =
      value.specialValue == 0 ? formatValue(value.value) : specialValueText(value.specialValue);
  report.textElement(ELEMENT_PATIENT_ID, formatInteger(personId).c_str());
  report.textElement(ELEMENT_MEASUREMENT_TYPE, getMdcSymbol(metric.type->code));
  if (value.physioId != 0) {
    report.textElement(ELEMENT_MEASUREMENT_PHYSIO_TYPE, getMdcSymbol(static_cast<uint32_t>(value.physioId)));
  }
  report.textElement(ELEMENT_MEASUREMENT_UNIT, getUnitText(static_cast<uint32_t>(metric.unitCode)));
  report.textElement(ELEMENT_MEASUREMENT_VALUE, valueText.c_str());
  report.textElement(ELEMENT_PRECISION, formatInteger(value.precision).c_str());
  report.textElement(ELEMENT_TIMESTAMP, time.c_str());
  report.close(ELEMENT_MEASUREMENT);
}

// Set once the manager writes reports from its queue without waiting for them.
std::atomic<bool>& backgroundWrites() {
  static std::atomic<bool> enabled{false};
  return enabled;
}

}  // namespace

void startBackgroundMeasurementWrites() { backgroundWrites().store(true); }

int createMeasurementTable(const std::string& table) {
  if (!isSafeTableName(table)) return SQLITE_MISUSE;
  return executeStatement("CREATE TABLE IF NOT EXISTS \"" + table +
                          "\" (serialNum INTEGER PRIMARY KEY AUTOINCREMENT, msrmtReport TEXT NOT NULL)");
}

int32_t StoreMeasurements(MeasurementSetPtr set, AgentSlot& slot) {
  if (!set) {
    consoleErr("\nParameter at FILE: %s :: Line: %d cannot be NULL\n", __FILE__, __LINE__);
    return -11;
  }
  if (slot.registered == 0) {
    std::lock_guard<std::mutex> lock(slot.pendingMutex);
    if (slot.pendingMeasurements.size() >= MAX_HELD_BACK_SETS) {
      consoleErr("\nMeasurements held back for this agent exceed %d sets: dropping the set %p\n",
                 static_cast<int>(MAX_HELD_BACK_SETS), static_cast<void*>(set.get()));
      return -1;
    }
    consoleErr("\nMeasurements table not yet ready. Deferring insertion until measurements table is ready: %p",
               static_cast<void*>(set.get()));
    slot.pendingMeasurements.push_back(std::move(set));
    return 0;
  }
  const std::string table = measurementTableName(slot.mds);
  std::string text;
  const int32_t written = backgroundWrites().load(std::memory_order_relaxed)
                              ? queueMeasurementReport(*set, table)
                              : writeMeasurementReport(*set, table, text);
  if (written == REPORT_NOT_RENDERED) {
    consoleErr("\n\nFailed to translate Measurement structure into XML\n\n");
    return -1;
  }
  printWrittenReport(text, written);
  return written == 0 ? 0 : -1;
}

int32_t RenderMeasurementReport(const MeasurementSet& set, std::string& text, size_t& serialAt) {
  // Written as text, not through a document tree: this runs for every received scan report.
  TextDocument document(ELEMENT_MEASUREMENT_REPORT);
  document.open(ELEMENT_SERIAL_NUM);
  serialAt = document.length();
  document.close(ELEMENT_SERIAL_NUM);
  document.textElement(ELEMENT_SCAN_REPORT_NUM, formatInteger(set.scanReportNo).c_str());
  std::optional<std::string> now;
  for (const PersonMeasurements& person : set.persons) {
    for (const MetricObservation& observation : person.observations) {
      if (observation.metric == nullptr || !observation.metric->type) continue;
      const std::string time = timeTextOf(observation, now);
      for (const ObservedItem& item : observation.items) {
        if (item.kind != ITEM_NUMERIC) continue;
        for (const NumericValue& value : item.values) {
          addMeasurement(document, person.personId, *observation.metric, value, time);
        }
      }
    }
  }
  std::optional<std::string> serialised = document.finish();
  if (!serialised) return -4;
  text = std::move(*serialised);
  return 0;
}

int32_t BuildMeasurementReport(const MeasurementSet& set, int64_t serial, std::string& text) {
  size_t serialAt = 0;
  if (RenderMeasurementReport(set, text, serialAt) != 0) return -4;
  text.insert(serialAt, formatInteger(static_cast<int32_t>(serial)));
  return 0;
}

int32_t InsertMeasurementReport(const std::string& text, const std::string& table) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  const std::string sql = "INSERT INTO \"" + table + "\" (msrmtReport) VALUES (?)";
  // The statement prepares only once the table exists; a table dropped since it was prepared
  // makes the step fail, and it is created again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    StatementUse insert(isSafeTableName(table) ? cachedStatement(sql) : nullptr);
    if (insert) {
      sqlite3_bind_text(insert.get(), 1, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
      const int stepped = sqlite3_step(insert.get());
      if (stepped == SQLITE_DONE) return 0;
      if (stepped != SQLITE_ERROR || attempt == 1) break;
    }
    const int created = createMeasurementTable(table);
    if (created != SQLITE_OK) {
      consoleErr("\nCreating Measurement TABLE %s failed with sqlite error code %d\n", table.c_str(), created);
      return -8;
    }
  }
  consoleErr("\nInserting Measurment Report into Sqlite table %s failed with this Error: %s\n", table.c_str(),
             databaseError());
  return -9;
}

int64_t GetMaxSerial(const std::string& table) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  StatementUse query(isSafeTableName(table) ? cachedStatement("SELECT MAX(serialNum) FROM \"" + table + "\"")
                                            : nullptr);
  if (!query) {
    consoleErr("\nSelecting MAX serial num from DB Failed: %s\n", databaseError());
    return -1;
  }
  const int stepped = sqlite3_step(query.get());
  if (stepped == SQLITE_DONE) return 0;
  if (stepped == SQLITE_ROW && sqlite3_column_count(query.get()) == 1) {
    return static_cast<int64_t>(sqlite3_column_int(query.get(), 0));
  }
  consoleErr("\n Couldn't obtain MAX\n");
  return -1;
}

int32_t ReadMeasurementReports(const std::string& table, int32_t count,
                               const std::function<int32_t(const std::string&)>& consume) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  const int64_t max = GetMaxSerial(table);
  if (max < 0) return -1;
  const int64_t low = count > 0 ? max - count + 1 : 0;
  Statement query = prepareStatement("SELECT msrmtReport FROM \"" + table +
                                     "\" WHERE serialNum BETWEEN ? AND ? ORDER BY serialNum");
  if (!query) {
    consoleErr("\nSelecting data from DB Failed\n");
    return -1;
  }
  if (sqlite3_column_count(query.get()) == 0) {
    consoleErr("\nMeasurement Table empty\n");
    return 0;
  }
  sqlite3_bind_int64(query.get(), 1, low);
  sqlite3_bind_int64(query.get(), 2, max);
  int stepped;
  while ((stepped = sqlite3_step(query.get())) == SQLITE_ROW) {
    // Handed over whole, however long the report is.
    const unsigned char* report = sqlite3_column_text(query.get(), 0);
    const int length = sqlite3_column_bytes(query.get(), 0);
    const std::string text(report == nullptr ? "" : reinterpret_cast<const char*>(report),
                           static_cast<size_t>(length));
    if (consume(text) != 0) {
      consoleErr("\nWriting Measurements to xml Doc failed\n");
      return -1;
    }
  }
  if (stepped != SQLITE_DONE) {
    consoleErr("\nError while reading selected rows\n");
    return -1;
  }
  return 0;
}

int32_t BuildCatResult(int64_t index, int32_t count, std::string& text) {
  // Reports still queued are written first, so cat shows every report received so far.
  flushMeasurementReports(std::chrono::seconds(10));
  ResultDocument document = NewResultDocument(ELEMENT_CAT_RESULT);
  if (!document) return -4;
  const std::string indexText = std::to_string(static_cast<int32_t>(index));
  if (AddTextElement(document.root, ELEMENT_AGENT_INDEX, indexText.c_str()) == nullptr) return -4;
  std::string table;
  if (GetMeasurementTableName(index, table) != 0 || !isSafeTableName(table)) {
    consoleErr("\nRetrieving Measurement Table name failed: No table for agent index %d exists\n",
               static_cast<int32_t>(index));
    return -3;
  }
  xmlNode* root = document.root;
  const int32_t read = ReadMeasurementReports(table, count, [root](const std::string& report) {
    return AppendDocumentElement(root, report);
  });
  if (read != 0) {
    consoleErr("\nFailed to retrieve measurements from XML\n");
    return -3;
  }
  std::optional<std::string> serialised = SerializeDocument(std::move(document));
  if (!serialised) return -4;
  text = std::move(*serialised);
  return 0;
}
