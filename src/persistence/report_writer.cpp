#include "src/persistence/report_writer.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <semaphore>
#include <unordered_set>
#include <vector>

#include "src/common/console.h"
#include "src/persistence/measurement_store.h"
#include "src/persistence/sqlite_connection.h"

namespace {

// A batch stays short enough that its writer returns quickly to its own agent.
constexpr size_t kMaxBatch = 256;

// A report waiting to be written. Its thread sleeps on `wake` until the report is written or
// the thread is to write the next batch; whoever wakes it sets `written` or `lead` first.
struct QueuedReport {
  const MeasurementSet* set;
  const std::string* table;
  std::string* text;
  int32_t result = 0;
  // Read by the report's own thread before it sleeps, set by another before it wakes it.
  std::atomic<bool> written{false};
  std::atomic<bool> lead{false};
  std::binary_semaphore wake{0};
};

struct Batches {
  std::mutex mutex;
  std::deque<QueuedReport*> queue;  // guarded by mutex
  bool writing = false;             // a thread is writing a batch; guarded by mutex
};

// Never destroyed: agent threads may still store reports while the process exits.
Batches& batches() {
  static Batches* instance = new Batches();
  return *instance;
}

// Tables created or found by this process on the current connection; guarded by the database.
struct KnownTables {
  uint64_t generation = 0;
  std::unordered_set<std::string> names;
};

KnownTables& knownTables() {
  static KnownTables* known = new KnownTables();  // never destroyed, like the batches
  return *known;
}

// Creates the table unless this connection already has; false when it cannot be created.
bool ensureTable(const std::string& table) {
  KnownTables* known = &knownTables();
  if (known->generation != databaseGeneration()) {
    known->names.clear();
    known->generation = databaseGeneration();
  }
  if (known->names.count(table) != 0) return true;
  const int created = createMeasurementTable(table);
  if (created != SQLITE_OK) {
    consoleErr("\nCreating Measurement TABLE %s failed with sqlite error code %d\n", table.c_str(), created);
    return false;
  }
  known->names.insert(table);
  return true;
}

// The serial is read and the row written under the same database hold, so two agents sharing a
// table never give two reports the same SerialNum.
int32_t writeOne(const QueuedReport& report) {
  if (!ensureTable(*report.table)) return -8;
  const int64_t max = GetMaxSerial(*report.table);
  if (max < 0) return -9;
  const int64_t serial = max + 1;
  if (BuildMeasurementReport(*report.set, serial, *report.text) != 0) return REPORT_NOT_RENDERED;
  return InsertMeasurementReport(*report.text, *report.table);
}

void writeBatch(const std::vector<QueuedReport*>& batch) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  if (batch.size() > 1 && executeCached("BEGIN IMMEDIATE") == SQLITE_OK) {
    bool allWritten = true;
    for (QueuedReport* report : batch) {
      report->result = writeOne(*report);
      allWritten = allWritten && report->result == 0;
    }
    if (allWritten && executeCached("COMMIT") == SQLITE_OK) return;
    executeCached("ROLLBACK");
    knownTables().names.clear();  // tables created in the batch are gone with it
    // Something failed: each report again on its own, so a bad one costs only itself.
  }
  for (QueuedReport* report : batch) report->result = writeOne(*report);
}

}  // namespace

int32_t writeMeasurementReport(const MeasurementSet& set, const std::string& table, std::string& text) {
  Batches& shared = batches();
  QueuedReport report{&set, &table, &text};
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.queue.push_back(&report);
    if (!shared.writing) {
      shared.writing = true;
      report.lead = true;  // nobody writes: this thread writes what is queued
    }
  }
  for (;;) {
    if (!report.lead) report.wake.acquire();
    if (report.written) return report.result;
    std::vector<QueuedReport*> batch;
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      const size_t taken = std::min(shared.queue.size(), kMaxBatch);
      batch.assign(shared.queue.begin(), shared.queue.begin() + static_cast<std::ptrdiff_t>(taken));
      shared.queue.erase(shared.queue.begin(), shared.queue.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    writeBatch(batch);
    // Each writer of the batch is woken on its own, rather than every waiting thread at once.
    for (QueuedReport* done : batch) {
      done->written = true;
      if (done != &report) done->wake.release();
    }
    if (!report.written) continue;  // more were queued ahead of it: this thread writes on
    QueuedReport* next = nullptr;
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      if (shared.queue.empty()) {
        shared.writing = false;
      } else {
        next = shared.queue.front();  // the longest waiting thread writes the next batch
      }
    }
    if (next != nullptr) {
      next->lead = true;
      next->wake.release();
    }
    return report.result;
  }
}
