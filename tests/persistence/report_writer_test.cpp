// Reports written by many threads at once share transactions: none is lost or doubled, each
// table's SerialNums run without gaps or repeats and match the rows, a report that cannot be
// written fails alone, and the write-ahead log is checkpointed away from the writers. Reports
// queued without waiting are written in the order queued, and a full queue holds back the next.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "support/database_fixture.h"
#include "support/wait.h"
#include "src/persistence/checkpointer.h"
#include "src/persistence/measurement_store.h"
#include "src/persistence/report_tally.h"
#include "src/persistence/report_writer.h"

namespace {

using ReportWriterTest = DatabaseTest;

// Body mass in kg, the metric of every report here.
MeasurementAttributes bodyMass() {
  MeasurementAttributes metric;
  metric.type = std::make_unique<TypeValue>(TypeValue{2, 57664});
  metric.unitCode = 1731;
  return metric;
}

MeasurementSet setWithReportNumber(const MeasurementAttributes& metric, int32_t number) {
  MeasurementSet set;
  set.scanReportNo = number;
  PersonMeasurements person;
  person.personId = 1;
  MetricObservation observation;
  observation.metric = &metric;
  ObservedItem item;
  item.kind = ITEM_NUMERIC;
  item.values = {NumericValue{0, 0, 70.5, 1}};
  observation.items.push_back(std::move(item));
  person.observations.push_back(std::move(observation));
  set.persons.push_back(std::move(person));
  return set;
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return "";
  const size_t end = text.find(close, start);
  return text.substr(start + open.size(), end - start - open.size());
}

TEST_F(ReportWriterTest, ConcurrentWritersLoseNothingAndNumberEachTableWithoutRepeats) {
  const MeasurementAttributes metric = bodyMass();
  constexpr int kThreads = 16;
  constexpr int kReports = 40;
  const std::string tables[] = {"Measurements_shared_1", "Measurements_shared_2"};
  // A third of the threads write to a name no table may have: only their reports fail.
  const std::string refused = "Measurements bad\"name";
  std::atomic<int> failures{0};
  std::atomic<int> wrongResults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool bad = t % 3 == 2;
      const std::string& table = bad ? refused : tables[t % 2];
      for (int i = 0; i < kReports; ++i) {
        const MeasurementSet set = setWithReportNumber(metric, t * 1000 + i);
        std::string text;
        const int32_t result = writeMeasurementReport(set, table, text);
        if (result != 0) ++failures;
        if ((result != 0) != bad) ++wrongResults;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongResults.load(), 0);
  int badThreads = 0;
  for (int t = 0; t < kThreads; ++t) badThreads += t % 3 == 2 ? 1 : 0;
  EXPECT_EQ(failures.load(), badThreads * kReports);

  std::set<int32_t> reportNumbers;
  for (const std::string& table : tables) {
    Statement rows = prepareStatement("SELECT serialNum, msrmtReport FROM " + table + " ORDER BY serialNum");
    ASSERT_TRUE(rows);
    int64_t expected = 1;
    while (sqlite3_step(rows.get()) == SQLITE_ROW) {
      const std::string text = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 1));
      EXPECT_EQ(sqlite3_column_int64(rows.get(), 0), expected);
      EXPECT_EQ(between(text, "<serial_num>", "</serial_num>"), std::to_string(expected)) << "its own row's number";
      EXPECT_TRUE(reportNumbers.insert(std::stoi(between(text, "<Scan_report_num>", "</"))).second)
          << "a report stored twice";
      ++expected;
    }
  }
  EXPECT_EQ(reportNumbers.size(), static_cast<size_t>((kThreads - badThreads) * kReports));
}

TEST_F(ReportWriterTest, TheLogIsCheckpointedIntoTheDatabaseFile) {
  const MeasurementAttributes metric = bodyMass();
  // Reports of about 40 kB, written without a pause, three times the log's limit in all.
  MeasurementSet set = setWithReportNumber(metric, 0);
  for (int i = 0; i < 400; ++i) set.persons[0].observations.push_back(set.persons[0].observations[0]);
  std::string text;
  ASSERT_EQ(writeMeasurementReport(set, "Measurements_log", text), 0);
  const int64_t reports = 3 * CHECKPOINT_LOG_LIMIT_BYTES / static_cast<int64_t>(text.size());
  for (int64_t i = 1; i < reports; ++i) ASSERT_EQ(writeMeasurementReport(set, "Measurements_log", text), 0);
  ASSERT_EQ(checkpointNow(), SQLITE_OK);
  EXPECT_EQ(queryText("SELECT COUNT(*) FROM Measurements_log"), std::to_string(reports));
  // The rows reached the database file itself, and the log was started afresh rather than grown
  // (written without a restart, it would hold three times the limit).
  EXPECT_GT(static_cast<int64_t>(std::filesystem::file_size(path_)), 2 * CHECKPOINT_LOG_LIMIT_BYTES);
  EXPECT_LT(static_cast<int64_t>(std::filesystem::file_size(path_ + "-wal")), 2 * CHECKPOINT_LOG_LIMIT_BYTES);
}

