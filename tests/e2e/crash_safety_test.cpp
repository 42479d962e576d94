// The manager killed with SIGKILL in the middle of heavy ingest: after a restart its database
// passes SQLite's integrity check, every report that had been committed before the kill is
// there unchanged, and the agents associate and are stored again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/program_files.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

bool portTaken(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

// Every stored report, by measurement table and row, as another reader of the file sees them:
// what it sees has been committed.
using StoredReports = std::map<std::string, std::map<int64_t, std::string>>;

class ReadOnlyDatabase {
 public:
  explicit ReadOnlyDatabase(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
    if (db_ != nullptr) sqlite3_busy_timeout(db_, 10000);
  }
  ~ReadOnlyDatabase() { sqlite3_close(db_); }
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

  // Each row's columns as text; empty when the statement fails.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> result;
    sqlite3_stmt* statement = nullptr;
    if (db_ == nullptr || sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return result;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const unsigned char* text = sqlite3_column_text(statement, column);
        row.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
      }
      result.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return result;
  }

  // One read transaction, so the reports are those of a single committed state.
  StoredReports reports() {
    StoredReports stored;
    rows("BEGIN");
    for (const auto& agent : rows("SELECT msrmtTable FROM Agent_Info")) {
      for (const auto& report : rows("SELECT serialNum, msrmtReport FROM \"" + agent[0] + "\"")) {
        stored[agent[0]][std::stoll(report[0])] = report[1];
      }
    }
    rows("COMMIT");
    return stored;
  }

 private:
  sqlite3* db_ = nullptr;
};

size_t countReports(const StoredReports& stored) {
  size_t count = 0;
  for (const auto& [table, reports] : stored) count += reports.size();
  return count;
}

class CrashSafetyTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/phd-e2e-crash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    ASSERT_FALSE(portTaken(6024)) << "port 6024 is taken: another manager is running";
  }
  void TearDown() override {
    if (manager_) manager_->kill();
    std::filesystem::remove_all(directory_);
  }

  void startManager(const std::string& name) {
    manager_ = std::make_unique<ProgramWithFiles>(PHD_MANAGER_PATH, std::vector<std::string>{}, directory_, name);
    ASSERT_TRUE(waitFor([&] { return manager_->output().find("API: Listen returned for UI 0\n") != std::string::npos; }))
        << manager_->errors();
  }

  std::unique_ptr<ProgramWithFiles> simulator(const std::vector<std::string>& arguments, const std::string& name) {
    return std::make_unique<ProgramWithFiles>(PHD_AGENT_SIM_PATH, arguments, directory_, name);
  }

  std::string databasePath() const { return directory_ + "/11073Manager.db"; }

  std::string directory_;
  std::unique_ptr<ProgramWithFiles> manager_;
};

TEST_F(CrashSafetyTest, KilledDuringIngestTheDatabaseIsIntactWithEveryCommittedReport) {
  startManager("manager");
  // 32 agents of every kind sending unconfirmed reports back to back.
  const std::vector<std::string> load = {"--profile", "all", "--agents", "32", "--first-agent", "7000",
                                         "--count", "100000", "--rate", "0", "--unconfirmed"};
  auto ingest = simulator(load, "ingest");

  StoredReports committed;
  {
    ReadOnlyDatabase reader(databasePath());
    ASSERT_TRUE(waitFor([&] { return countReports(committed = reader.reports()) >= 500; }, 60s))
        << countReports(committed) << " reports stored";
  }
  manager_->kill();  // SIGKILL, while the agents are still sending
  ingest->kill();

  startManager("restarted");
  size_t restarted = 0;
  {
    ReadOnlyDatabase reader(databasePath());
    const auto check = reader.rows("PRAGMA integrity_check");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0][0], "ok");
    const StoredReports after = reader.reports();
    restarted = countReports(after);
    size_t missing = 0;
    for (const auto& [table, reports] : committed) {
      const auto kept = after.find(table);
      for (const auto& [serial, text] : reports) {
        const bool same = kept != after.end() && kept->second.count(serial) != 0 && kept->second.at(serial) == text;
        if (!same) ++missing;
      }
    }
    EXPECT_EQ(missing, 0u) << "of " << countReports(committed) << " committed reports";
  }

  // The same agents associate again, and their reports are stored after the earlier ones.
  auto again = simulator({"--profile", "all", "--agents", "5", "--first-agent", "7000", "--count", "2"}, "again");
  ASSERT_EQ(again->waitForExit(60s), 0) << again->output() << again->errors();
  EXPECT_NE(again->output().find("\nfailures: 0\n"), std::string::npos) << again->output();
  ReadOnlyDatabase reader(databasePath());
  EXPECT_TRUE(waitFor([&] { return countReports(reader.reports()) >= restarted + 10; }));
}

}  // namespace
