// The database file on disk: one manager per database (a lock beside it), a log that does not
// keep the size it once grew to, checkpoints that leave the database file synced, and no
// deleted file kept open.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/database_fixture.h"
#include "src/persistence/checkpointer.h"
#include "src/persistence/database_lock.h"
#include "src/persistence/measurement_table.h"

namespace {

using DatabaseFileTest = DatabaseTest;

// Runs `attempt` in a child process (a process of its own, as a second manager would be) and
// returns its exit status.
template <typename Attempt>
int inChildProcess(Attempt attempt) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(attempt());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The default file system with a count of the syncs of main database files, and a step run at
// the next sync of a log (from inside a checkpoint, once its copy has begun). While it is the
// default, connections opened meanwhile (the checkpoint thread's too) use it. Never destroyed:
// a connection closed later still closes its files through it.
class SyncCountingFiles {
 public:
  static SyncCountingFiles& instance() {
    static SyncCountingFiles* files = new SyncCountingFiles();
    return *files;
  }
  void makeDefault(bool counting) { sqlite3_vfs_register(counting ? &counting_ : real_, 1); }

  int databaseSyncs() const { return databaseSyncs_.load(); }
  void atNextLogSync(std::function<void()> step) { atLogSync_ = std::move(step); }

 private:
  SyncCountingFiles() : real_(sqlite3_vfs_find(nullptr)) {
    counting_ = *real_;
    counting_.zName = "sync-counting";
    counting_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    counting_.pAppData = this;
    counting_.xOpen = open;
    sqlite3_vfs_register(&counting_, 0);
  }

  // SQLite's file object first, then the real file's.
  struct File {
    sqlite3_file base;
    SyncCountingFiles* owner;
    bool database;
    bool log;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
  static sqlite3_file* real(sqlite3_file* file) { return of(file)->real(); }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = static_cast<SyncCountingFiles*>(vfs->pAppData);
    File* wrapped = of(file);
    wrapped->base.pMethods = nullptr;
    const int opened = self->real_->xOpen(self->real_, name, wrapped->real(), flags, outFlags);
    if (opened != SQLITE_OK || wrapped->real()->pMethods == nullptr) return opened;
    wrapped->owner = self;
    wrapped->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    wrapped->log = (flags & SQLITE_OPEN_WAL) != 0;
    self->wrapMethods();
    wrapped->base.pMethods = &self->methods_;
    return SQLITE_OK;
  }

  // Every method passes to the real file, through the real file's own methods; xSync also
  // counts. Built once: the same for every file.
  void wrapMethods() {
    if (methods_.iVersion != 0) return;
    methods_.iVersion = 3;
    methods_.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
    methods_.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
      return real(f)->pMethods->xRead(real(f), data, amount, offset);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
      return real(f)->pMethods->xWrite(real(f), data, amount, offset);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      SyncCountingFiles* owner = of(f)->owner;
      if (of(f)->database) ++owner->databaseSyncs_;
      if (of(f)->log && owner->atLogSync_) std::exchange(owner->atLogSync_, nullptr)();
      return real(f)->pMethods->xSync(real(f), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      return real(f)->pMethods->xFileSize(real(f), size);
    };
    methods_.xLock = [](sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); };
    methods_.xUnlock = [](sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* held) {
      return real(f)->pMethods->xCheckReservedLock(real(f), held);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* argument) {
      return real(f)->pMethods->xFileControl(real(f), op, argument);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return real(f)->pMethods->xDeviceCharacteristics(real(f));
    };
    methods_.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** mapped) {
      return real(f)->pMethods->xShmMap(real(f), region, size, extend, mapped);
    };
    methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    };
    methods_.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
    methods_.xShmUnmap = [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); };
    methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** page) {
      return real(f)->pMethods->xFetch(real(f), offset, amount, page);
    };
    methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
      return real(f)->pMethods->xUnfetch(real(f), offset, page);
    };
  }

  sqlite3_vfs* real_;
  sqlite3_vfs counting_{};
  sqlite3_io_methods methods_{};
  std::atomic<int> databaseSyncs_{0};
  std::function<void()> atLogSync_;
};

TEST_F(DatabaseFileTest, AnotherProcessCannotTakeTheDatabaseUntilItsHolderMovesOn) {
  EXPECT_EQ(databaseLockHolder(path_), ::getpid());
  EXPECT_EQ(inChildProcess([&] { return acquireDatabaseLock(path_) == 0 ? 0 : 1; }), 1) << "taken while held";
  EXPECT_EQ(inChildProcess([&] { return InitDatabaseAt(path_) == 0 ? 0 : 1; }), 1);
  EXPECT_EQ(acquireDatabaseLock(path_), 0) << "the holder may take it again";

  // Moving to another database gives the first one up.
  ASSERT_EQ(InitDatabaseAt(directory_ + "/other.db"), 0);
  EXPECT_EQ(inChildProcess([&] { return acquireDatabaseLock(path_) == 0 ? 0 : 1; }), 0);
}

