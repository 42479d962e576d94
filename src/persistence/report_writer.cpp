#include "src/persistence/report_writer.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/common/threads.h"
#include "src/export/outbox_body.h"
#include "src/interpretation/values.h"
#include "src/persistence/database_file_watch.h"
#include "src/persistence/measurement_report.h"
#include "src/persistence/measurement_table.h"
#include "src/persistence/outbox_table.h"
#include "src/persistence/report_tally.h"
#include "src/persistence/sqlite_connection.h"

namespace {

// Besides REPORT_QUEUE_LIMIT reports, the queue holds at most this many bytes of reports (but
// always one): a segment of thousands of entries is a document of megabytes.
constexpr size_t kQueueLimitBytes = 16u << 20;
// How long the writer lets reports gather before it writes those nobody waits for. Reports that
// agents wait for are written at once: those that arrive while a batch is written make up the
// next, which under load is as many as a pause would gather, and with none of its delay.
constexpr std::chrono::microseconds kGatherPause{1000};

// Set once, waited for once. Not a std::binary_semaphore: its wait spins and yields the processor
// a few dozen times before it sleeps, and a thread waiting for a commit waits for milliseconds,
// with a hundred others doing the same.
class OneShotEvent {
 public:
  // Notifies under the lock: the waiter may return, and its event go, as soon as the lock is
  // free, so nothing of the event may be touched after it.
  void set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    condition_.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool set_ = false;
};

// A thread waiting for its own reports (the sets of one call): the writer fills in each result
// and, once the last is in, the call is woken. The writer wakes only the first call a batch
// completed; each call woken wakes the next two of the batch's list, so that waking a batch
// takes a few steps spread over the woken threads instead of one wake-up per report on the
// writer, which is the one thread every report waits for.
struct Waiter {
  std::vector<WrittenReport> reports;
  // Reports not yet written or failed, and one more while the call still queues them.
  std::atomic<size_t> outstanding{0};
  OneShotEvent done;
  std::shared_ptr<const std::vector<Waiter*>> woken;  // the batch's completed calls
  size_t wakePosition = 0;                            // this call's place in *woken

