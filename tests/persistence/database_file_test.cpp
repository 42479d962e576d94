// The database file on disk: one manager per database (a lock beside it), and a log that does
// not keep the size it once grew to.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
