// One measurement table per agent: its name, creating it, appending a report, the largest
// serialNum and reading reports back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/model/mds_info.h"

// "Measurements_<device specialization symbol>_<OUI>_<DID>".
std::string measurementTableName(const MdsInfo& mds);

// Creates the measurement table when it does not exist; the SQLite result code.
int createMeasurementTable(const std::string& table);

// Creates the table unless this process already has on the current connection; the SQLite
// result code.
int ensureMeasurementTable(const std::string& table);

// Forgets which tables ensureMeasurementTable made or found: after a rollback, which may have
// taken one with it.
void forgetKnownTables();

// Appends a report to the table, creating it when needed, as `serialNum` (for 0 or less the
// table's largest + 1); its serialNum goes to *serial when given. 0; -8; -9.
int32_t InsertMeasurementReport(const std::string& text, const std::string& table, int64_t* serial = nullptr,
                                int64_t serialNum = 0);

// A measurement table as this process knows it, found by its name once (by the thread that
// queues a report) and then written to without looking it up again. It stays valid until the
// process ends, whatever database is opened meanwhile.
struct MeasurementTableSlot;
MeasurementTableSlot* measurementTableSlot(const std::string& table);  // any thread
const std::string& measurementTableSlotName(const MeasurementTableSlot& slot);

// The report writer's append: creates the table unless this process has on the current
// connection, takes its largest serialNum + 1 for the report, lets `number` put it into the
// report's text (which it returns, to be written), and inserts the row as that serialNum, which
// goes to *serial when given. 0; -8 (table); -9 (row).
int32_t AppendNumberedReport(MeasurementTableSlot& slot,
                             const std::function<const std::string&(int64_t serialNum)>& number,
                             int64_t* serial = nullptr);

// The largest serialNum of the table; 0 when it has no rows; -1 on failure.
int64_t GetMaxSerial(const std::string& table);

// Forgets the largest serials known from earlier inserts and reads, so that the next
// GetMaxSerial asks the database: after a rollback, whose rows are gone.
void forgetKnownSerials();

// Which stored reports to read: the `count` most recent (all for 0 or less), or, when
// `afterSerial` is 0 or more, every report whose serialNum is above it (count aside).
struct ReportSelection {
  int32_t count = 0;
  int64_t afterSerial = -1;
};

// Hands the selected reports, oldest first, to `consume`, under the database hold; a non-zero
// answer stops the reading. 0, or -1.
int32_t ReadMeasurementReports(const std::string& table, ReportSelection selection,
                               const std::function<int32_t(std::string&&)>& consume);
inline int32_t ReadMeasurementReports(const std::string& table, int32_t count,
                                      const std::function<int32_t(std::string&&)>& consume) {
  return ReadMeasurementReports(table, ReportSelection{count, -1}, consume);
}

// The selected reports, oldest first, handed to `consume` in pages of at most `pageRows`, with
// the count of serial numbers of the selection still ahead (an upper bound of the rows to
// come). Each page is read under the database hold, which is let go before the page is handed
// on, so reports are stored between pages; the selection's range is fixed before the first
// page, so reports stored meanwhile are not read. A non-zero answer stops the reading. 0, or -1.
int32_t ReadMeasurementReportPages(const std::string& table, ReportSelection selection, size_t pageRows,
                                   const std::function<int32_t(std::vector<std::string>&, int64_t)>& consume);