  // Wakes this call's two successors in the batch's list; after waiting for `done`.
  void wakeSuccessors() {
    const std::shared_ptr<const std::vector<Waiter*>> list = std::move(woken);
    if (!list) return;
    for (size_t next = 2 * wakePosition + 1; next <= 2 * wakePosition + 2 && next < list->size(); ++next) {
      (*list)[next]->done.set();
    }
  }
};

struct QueuedReport {
  MeasurementTableSlot* table = nullptr;  // found by the queueing thread
  std::string text;         // the document; its SerialNum's digits are put in when it is written
  size_t serialAt = 0;      // where the digits go
  size_t serialDigits = 0;  // how many digits are in the text now
  bool toOutbox = false;    // written with an outbox row holding `body`
  std::string body;         // the outbox row's JSON, rendered when the report was queued
  int32_t result = 0;
  std::string failure;       // the database's reason when it was not written
  std::string owner;         // who sent it, for the failure message of a report nobody waits for
  Waiter* waiter = nullptr;  // null when nobody waits for this report
  size_t waiterSlot = 0;     // which of the waiter's reports it is
};

struct ReportQueue {
  std::mutex mutex;
  std::condition_variable work;     // a report was queued for an idle writer
  std::condition_variable room;     // reports were taken from a full queue
  std::condition_variable written;  // a batch was written
  // A vector, taken whole by swapping it with the writer's emptied batch: nothing is moved or
  // allocated per report, and each keeps its room from one batch to the next.
  std::vector<QueuedReport> reports;
  size_t bytes = 0;
  bool writerIdle = false;
  uint64_t queuedCount = 0;   // reports ever queued
  uint64_t writtenCount = 0;  // reports ever written or failed
  size_t waiting = 0;         // queued reports whose thread waits for them
  std::once_flag writerStarted;
};

// What a queued report counts against kQueueLimitBytes.
size_t queuedBytes(const QueuedReport& report) { return report.text.size() + report.body.size(); }

// Never destroyed: agent threads may still store reports while the process exits.
ReportQueue& reportQueue() {
  static ReportQueue* instance = new ReportQueue();
  return *instance;
}

// After a rollback: tables created and rows written in the transaction are gone with it.
void forgetRolledBack() {
  forgetKnownTables();
  forgetKnownSerials();
}

// The rows the outbox held when the transaction being written began, plus those it added;
// -1 until the first report with an outbox row reads it.
struct OutboxSpace {
  int64_t waiting = -1;
};

// The serial is taken and the row written under the same database hold, so two agents sharing a
// table never give two reports the same SerialNum. A report with an outbox row is written only
// while the outbox has room, and its outbox row right after it, inside the caller's transaction.
int32_t writeRow(QueuedReport& report, OutboxSpace& outbox) {
  if (report.toOutbox) {
    if (outbox.waiting < 0) outbox.waiting = outboxRowsWaiting();
    if (outbox.waiting < 0) return RESULT_ROW_FAILED;
    if (outbox.waiting >= outboxLimit()) {
      report.failure = outboxFullReason(outbox.waiting);
      return RESULT_ROW_FAILED;
    }
  }
  int64_t serial = 0;
  // The row's serialNum is the one put into its text, whatever the table's own counter would
  // give. In place: a segment's document is megabytes. A report written again after a rollback
  // replaces the digits it had.
  const int32_t inserted = AppendNumberedReport(
      *report.table,
      [&report](int64_t serialNum) -> const std::string& {
        const std::string digits = formatInteger(static_cast<int32_t>(serialNum));
        report.text.replace(report.serialAt, report.serialDigits, digits);
        report.serialDigits = digits.size();
        return report.text;
      },
      &serial);
  if (inserted != 0 || !report.toOutbox) return inserted;
  if (InsertOutboxRow(measurementTableSlotName(*report.table), serial, report.body) != 0) return RESULT_ROW_FAILED;
  ++outbox.waiting;
  return 0;
}

// Writes the row and keeps the reason when it cannot be written (the database's, unless the
// outbox is full); the caller holds the database, so the reason is that of this report's failure.
int32_t writeOne(QueuedReport& report, OutboxSpace& outbox) {
  report.failure.clear();
  const int32_t result = writeRow(report, outbox);
  if (result != 0 && report.failure.empty()) report.failure = databaseError();
  return result;
}

// A report on its own. With an outbox row it gets a transaction of its own, so that both rows
// are written or neither; without, it is written as it always was.
int32_t writeAlone(QueuedReport& report) {
  OutboxSpace outbox;
  if (!report.toOutbox) return writeOne(report, outbox);
  if (executeCached("BEGIN IMMEDIATE") != SQLITE_OK) {
    report.failure = databaseError();
    return RESULT_ROW_FAILED;
  }
  const int32_t result = writeOne(report, outbox);
  if (result == 0 && executeCached("COMMIT") == SQLITE_OK) return 0;
  if (result == 0) report.failure = databaseError();
  executeCached("ROLLBACK");
  forgetRolledBack();
  return result == 0 ? RESULT_ROW_FAILED : result;
}

void writeBatch(std::vector<QueuedReport>& batch) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  // Written to a file nobody finds, a report would be confirmed and lost: it fails instead.
  const std::string lost = databaseFileLost();
  if (!lost.empty()) {
    for (QueuedReport& report : batch) {
      report.result = RESULT_ROW_FAILED;
      report.failure = lost;
    }
    return;
  }
  if (batch.size() > 1 && executeCached("BEGIN IMMEDIATE") == SQLITE_OK) {
    OutboxSpace outbox;
    bool allWritten = true;
    for (QueuedReport& report : batch) {
      report.result = writeOne(report, outbox);
      allWritten = allWritten && report.result == 0;
    }
    if (allWritten && executeCached("COMMIT") == SQLITE_OK) return;
    executeCached("ROLLBACK");
    forgetRolledBack();
    // Something failed: each report again on its own, so a bad one costs only itself.
  }
  for (QueuedReport& report : batch) report.result = writeAlone(report);
}

// A waiting thread gets its result and prints it itself; the rest is printed here, once the
// batch is written, not while it is, so the log never holds up the writing. A call whose last
// report this was joins `completed`.
void finish(QueuedReport& report, std::vector<Waiter*>& completed) {
  const bool written = report.result == 0;
  if (written) {
    countReportsStored(1);
  } else {
    countReportNotStored(report.failure);
  }
  if (report.waiter == nullptr) {
    static const std::string kNotWritten;
    printWrittenReport(written ? report.text : kNotWritten, report.result);
    if (!written) printReportNotStored(report.owner, report.failure);
    return;
  }
  Waiter* waiter = report.waiter;
  WrittenReport& result = waiter->reports[report.waiterSlot];
  result.result = report.result;
  result.failure = std::move(report.failure);
  if (written) result.text = std::move(report.text);
  if (waiter->outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1) completed.push_back(waiter);
}

