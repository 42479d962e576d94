#include "src/persistence/checkpointer.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "src/common/console.h"
#include "src/common/threads.h"

namespace {

struct Checkpointer {
  std::mutex mutex;
  std::condition_variable due;
  std::string path;          // the database to checkpoint; guarded by mutex
  bool requested = false;    // guarded by mutex
  int requestedAt = 0;       // pages in the log when the last checkpoint was asked for; guarded by mutex
  // CHECKPOINT_LOG_BYTES and CHECKPOINT_LOG_LIMIT_BYTES in pages of the database; guarded by mutex
  int duePages = static_cast<int>(CHECKPOINT_LOG_BYTES / 4096);
  int limitPages = static_cast<int>(CHECKPOINT_LOG_LIMIT_BYTES / 4096);
  bool started = false;      // guarded by mutex
  std::mutex working;        // held while checkpointing
  sqlite3* own = nullptr;    // the thread's connection; guarded by working
  std::string ownPath;       // guarded by working
  bool closed = false;       // no checkpoints until installed again; guarded by working
  int writtenOutAt = 0;      // pages in the log at its last write-out; guarded by mutex
  int writeOutPages = static_cast<int>(LOG_WRITE_OUT_BYTES / 4096);  // guarded by mutex
  // The log's write-out, in a thread of its own (runLogWriteOuts); all guarded by mutex.
  std::condition_variable writeOutDue;      // requested, or the log changed
  std::condition_variable writeOutSettled;  // the thread holds no descriptor of an older log
  std::string logPath;                      // the log to write out; empty for none
  uint64_t logEpoch = 0;                    // changes with logPath
  uint64_t threadEpoch = 0;                 // the epoch of the log the thread has open, if any
  bool writeOutRequested = false;
  bool writeOutStarted = false;
};

// Never destroyed: the thread runs until the process ends.
Checkpointer& checkpointer() {
  static Checkpointer* instance = new Checkpointer();
  return *instance;
}

// Another log, or none, from now on: returns once the write-out thread has closed its descriptor
// of the one before, so that no descriptor of a deleted log stays open.
void changeLog(Checkpointer& state, std::unique_lock<std::mutex>& lock, const std::string& log) {
  if (state.logPath == log) return;
  state.logPath = log;
  ++state.logEpoch;
  state.writeOutRequested = false;
  if (!state.writeOutStarted) {
    state.threadEpoch = state.logEpoch;
    return;
  }
  state.writeOutDue.notify_one();
  state.writeOutSettled.wait(lock, [&] { return state.threadEpoch == state.logEpoch; });
}

// Starts writing the log's committed pages to disk, without waiting. Left to the kernel, they
// wait for the sync that begins each checkpoint (SQLite syncs the log before it copies), which
// then takes as long as the copy itself, so that under unbroken writing the checkpoints fell
// further behind the log with each round and the writer's catch-up had all the more to copy.
// Only a hint: SQLite's own syncs are unchanged, and a failure is ignored. In a thread of its
// own, since starting the write-out cost the committing thread 3% of its time. Its descriptor is
// read-only, and SQLite takes no locks on the log file, so closing it cannot drop any of SQLite's
// (as closing one of the database file would).
void runLogWriteOuts() {
  Checkpointer& state = checkpointer();
  int logFile = -1;
  std::string path;
  uint64_t epoch = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      state.writeOutDue.wait(lock, [&] { return state.writeOutRequested || state.logEpoch != epoch; });
      if (state.logEpoch != epoch) {
        if (logFile >= 0) ::close(logFile);
        logFile = -1;
        path = state.logPath;
        epoch = state.logEpoch;
        state.threadEpoch = epoch;
        state.writeOutSettled.notify_all();
      }
      const bool requested = state.writeOutRequested;
      state.writeOutRequested = false;
      if (!requested || path.empty()) continue;
    }
    // A log changed meanwhile is closed at the next turn, before its changer goes on.
    if (logFile < 0) logFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (logFile >= 0) ::sync_file_range(logFile, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

// Asks for the write-out of the log of `connection`'s `database`; the caller holds state.mutex.
void requestLogWriteOut(Checkpointer& state, std::unique_lock<std::mutex>& lock, sqlite3* connection,
                        const char* database) {
  const char* databaseFile = sqlite3_db_filename(connection, database);
  if (databaseFile == nullptr || *databaseFile == '\0') return;  // not a file
  const char* log = sqlite3_filename_wal(databaseFile);
  if (log == nullptr || *log == '\0') return;
  if (state.logPath != log) changeLog(state, lock, log);
  if (!state.writeOutStarted) {
    if (startDetachedThread("log write-out", runLogWriteOuts, serviceThreadOptions()) != 0) return;
    state.writeOutStarted = true;
  }
  state.writeOutRequested = true;
  state.writeOutDue.notify_one();
}

// SQLite syncs the database file only after a checkpoint that reached the end of the log, which
// under unbroken writing none of the background ones does: the pages they copy would stay
// unsynced until the writer's own catch-up, whose sync then waited for all of them (50 ms and
// more, with every agent waiting). Synced here, that sync finds only the catch-up's own pages.
void syncDatabaseFile(sqlite3* connection) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return;
  if (file == nullptr || file->pMethods == nullptr) return;
  const int synced = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
  if (synced != SQLITE_OK) consoleErr("\nSyncing the database file failed with sqlite error code %d\n", synced);
}

int checkpoint(Checkpointer& state, const std::string& path) {
  std::lock_guard<std::mutex> lock(state.working);
  if (state.closed) return SQLITE_OK;
  if (path.empty()) return SQLITE_MISUSE;
  if (state.own == nullptr || state.ownPath != path) {
    sqlite3_close_v2(state.own);
    state.own = nullptr;
    if (sqlite3_open_v2(path.c_str(), &state.own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(state.own);
      state.own = nullptr;
      return SQLITE_CANTOPEN;
    }
    sqlite3_busy_timeout(state.own, 1000);
    // A new connection reads the database only on its first statement; until then it does not
    // know the database is in write-ahead-log mode, and a checkpoint would do nothing.
    sqlite3_exec(state.own, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    state.ownPath = path;
  }
  // Passive: copies what it can without waiting for, or blocking, the writer. Whether a commit
  // came while it copied cannot be told from the counts it returns, so the database file is
  // synced whenever any of the log is in it.
  int inDatabase = 0;
  const int result = sqlite3_wal_checkpoint_v2(state.own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, &inDatabase);
  if (result == SQLITE_OK && inDatabase > 0) syncDatabaseFile(state.own);
  return result;
}

void runCheckpoints() {
  Checkpointer& state = checkpointer();
  for (;;) {
    std::string path;
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      state.due.wait(lock, [&] { return state.requested; });
      state.requested = false;
      path = state.path;
    }
    const int result = checkpoint(state, path);
    if (result != SQLITE_OK && result != SQLITE_BUSY) {
      consoleErr("\nCheckpoint of the database log failed with sqlite error code %d\n", result);
    }
  }
}

// Called by SQLite after each commit with the pages now in the log.
int onCommit(void*, sqlite3* connection, const char* database, int pages) {
  Checkpointer& state = checkpointer();
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    if (pages < state.writtenOutAt || pages >= state.writtenOutAt + state.writeOutPages) {
      state.writtenOutAt = pages;
      requestLogWriteOut(state, lock, connection, database);
    }
    if (pages < state.duePages) return SQLITE_OK;
    if (pages >= state.limitPages) {
      lock.unlock();
      // Not while the background checkpoint runs, including its sync: tried again at the next
      // commit. Then passive, copying what the background one has not, so the log is wholly
      // copied and the next commit starts it afresh.
      std::unique_lock<std::mutex> alone(state.working, std::try_to_lock);
      if (!alone.owns_lock()) return SQLITE_OK;
      sqlite3_wal_checkpoint_v2(connection, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      return SQLITE_OK;
    }
    // Once per CHECKPOINT_LOG_BYTES the log grew, not at every commit past them: each checkpoint
    // syncs two files, and until the log starts afresh every commit is past them.
    if (pages >= state.requestedAt && pages < state.requestedAt + state.duePages) return SQLITE_OK;
    state.requestedAt = pages;
    if (!state.started) {
      if (startDetachedThread("checkpointer", runCheckpoints, serviceThreadOptions()) != 0) {
        return SQLITE_OK;  // no thread: the log grows until a later commit starts one
      }
      state.started = true;
    }
    state.requested = true;
  }
  state.due.notify_one();
  return SQLITE_OK;
}

// The database's page size; 4096 when it cannot be read.
int pageSizeOf(sqlite3* connection) {
  sqlite3_stmt* query = nullptr;
  int pageSize = 4096;
  if (sqlite3_prepare_v2(connection, "PRAGMA page_size", -1, &query, nullptr) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW && sqlite3_column_int(query, 0) > 0) {
    pageSize = sqlite3_column_int(query, 0);
  }
  sqlite3_finalize(query);
  return pageSize;
}

}  // namespace

void installBackgroundCheckpoints(sqlite3* connection, const std::string& path) {
  Checkpointer& state = checkpointer();
  const int pageSize = pageSizeOf(connection);
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    changeLog(state, lock, "");  // a log of the same name may be another file now
    state.path = path;
    state.requestedAt = 0;
    state.writtenOutAt = 0;
    state.writeOutPages = static_cast<int>(LOG_WRITE_OUT_BYTES / pageSize);
    state.duePages = static_cast<int>(CHECKPOINT_LOG_BYTES / pageSize);
    state.limitPages = static_cast<int>(CHECKPOINT_LOG_LIMIT_BYTES / pageSize);
  }
  {
    std::lock_guard<std::mutex> lock(state.working);
    state.closed = false;
    // Opened again at the next checkpoint: a database made anew at the same path is another
    // file, and this connection would go on checkpointing the one it opened.
    sqlite3_close_v2(state.own);
    state.own = nullptr;
    state.ownPath.clear();
  }
  // Replaces SQLite's checkpoint on commit.
  sqlite3_wal_hook(connection, onCommit, nullptr);
}

int checkpointNow() {
  Checkpointer& state = checkpointer();
  std::string path;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    path = state.path;
  }
  return checkpoint(state, path);
}

void closeCheckpointConnection() {
  Checkpointer& state = checkpointer();
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    changeLog(state, lock, "");
  }
  std::lock_guard<std::mutex> lock(state.working);  // waits for a checkpoint under way
  state.closed = true;
  sqlite3_close_v2(state.own);
  state.own = nullptr;
  state.ownPath.clear();
}