TEST_F(ReportWriterTest, ATableOfAnEarlierDatabaseIsCreatedAgainInTheNext) {
  const MeasurementAttributes metric = bodyMass();
  // Databases opened in turn; a new connection may come at the address of a closed one.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(InitDatabaseAt(directory_ + "/turn" + std::to_string(i) + ".db"), 0);
    std::string text;
    ASSERT_EQ(writeMeasurementReport(setWithReportNumber(metric, i), "Measurements_each", text), 0);
    EXPECT_EQ(queryText("SELECT COUNT(*) FROM Measurements_each"), "1");
  }
}

// The serials of a table, each with the serial its text holds; "" when the two differ.
std::vector<int64_t> rowSerials(const std::string& table) {
  std::vector<int64_t> serials;
  Statement rows = prepareStatement("SELECT serialNum, msrmtReport FROM \"" + table + "\" ORDER BY serialNum");
  while (rows && sqlite3_step(rows.get()) == SQLITE_ROW) {
    const int64_t serial = sqlite3_column_int64(rows.get(), 0);
    const std::string text = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 1));
    serials.push_back(between(text, "<serial_num>", "</serial_num>") == std::to_string(serial) ? serial : -serial);
  }
  return serials;
}

// New tables leave sqlite_sequence alone; a table an earlier version made with AUTOINCREMENT
// goes on from its rows, with row and text numbered alike.
TEST_F(ReportWriterTest, NewTablesAndTablesOfEarlierVersionsNumberAlike) {
  ASSERT_EQ(executeStatement("CREATE TABLE Measurements_old (serialNum INTEGER PRIMARY KEY AUTOINCREMENT, "
                             "msrmtReport TEXT NOT NULL)"),
            SQLITE_OK);
  ASSERT_EQ(executeStatement("INSERT INTO Measurements_old (msrmtReport) VALUES "
                             "('<serial_num>1</serial_num>'), ('<serial_num>2</serial_num>')"),
            SQLITE_OK);
  const MeasurementAttributes metric = bodyMass();
  for (int i = 0; i < 2; ++i) {
    for (const char* table : {"Measurements_old", "Measurements_new"}) {
      std::string text;
      ASSERT_EQ(writeMeasurementReport(setWithReportNumber(metric, i), table, text), 0);
    }
  }
  EXPECT_EQ(rowSerials("Measurements_old"), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(rowSerials("Measurements_new"), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(queryText("SELECT sql FROM sqlite_master WHERE name = 'Measurements_new'"),
            "CREATE TABLE \"Measurements_new\" (serialNum INTEGER PRIMARY KEY, msrmtReport TEXT NOT NULL)");
  EXPECT_EQ(queryText("SELECT group_concat(name || '=' || seq) FROM sqlite_sequence WHERE name LIKE 'Measurements%'"),
            "Measurements_old=4");
}

// More tables than the statement cache holds: statements of tables not written lately are let
// go and prepared again when needed, and every table is numbered as if they never were.
TEST_F(ReportWriterTest, MoreTablesThanCachedStatementsAreWrittenAlike) {
  const MeasurementAttributes metric = bodyMass();
  const size_t tables = STATEMENT_CACHE_LIMIT + 100;
  for (int round = 0; round < 2; ++round) {
    for (size_t t = 0; t < tables; ++t) {
      std::string text;
      ASSERT_EQ(writeMeasurementReport(setWithReportNumber(metric, round), "Measurements_t" + std::to_string(t), text),
                0);
    }
    EXPECT_LE(cachedStatementCount(), STATEMENT_CACHE_LIMIT);
  }
  for (size_t t = 0; t < tables; t += 97) {
    EXPECT_EQ(rowSerials("Measurements_t" + std::to_string(t)), (std::vector<int64_t>{1, 2})) << t;
  }
}

TEST_F(ReportWriterTest, QueuedReportsAreWrittenInTheOrderQueuedOnceFlushed) {
  const MeasurementAttributes metric = bodyMass();
  constexpr int kThreads = 8;
  constexpr int kReports = 100;
  const std::string tables[] = {"Measurements_queued_1", "Measurements_queued_2"};
  const ReportTally before = reportTally();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kReports; ++i) {
        EXPECT_EQ(queueMeasurementReport(setWithReportNumber(metric, t * 1000 + i), tables[t % 2]), 0);
      }
      // A report that cannot be written costs only itself.
      EXPECT_EQ(queueMeasurementReport(setWithReportNumber(metric, -1), "Measurements bad\"name"), 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(flushMeasurementReports(std::chrono::seconds(30)));

  size_t stored = 0;
  for (const std::string& table : tables) {
    Statement rows = prepareStatement("SELECT serialNum, msrmtReport FROM " + table + " ORDER BY serialNum");
    ASSERT_TRUE(rows);
    int64_t expected = 1;
    std::vector<int> lastOfThread(kThreads, -1);
    while (sqlite3_step(rows.get()) == SQLITE_ROW) {
      const std::string text = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 1));
      EXPECT_EQ(sqlite3_column_int64(rows.get(), 0), expected);
      EXPECT_EQ(between(text, "<serial_num>", "</serial_num>"), std::to_string(expected));
      const int number = std::stoi(between(text, "<Scan_report_num>", "</"));
      EXPECT_EQ(number % 1000, lastOfThread[static_cast<size_t>(number / 1000)] + 1) << "out of order: " << number;
      lastOfThread[static_cast<size_t>(number / 1000)] = number % 1000;
      ++expected;
      ++stored;
    }
  }
  EXPECT_EQ(stored, static_cast<size_t>(kThreads * kReports));
  // What the status command tells: every row stored and every report refused is counted once.
  const ReportTally after = reportTally();
  EXPECT_EQ(after.stored - before.stored, static_cast<uint64_t>(kThreads * kReports));
  EXPECT_EQ(after.notStored - before.notStored, static_cast<uint64_t>(kThreads));
}