// Wakes the calls the batch completed, by way of the first (see Waiter). `completed` is copied,
// not moved, so that it keeps its room for the next batch.
void wakeCompleted(std::vector<Waiter*>& completed) {
  if (completed.empty()) return;
  std::shared_ptr<const std::vector<Waiter*>> list;
  try {
    list = std::make_shared<const std::vector<Waiter*>>(completed);
  } catch (const std::bad_alloc&) {
    for (Waiter* waiter : completed) waiter->done.set();  // each by the writer, then
    completed.clear();
    return;
  }
  completed.clear();
  for (size_t i = 0; i < list->size(); ++i) {
    (*list)[i]->woken = list;
    (*list)[i]->wakePosition = i;
  }
  Waiter* first = list->front();
  list.reset();
  first->done.set();
}

[[noreturn]] void writeQueuedReports() {
  ReportQueue& queue = reportQueue();
  std::vector<QueuedReport> batch;
  std::vector<Waiter*> completed;
  // Room for a whole batch's calls from the start: finishing a batch never asks for memory, so
  // every waiting call is woken whatever else failed.
  completed.reserve(REPORT_BATCH_LIMIT);
  for (;;) {
    batch.clear();
    {
      std::unique_lock<std::mutex> lock(queue.mutex);
      queue.writerIdle = queue.reports.empty();
      queue.work.wait(lock, [&] { return !queue.reports.empty(); });
      queue.writerIdle = false;
      // Reports arriving meanwhile join the batch, so a steady stream costs a commit (and a
      // wake-up) per pause rather than per report.
      if (queue.waiting == 0 && queue.reports.size() < REPORT_BATCH_LIMIT) {
        lock.unlock();
        std::this_thread::sleep_for(kGatherPause);
        lock.lock();
      }
      if (queue.reports.size() <= REPORT_BATCH_LIMIT) {
        batch.swap(queue.reports);
        queue.bytes = 0;
        queue.waiting = 0;
      } else {
        const auto end = queue.reports.begin() + static_cast<std::ptrdiff_t>(REPORT_BATCH_LIMIT);
        batch.assign(std::make_move_iterator(queue.reports.begin()), std::make_move_iterator(end));
        queue.reports.erase(queue.reports.begin(), end);
        for (const QueuedReport& report : batch) {
          queue.bytes -= queuedBytes(report);
          if (report.waiter != nullptr) --queue.waiting;
        }
      }
    }
    queue.room.notify_all();
    try {
      writeBatch(batch);
    } catch (const std::bad_alloc&) {
      // The batch's reports fail, and their waiters and the flush are still told so: a writer
      // that let this out would leave them waiting for ever. A transaction it had begun ends.
      {
        std::unique_lock<std::recursive_mutex> database = lockDatabase();
        if (sqlite3_get_autocommit(databaseConnection()) == 0) executeCached("ROLLBACK");
        forgetRolledBack();
      }
      for (QueuedReport& report : batch) {
        report.result = RESULT_OUT_OF_MEMORY;
        report.failure = "out of memory";
      }
    }
    for (QueuedReport& report : batch) finish(report, completed);
    wakeCompleted(completed);
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      queue.writtenCount += batch.size();
    }
    queue.written.notify_all();
  }
}

