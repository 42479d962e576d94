// The manager writes reports from a queue. Here another connection holds the database's write
// lock while an agent sends its reports, so they are all still queued when the lock is given up;
// whatever reads the reports then still finds every received one: cat at once, and the database
// after the manager was stopped with SIGTERM. A confirmed report is answered only once it is
// written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/agent_connection.h"
#include "support/agent_exchange.h"
#include "support/manager_database.h"
#include "support/manager_program.h"
#include "support/vectors.h"
#include "support/wait.h"

namespace {

using namespace agent_apdus;

// More than the writer takes in one batch (256), fewer than fill its queue (4096).
constexpr int kReports = 500;

// Report `report` weighs report / 10 kg (FLOAT, exponent -1), so each stored value tells which;
// confirmed (roiv-cmip-confirmed-event-report) or not (roiv-cmip-event-report).
Bytes weightReport(int report, bool confirmed = true) {
  char data[64];
  std::snprintf(data, sizeof data, "FF%06X 20240101 10000000", static_cast<unsigned>(report));
  const auto number = static_cast<uint32_t>(report);
  return eventReport(number, 0x0D1D, u16(0xF000) + u16(number) + listOf({fixedObservation(1, data)}),
                     confirmed ? 0x0101 : 0x0100);
}

std::string weightText(int report) {
  char text[32];
  std::snprintf(text, sizeof text, "%5.2f", report / 10.0);
  return text;
}

int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A connection of the test's own that takes the database's write lock and gives it up.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
    // The manager may be writing when the lock is asked for: wait for it, as its own writes do.
    if (db_ != nullptr) sqlite3_busy_timeout(db_, 5000);
  }
  ~WriteLock() { sqlite3_close(db_); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  bool take() { return db_ != nullptr && sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
  bool giveUp() { return db_ != nullptr && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; }

 private:
  sqlite3* db_ = nullptr;
};

class QueuedReports : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.start()) << "port 6024 taken, or " << manager_.errorsTail();
    agent_ = std::make_unique<AgentConnection>(manager_.agentPort());
    database_ = std::make_unique<ManagerDatabase>(manager_.databasePath());
    ASSERT_TRUE(database_->ok());
    lock_ = std::make_unique<WriteLock>(manager_.databasePath());
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "manager's standard error (end):\n" << manager_.errorsTail();
  }

  void associateAndRegister() {
    ASSERT_EQ(associateAgent(*agent_, exampleVector("H211"), exampleVector("H221"), 0x4000,
                             [](uint32_t invokeId) { return annexHMdsResult(invokeId); }),
              "");
    // Registered means its row and its measurement table exist: the row comes first, and a write
    // lock taken between the two would hold up the table's creation.
    ASSERT_TRUE(waitFor([&] { return database_->agents().size() == 1 && database_->measurementTables().size() == 1; }))
        << "the agent was not registered";
  }

  // A weighing scale associates and is registered; then, with the write lock taken by lock_, it
  // sends kReports unconfirmed reports, none of which can be written yet. A confirmed report
  // with no observations, which is answered at once, follows: the manager handles one agent's
  // APDUs in order, so its answer shows that every report before it is queued.
  void sendReportsWhileTheDatabaseIsLocked() {
    ASSERT_NO_FATAL_FAILURE(associateAndRegister());
    ASSERT_TRUE(lock_->take());
    for (int report = 1; report <= kReports; ++report) ASSERT_TRUE(agent_->send(weightReport(report, false)));
    const Bytes empty = fixedScanReport(kReports + 1, kReports + 1, {});
    ASSERT_TRUE(agent_->send(empty));
    // Long enough for a slow build (the sanitizers) to decode and queue the reports before it.
    ASSERT_EQ(prstField::invokeId(agent_->receive(std::chrono::seconds(60))), prstField::invokeId(empty));
  }

  void expectEveryReportStoredInOrder() {
    const std::vector<AgentInfoRow> rows = database_->agents();
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<StoredReport> reports = database_->reports(rows[0].msrmtTable);
    ASSERT_EQ(reports.size(), static_cast<size_t>(kReports));
    for (int report = 1; report <= kReports; ++report) {
      const StoredReport& stored = reports[static_cast<size_t>(report - 1)];
      EXPECT_EQ(stored.serialNum, std::to_string(report));
      ASSERT_EQ(stored.measurements.size(), 1u);
      EXPECT_EQ(stored.measurements[0].value, weightText(report)) << "in the order they were received";
    }
  }

  ManagerProgram manager_;
  std::unique_ptr<AgentConnection> agent_;
  std::unique_ptr<ManagerDatabase> database_;
  std::unique_ptr<WriteLock> lock_;
};