TEST(ReportCounter, KeepsEachReasonUntilTheLastPlaceThenCountsTheRestTogether) {
  ReportCounter counter;
  counter.stored(3);
  counter.notStored("");
  counter.notStored("database or disk is full");
  counter.notStored("database or disk is full");
  for (int i = 0; i < 20; ++i) counter.notStored("reason " + std::to_string(i));
  const ReportTally tally = counter.tally();
  EXPECT_EQ(tally.stored, 3u);
  EXPECT_EQ(tally.notStored, 23u);
  ASSERT_EQ(tally.reasons.size(), REPORT_TALLY_REASONS);
  EXPECT_EQ(tally.reasons[0].reason, "the database refused it");
  EXPECT_EQ(tally.reasons[1].reason, "database or disk is full");
  EXPECT_EQ(tally.reasons[1].count, 2u);
  EXPECT_EQ(tally.reasons[14].reason, "reason 12");
  EXPECT_EQ(tally.reasons.back().reason, kOtherReasons);
  EXPECT_EQ(tally.reasons.back().count, 7u);  // reasons 13 to 19
}

TEST_F(ReportWriterTest, AFullQueueHoldsBackTheNextReportUntilTheWriterCatchesUp) {
  const MeasurementAttributes metric = bodyMass();
  // Another connection holds the write lock, so nothing queued can be written meanwhile.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  constexpr int kReports = static_cast<int>(REPORT_QUEUE_LIMIT + REPORT_BATCH_LIMIT) + 100;  // more than both hold
  std::atomic<int> queued{0};
  std::thread producer([&] {
    for (int i = 0; i < kReports; ++i) {
      if (queueMeasurementReport(setWithReportNumber(metric, i), "Measurements_full") == 0) ++queued;
    }
  });
  // The queue fills up, and then stays short of the last reports while nothing can be written.
  EXPECT_TRUE(waitFor([&] { return queued.load() >= static_cast<int>(REPORT_QUEUE_LIMIT); }, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(queued.load(), kReports) << "the queue took every report while none could be written";
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  producer.join();
  sqlite3_close(other);
  EXPECT_EQ(queued.load(), kReports);
  ASSERT_TRUE(flushMeasurementReports(std::chrono::seconds(30)));
  EXPECT_EQ(queryText("SELECT COUNT(*) FROM Measurements_full"), std::to_string(kReports));
}

}  // namespace