TEST_F(DatabaseFileTest, ALogThatGrewWhileAReaderHeldOnShrinksBackToTheLimit) {
  const std::string log = path_ + "-wal";
  ASSERT_EQ(executeStatement("CREATE TABLE filler (data BLOB)"), SQLITE_OK);
  // A reader in the middle of a read keeps every checkpoint short of the end of the log.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM filler;", nullptr, nullptr, nullptr), SQLITE_OK);
  const int64_t megabytes = LOG_SIZE_LIMIT / (1 << 20) + 8;
  for (int64_t i = 0; i < megabytes; ++i) {
    ASSERT_EQ(executeStatement("INSERT INTO filler VALUES (zeroblob(1048576))"), SQLITE_OK);
  }
  ASSERT_GT(static_cast<int64_t>(std::filesystem::file_size(log)), LOG_SIZE_LIMIT) << "the log did not grow";

  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(reader);
  ASSERT_EQ(checkpointNow(), SQLITE_OK);
  // The next commit starts the log from its beginning again.
  ASSERT_EQ(executeStatement("INSERT INTO filler VALUES (1)"), SQLITE_OK);
  EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(log)), LOG_SIZE_LIMIT);
}

// A checkpoint kept short of the end of the log, by a commit that came while it copied (the
// writer's, under load: every background checkpoint) or by a reader, is one SQLite does not
// sync the database file after; the checkpoint thread does, so that the pages it copied are not
// all left for the writer's catch-up, whose sync every agent waits for.
TEST_F(DatabaseFileTest, ACheckpointShortOfTheEndOfTheLogStillSyncsTheDatabaseFile) {
  SyncCountingFiles& files = SyncCountingFiles::instance();
  for (const bool byReader : {false, true}) {
    SCOPED_TRACE(byReader ? "a reader" : "a commit while it copied");
    const std::string path = directory_ + (byReader ? "/read.db" : "/written.db");
    files.makeDefault(true);
    const int opened = InitDatabaseAt(path);  // the checkpoint connection opens anew, counted
    files.makeDefault(false);
    ASSERT_EQ(opened, 0);
    ASSERT_EQ(executeStatement("CREATE TABLE filler (data BLOB)"), SQLITE_OK);
    ASSERT_EQ(executeStatement("INSERT INTO filler VALUES (zeroblob(65536))"), SQLITE_OK);
    sqlite3* reader = nullptr;
    if (byReader) {
      ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM filler;", nullptr, nullptr, nullptr), SQLITE_OK);
      ASSERT_EQ(executeStatement("INSERT INTO filler VALUES (zeroblob(65536))"), SQLITE_OK);
    } else {
      files.atNextLogSync([] { executeStatement("INSERT INTO filler VALUES (zeroblob(65536))"); });
    }

    const int before = files.databaseSyncs();
    files.makeDefault(true);
    const int checkpointed = checkpointNow();
    files.makeDefault(false);
    ASSERT_EQ(checkpointed, SQLITE_OK);
    EXPECT_GT(files.databaseSyncs(), before) << "the copied pages were left unsynced";
    EXPECT_EQ(queryText("SELECT COUNT(*) FROM filler"), "2");

    if (reader != nullptr) {
      ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(reader);
    }
  }
}

// The deleted files whose names begin with `prefix` that a descriptor of this process still holds.
std::vector<std::string> deletedFilesHeld(const std::string& prefix) {
  std::vector<std::string> held;
  const std::string deleted = " (deleted)";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (unreadable || target.rfind(prefix, 0) != 0) continue;
    if (target.size() >= deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
      held.push_back(target);
    }
  }
  return held;
}

// A database made anew at the same path, its files deleted meanwhile, is the one checkpointed
// and written out: nothing keeps the deleted files open, which would keep their room on the disk
// and take the checkpoints meant for the new file.
TEST_F(DatabaseFileTest, ADatabaseMadeAnewAtItsPathLeavesNoDeletedFileOpen) {
  // Past LOG_WRITE_OUT_BYTES of log, so that its write-out opens the log too.
  const std::string insert = "INSERT INTO filler VALUES (zeroblob(" + std::to_string(LOG_WRITE_OUT_BYTES + 65536) + "))";
  const auto fill = [&] {
    ASSERT_EQ(executeStatement("CREATE TABLE filler (data BLOB)"), SQLITE_OK);
    ASSERT_EQ(executeStatement(insert), SQLITE_OK);
    ASSERT_EQ(checkpointNow(), SQLITE_OK);
  };
  fill();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
  ASSERT_EQ(InitDatabaseAt(path_), 0);
  fill();
  EXPECT_EQ(deletedFilesHeld(path_), std::vector<std::string>{});
  EXPECT_GT(static_cast<int64_t>(std::filesystem::file_size(path_)), LOG_WRITE_OUT_BYTES)
      << "the checkpoint did not reach the new file";
}

// A new database takes the manager's page size; one made before with another keeps it, and
// its reports are stored as before.
TEST_F(DatabaseFileTest, ANewDatabaseHasItsPageSizeAndAnOlderOneKeepsItsOwn) {
  EXPECT_EQ(queryText("PRAGMA page_size"), std::to_string(NEW_DATABASE_PAGE_SIZE));
  const std::string older = directory_ + "/older.db";
  sqlite3* made = nullptr;
  ASSERT_EQ(sqlite3_open(older.c_str(), &made), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(made, "PRAGMA page_size=4096; CREATE TABLE Measurements_old (serialNum INTEGER PRIMARY KEY "
                               "AUTOINCREMENT, msrmtReport TEXT NOT NULL); INSERT INTO Measurements_old (msrmtReport) "
                               "VALUES ('<r/>')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(made);
  ASSERT_EQ(InitDatabaseAt(older), 0);
  EXPECT_EQ(queryText("PRAGMA page_size"), "4096");
  ASSERT_EQ(InsertMeasurementReport("<s/>", "Measurements_old"), 0);
  EXPECT_EQ(queryText("SELECT group_concat(serialNum || msrmtReport) FROM Measurements_old"), "1<r/>,2<s/>");
}

}  // namespace