TEST_F(QueuedReports, AConfirmedReportIsAnsweredOnlyOnceItIsWritten) {
  ASSERT_NO_FATAL_FAILURE(associateAndRegister());
  ASSERT_TRUE(lock_->take());
  const Bytes sent = weightReport(1);
  ASSERT_TRUE(agent_->send(sent));
  EXPECT_TRUE(agent_->receive(std::chrono::milliseconds(1500)).empty()) << "answered before it could be written";
  ASSERT_TRUE(lock_->giveUp());
  ASSERT_EQ(prstField::invokeId(agent_->receive()), prstField::invokeId(sent));
  const std::vector<AgentInfoRow> rows = database_->agents();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(database_->reports(rows[0].msrmtTable).size(), 1u) << "in the database when its answer arrives";
}

// A confirmed report that comes before the agent's MDS attributes (so before it is registered)
// is held back, and so is its confirmation: it goes out once registration has stored the report.
TEST_F(QueuedReports, AReportBeforeRegistrationIsConfirmedOnceItIsStored) {
  Bytes getRequest;
  // The association as associateAgent plays it, up to the GET, which stays unanswered for now.
  ASSERT_TRUE(agent_->send(exampleVector("H211")));
  ASSERT_EQ(aareResult(agent_->receive()), 3u);
  ASSERT_TRUE(agent_->send(exampleVector("H221")));
  ASSERT_EQ(prstField::configResult(agent_->receive()), 0u);
  getRequest = agent_->receive();
  ASSERT_EQ(prstField::messageChoice(getRequest), 0x0103u);

  const Bytes sent = weightReport(7);
  ASSERT_TRUE(agent_->send(sent));
  EXPECT_TRUE(agent_->receive(std::chrono::milliseconds(800)).empty()) << "confirmed before it was stored";
  ASSERT_TRUE(agent_->send(annexHMdsResult(prstField::invokeId(getRequest))));
  ASSERT_EQ(prstField::invokeId(agent_->receive()), prstField::invokeId(sent));
  const std::vector<AgentInfoRow> rows = database_->agents();
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<StoredReport> reports = database_->reports(rows[0].msrmtTable);
  ASSERT_EQ(reports.size(), 1u) << "in the database when its answer arrives";
  EXPECT_EQ(reports[0].measurements[0].value, weightText(7));
}

TEST_F(QueuedReports, CatAsSoonAsTheDatabaseIsFreeListsEveryReceivedReport) {
  ASSERT_NO_FATAL_FAILURE(sendReportsWhileTheDatabaseIsLocked());
  ASSERT_TRUE(lock_->giveUp());
  const std::string answer = manager_.command("cat -h 1 0");
  EXPECT_EQ(countOf(answer, "<Measurement_Report>"), kReports) << answer.substr(0, 400);
  EXPECT_NE(answer.find("<Measurement_Value>" + weightText(kReports) + "</Measurement_Value>"), std::string::npos);
  expectEveryReportStoredInOrder();
}

TEST_F(QueuedReports, StoppedBySigtermItWritesEveryReceivedReportFirst) {
  ASSERT_NO_FATAL_FAILURE(sendReportsWhileTheDatabaseIsLocked());
  // Stopped in the middle of the session, while nothing it queued could be written yet.
  manager_.signal(SIGTERM);
  ASSERT_TRUE(waitFor([&] { return manager_.errors().find("\nStop signal received: writing the reports still queued\n") !=
                                   std::string::npos; }))
      << "the manager did not take the signal";
  ASSERT_TRUE(lock_->giveUp());
  EXPECT_EQ(manager_.waitForEnd(), SIGTERM) << "ended by the signal, as it would end without handling it";
  expectEveryReportStoredInOrder();
}

}  // namespace
