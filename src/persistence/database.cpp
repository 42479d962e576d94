#include "src/persistence/database.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/persistence/agent_directory.h"
#include "src/persistence/command_queue.h"
#include "src/persistence/database_lock.h"
#include "src/persistence/outbox_table.h"
#include "src/persistence/report_writer.h"
#include "src/persistence/sqlite_connection.h"

namespace {

// IF NOT EXISTS leaves an existing table as it is, so a column added here does not appear in
// database files created earlier.
constexpr const char* CREATE_AGENT_INFO =
    "CREATE TABLE IF NOT EXISTS Agent_Info (serialNum INTEGER PRIMARY KEY AUTOINCREMENT, agentId INTEGER, "
    "devSpec TEXT NOT NULL, oid UNSIGNED BIG INT, did UNSIGNED BIG INT NOT NULL, timeOfAssoc INTEGER, "
    "timeOfDisassoc INTEGER, active INTEGER, manufacturer TEXT, model TEXT, serialNumber TEXT, msrmtTable TEXT)";
// Dropping the table also discards its AUTOINCREMENT counter, so queue indexes start from 1 again
// after each start.
constexpr const char* DROP_CMD_QUEUE = "DROP TABLE IF EXISTS Cmd_Queue";
constexpr const char* CREATE_CMD_QUEUE =
    "CREATE TABLE Cmd_Queue (serialNum INTEGER PRIMARY KEY AUTOINCREMENT, active INTEGER, timeOfExec INTEGER, "
    "commandString TEXT)";

// The line after a failure that says which file (wherever the manager was started) and why, in
// SQLite's words.
void printReason(const std::string& path, const char* reason) {
  // Taking an error_code keeps absolute() from throwing on a file system error; the path is then
  // printed as given.
  std::error_code failed;
  const std::string whole = std::filesystem::absolute(path, failed).lexically_normal().string();
  consoleErr("Database %s: %s\n", failed ? path.c_str() : whole.c_str(), reason);
}

}  // namespace

int32_t InitDatabase() { return InitDatabaseAt(DATABASE_FILE); }

int32_t InitDatabaseAt(const std::string& path) {
  // Before anything is written: a second manager on the same database must change nothing.
  if (acquireDatabaseLock(path) != 0) return RESULT_TABLE_FAILED;
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  std::string openError;
  const int opened = openDatabase(path, &openError);
  if (opened != SQLITE_OK) {
    consoleErr("\nDatabase connection failed with sqlite error code %d\n", opened);
    printReason(path, openError.c_str());
    return RESULT_TABLE_FAILED;
  }
  watchAgentInfoChanges(databaseConnection());
  int result = executeStatement(CREATE_AGENT_INFO);
  if (result != SQLITE_OK) {
    consoleErr("\nCreating TABLE %s failed with sqlite error code %d\n", "Agent_Info", result);
    printReason(path, databaseError());
    return RESULT_TABLE_FAILED;
  }
  result = executeStatement(DROP_CMD_QUEUE);
  if (result != SQLITE_OK) {
    consoleErr("\nDROPPING TABLE %s failed with sqlite error code %d\n", "Cmd_Queue", result);
    printReason(path, databaseError());
    return RESULT_TABLE_FAILED;
  }
  NoteQueueTableDropped();  // the entries scheduled so far went with the old table
  result = executeStatement(CREATE_CMD_QUEUE);
  if (result != SQLITE_OK) {
    consoleErr("\nCreating TABLE %s failed with sqlite error code %d\n", "Cmd_Queue", result);
    printReason(path, databaseError());
    return RESULT_TABLE_FAILED;
  }
  if (outboxEnabled()) {
    result = createOutboxTable();
    if (result != SQLITE_OK) {
      consoleErr("\nCreating TABLE %s failed with sqlite error code %d\n", "Outbox", result);
      printReason(path, databaseError());
      return RESULT_TABLE_FAILED;
    }
  }
  startReportWriter();  // a thread from the start, rather than one that appears with the first report
  return 0;
}

int64_t databaseFileBytes() {
  std::string path;
  {
    std::unique_lock<std::recursive_mutex> database = lockDatabase();
    sqlite3* connection = databaseConnection();
    const char* name = connection == nullptr ? nullptr : sqlite3_db_filename(connection, "main");
    if (name == nullptr || *name == '\0') return -1;
    path = name;
  }
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return -1;
  int64_t bytes = file.st_size;
  // The log holds what is committed and not yet copied in: it is part of the database's size.
  if (stat((path + "-wal").c_str(), &file) == 0) bytes += file.st_size;
  return bytes;
}