// Renders the set (and, with the outbox on, its outbox body for `device`) and queues it;
// RESULT_NOT_BUILT, or RESULT_ROW_FAILED without a writer.
int32_t enqueue(const MeasurementSet& set, const std::string& table, const MdsInfo* device, Waiter* waiter,
                size_t waiterSlot, const std::string& owner) {
  QueuedReport report;
  if (RenderMeasurementReport(set, report.text, report.serialAt) != 0) return RESULT_NOT_BUILT;
  if (outboxEnabled()) {
    static const MdsInfo kUnknownDevice;
    if (renderOutboxBody(device != nullptr ? *device : kUnknownDevice, set, std::chrono::system_clock::now(),
                         gatewayUtcOffset, report.body) != 0) {
      return RESULT_NOT_BUILT;
    }
    report.toOutbox = true;
  }
  report.table = measurementTableSlot(table);
  report.owner = owner;
  report.waiter = waiter;
  report.waiterSlot = waiterSlot;
  if (!startReportWriter()) return RESULT_ROW_FAILED;
  ReportQueue& queue = reportQueue();
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock(queue.mutex);
    queue.room.wait(lock, [&] {
      return queue.reports.empty() ||
             (queue.reports.size() < REPORT_QUEUE_LIMIT && queue.bytes + queuedBytes(report) <= kQueueLimitBytes);
    });
    queue.bytes += queuedBytes(report);
    if (waiter != nullptr) ++queue.waiting;
    queue.reports.push_back(std::move(report));
    ++queue.queuedCount;
    wake = queue.writerIdle;
    queue.writerIdle = false;
  }
  if (wake) queue.work.notify_one();
  return 0;
}

// Why a report that could not be queued is not stored.
const char* queueFailure(int32_t queued) {
  return queued == RESULT_NOT_BUILT ? "the report document could not be built" : "no thread writes reports";
}

}  // namespace

void printWrittenReport(const std::string& text, int32_t result) {
  if (!text.empty()) {
    std::string message;
    message.reserve(text.size() + 14);
    message.append("\n\n\n@@ ").append(text).append(" @@\n\n\n");
    consoleOutText(message);
  }
  if (result == 0 && !text.empty()) consoleBrief("Report stored: %zu bytes of XML\n", text.size());
  if (result != 0 && result != RESULT_NOT_BUILT) consoleErr("\n\nWriting measurements to Database Failed\n\n");
}

bool startReportWriter() {
  // A failed start leaves the flag unset, so the next report tries again.
  if (startServiceThreadOnce(reportQueue().writerStarted, "report writer", writeQueuedReports)) return true;
  consoleErr("\nNo thread could be started to write measurement reports\n");
  return false;
}

void printReportNotStored(const std::string& owner, const std::string& reason, const char* consequence) {
  consoleErr("\nA report of %s was not stored: %s%s\n", owner.empty() ? "an agent" : owner.c_str(),
             reason.empty() ? "the database refused it" : reason.c_str(), consequence == nullptr ? "" : consequence);
}

void writeMeasurementReports(std::span<const MeasurementSet* const> sets, const std::string& table,
                             std::vector<WrittenReport>& written, const MdsInfo* device) {
  // Every set is queued before the wait, so that they can share a commit.
  Waiter waiter;
  waiter.reports.resize(sets.size());
  waiter.outstanding.store(sets.size() + 1, std::memory_order_relaxed);
  for (size_t i = 0; i < sets.size(); ++i) {
    const int32_t queued = enqueue(*sets[i], table, device, &waiter, i, {});
    if (queued == 0) continue;
    waiter.reports[i].result = queued;
    waiter.reports[i].failure = queueFailure(queued);
    countReportNotStored(waiter.reports[i].failure);
    waiter.outstanding.fetch_sub(1, std::memory_order_relaxed);
  }
  // Unless the writer was already done with every report queued, it wakes this call.
  if (waiter.outstanding.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    waiter.done.wait();
    waiter.wakeSuccessors();
  }
  written = std::move(waiter.reports);
}

int32_t writeMeasurementReport(const MeasurementSet& set, const std::string& table, std::string& text,
                               const MdsInfo* device) {
  const MeasurementSet* sets[] = {&set};
  std::vector<WrittenReport> written;
  writeMeasurementReports(sets, table, written, device);
  text = std::move(written[0].text);
  return written[0].result;
}

int32_t queueMeasurementReport(const MeasurementSet& set, const std::string& table, const std::string& owner,
                               const MdsInfo* device) {
  const int32_t queued = enqueue(set, table, device, nullptr, 0, owner);
  if (queued != 0) {
    countReportNotStored(queueFailure(queued));
  }
  return queued;
}

size_t queuedMeasurementReports() {
  ReportQueue& queue = reportQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  return queue.reports.size();
}

bool flushMeasurementReports(std::chrono::milliseconds limit) {
  ReportQueue& queue = reportQueue();
  std::unique_lock<std::mutex> lock(queue.mutex);
  const uint64_t target = queue.queuedCount;
  return queue.written.wait_for(lock, limit, [&] { return queue.writtenCount >= target; });
}
