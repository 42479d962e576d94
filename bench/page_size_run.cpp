// The page size of a new database, by measurement: SQLite alone, opened as the manager opens its
// database, with the manager's measurement tables, writes blood-pressure reports of the size the
// simulator's are (1.4 kB) the way the manager writes them: round robin over one table per
// agent, as many rows per transaction as agents report at once. For each page size it prints the
// rows per second and the bytes on disk per report once the log is copied in.
//
//   build/bench-page-size [--rows N] [--in DIR]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "src/common/console.h"
#include "src/persistence/measurement_table.h"
#include "src/persistence/sqlite_connection.h"

namespace {

// One report as the manager stores it: a blood pressure's four measurements (1.4 kB) or, with
// `measurements` 2, the size of a weighing scale's (0.75 kB).
std::string report(long serial, size_t measurements) {
  std::string text = "<?xml version=\"1.0\"?>\n<Measurement_Report><serial_num>" + std::to_string(serial) +
                     "</serial_num><Scan_report_num>" + std::to_string(serial % 65536) + "</Scan_report_num>";
  const char* const parts[][3] = {{"MDC_PRESS_BLD_NONINV", "MDC_PRESS_BLD_NONINV_SYS", "mmHg"},
                                  {"MDC_PRESS_BLD_NONINV", "MDC_PRESS_BLD_NONINV_DIA", "mmHg"},
                                  {"MDC_PRESS_BLD_NONINV", "MDC_PRESS_BLD_NONINV_MEAN", "mmHg"},
                                  {"MDC_PULS_RATE_NON_INV", nullptr, "bpm"}};
  int value = 60 + static_cast<int>(serial % 90);
  for (size_t m = 0; m < measurements; ++m) {
    const auto& part = parts[m];
    text += "<Measurement><Patient_ID>65535</Patient_ID><Measurement_Type>";
    text += part[0];
    text += "</Measurement_Type>";
    if (part[1] != nullptr) text += std::string("<Measurement_Physio_Type>") + part[1] + "</Measurement_Physio_Type>";
    text += std::string("<Measurement_Unit>") + part[2] + "</Measurement_Unit><Measurement_Value>" +
            std::to_string(value++) + ".00</Measurement_Value><Precision>0</Precision>"
            "<Timestamp>00:50:34.42 01/04/2027</Timestamp></Measurement>";
  }
  return text + "</Measurement_Report>";
}

struct Result {
  double rowsPerSecond = 0;
  double bytesPerReport = 0;
};

// `rows` reports over `tables` tables, `perTransaction` rows per transaction, into a new database
// of `pageSize` bytes per page.
Result run(const std::string& path, int pageSize, int tables, int perTransaction, long rows, size_t measurements) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  // The page size is the database's from its first write on: set before the manager's opening
  // turns the log on.
  sqlite3* fresh = nullptr;
  sqlite3_open(path.c_str(), &fresh);
  sqlite3_exec(fresh, ("PRAGMA page_size=" + std::to_string(pageSize) + "; VACUUM;").c_str(), nullptr, nullptr,
               nullptr);
  sqlite3_close(fresh);
  if (openDatabase(path) != SQLITE_OK) return {};
  std::vector<std::string> names;
  for (int t = 0; t < tables; ++t) {
    names.push_back("Measurements_MDC_DEV_SPEC_PROFILE_BPM_6697985_" + std::to_string(8590000000 + t));
    createMeasurementTable(names.back());
  }
  std::vector<std::string> texts;
  for (long serial = 1; serial <= 64; ++serial) texts.push_back(report(serial, measurements));
  const auto start = std::chrono::steady_clock::now();
  for (long written = 0; written < rows;) {
    if (perTransaction > 1) executeCached("BEGIN IMMEDIATE");
    for (int i = 0; i < perTransaction && written < rows; ++i, ++written) {
      InsertMeasurementReport(texts[static_cast<size_t>(written % 64)], names[static_cast<size_t>(written % tables)]);
    }
    if (perTransaction > 1) executeCached("COMMIT");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  closeDatabaseForExit();
  return {static_cast<double>(rows) / seconds,
          static_cast<double>(std::filesystem::file_size(path)) / static_cast<double>(rows)};
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 100000;
  std::string parent = "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--rows" && i + 1 < argc) {
      rows = std::atol(argv[++i]);
    } else if (option == "--in" && i + 1 < argc) {
      parent = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench-page-size [--rows N] [--in DIR]\n");
      return 2;
    }
  }
  setConsoleQuiet(true);
  std::string pattern = parent + "/phd-page-size-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  // Agents reporting at once, with that many rows per transaction: one agent, sixteen, 128.
  const int loads[] = {1, 16, 128};
  for (size_t measurements : std::initializer_list<size_t>{4, 2}) {
    std::printf("reports of %zu measurements (%zu bytes)\n%-10s", measurements, report(1, measurements).size(),
                "page size");
    for (int agents : loads) std::printf("  %3d agent%s: rows/s  bytes/report", agents, agents == 1 ? " " : "s");
    std::printf("\n");
    for (int pageSize : {512, 1024, 2048, 4096, 8192, 16384}) {
      std::printf("%-10d", pageSize);
      for (int agents : loads) {
        const Result result = run(pattern + "/pages.db", pageSize, agents, agents, rows, measurements);
        std::printf("  %18.0f  %12.0f", result.rowsPerSecond, result.bytesPerReport);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(pattern);
  return 0;
}
