#include "src/persistence/database.h"

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/persistence/report_writer.h"
#include "src/persistence/sqlite_connection.h"

namespace {

constexpr const char* CREATE_AGENT_INFO =
    "CREATE TABLE IF NOT EXISTS Agent_Info (serialNum INTEGER PRIMARY KEY AUTOINCREMENT, agentId INTEGER, "
    "devSpec TEXT NOT NULL, oid UNSIGNED BIG INT, did UNSIGNED BIG INT NOT NULL, timeOfAssoc INTEGER, "
    "timeOfDisassoc INTEGER, active INTEGER, manufacturer TEXT, model TEXT, serialNumber TEXT, msrmtTable TEXT)";
constexpr const char* DROP_CMD_QUEUE = "DROP TABLE IF EXISTS Cmd_Queue";
constexpr const char* CREATE_CMD_QUEUE =
    "CREATE TABLE Cmd_Queue (serialNum INTEGER PRIMARY KEY AUTOINCREMENT, active INTEGER, timeOfExec INTEGER, "
    "commandString TEXT)";

}  // namespace

int32_t InitDatabase() { return InitDatabaseAt(DATABASE_FILE); }

int32_t InitDatabaseAt(const std::string& path) {
  std::unique_lock<std::recursive_mutex> database = lockDatabase();
  const int opened = openDatabase(path);
  if (opened != SQLITE_OK) {
    consoleErr("\nDatabase connection failed with sqlite error code %d\n", opened);
    return RESULT_TABLE_FAILED;
  }
  int result = executeStatement(CREATE_AGENT_INFO);
  if (result != SQLITE_OK) {
    consoleErr("\nCreating TABLE %s failed with sqlite error code %d\n", "Agent_Info", result);
    return RESULT_TABLE_FAILED;
  }
  result = executeStatement(DROP_CMD_QUEUE);
  if (result != SQLITE_OK) {
    consoleErr("\nDROPPING TABLE %s failed with sqlite error code %d\n", "Cmd_Queue", result);
    return RESULT_TABLE_FAILED;
  }
  result = executeStatement(CREATE_CMD_QUEUE);
  if (result != SQLITE_OK) {
    consoleErr("\nCreating TABLE %s failed with sqlite error code %d\n", "Cmd_Queue", result);
    return RESULT_TABLE_FAILED;
  }
  startReportWriter();  // a thread from the start, rather than one that appears with the first report
  return 0;
}
