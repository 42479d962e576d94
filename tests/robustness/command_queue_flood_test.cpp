// The command queue flooded with entries far in the future: they cost no threads, the queue
// takes no more than its bound, a near entry among them still runs at its time, and clearing
// the queue gives back what they held.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "robustness/robustness_fixture.h"
#include "src/command/scheduler.h"

namespace {

using CommandQueueFloodTest = RobustnessTest;

TEST_F(CommandQueueFloodTest, TenThousandWaitingEntriesHoldNoThreadsAndTheBoundRefusesMore) {
  const std::string farFuture = std::to_string(std::time(nullptr) + 365 * 24 * 3600);
  const size_t residentBefore = residentKilobytes();
  const auto queue = [&](const std::string& time, const std::string& line) {
    return parseAnswer(client_->ask("at -t " + time + " " + line));
  };

  for (size_t i = 0; i + 1 < MAX_WAITING_COMMANDS; ++i) {
    const Answer answer = queue(farFuture, "ls");
    ASSERT_EQ(answer.root, "at_result") << "entry " << i;
  }
  // The last one that fits is near: it must run at its time, whatever waits beside it.
  const int64_t nearTime = std::time(nullptr) + 2;
  EXPECT_EQ(queue(std::to_string(nearTime), "ls").root, "at_result");

  const Answer refused = queue(farFuture, "ls");
  EXPECT_EQ(refused.root, "error_result");
  EXPECT_EQ(refused.text, "Command queue full: 10000 commands are waiting");
  // Each entry was scheduled before the connection read its next command.
  EXPECT_EQ(WaitingEntryCount(), MAX_WAITING_COMMANDS) << "nothing was queued";

  // Beside what was idle, the scheduler's thread and the database's checkpointer and log
  // write-out, which either test may have started first.
  const size_t threadBound = idleThreads_ + 3;
  EXPECT_LE(threadCount(), threadBound);
  const size_t residentFull = residentKilobytes();
  const size_t fullBound = kSanitizerBuild ? 1024 * 1024 : 32 * 1024;
  EXPECT_LT(residentFull, residentBefore + fullBound) << "10000 waiting entries took " << residentFull - residentBefore << " KiB";

  const std::string ran = client_->receive(5000);
  // The precise clock the scheduler waits on: std::time may lag behind it by a tick.
  const int64_t ranAt = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(parseAnswer(ran).root, "ls_result") << "the near entry ran";
  EXPECT_GE(ranAt, nearTime);
  EXPECT_LE(ranAt, nearTime + 1) << "the near entry ran late";

  EXPECT_EQ(parseAnswer(client_->ask("at -c")).text, "Queue entries cleared");
  EXPECT_EQ(WaitingEntryCount(), 0u);
  EXPECT_EQ(queue(farFuture, "ls").root, "at_result") << "room again once cleared";
  EXPECT_EQ(parseAnswer(client_->ask("at -c")).text, "Queue entries cleared");
  EXPECT_LE(threadCount(), threadBound);
  const size_t clearedBound = kSanitizerBuild ? 1024 * 1024 : 8 * 1024;
  EXPECT_LT(residentKilobytes(), residentBefore + clearedBound) << "KiB before the flood: " << residentBefore;

  // The manager goes on serving an agent and its commands.
  SimulatedAgent& agent = operatingScale(1);
  EXPECT_EQ(parseAnswer(client_->ask("getmds 1")).text, "getmds command sent");
  EXPECT_NE(agent.receive().find("01 03 00 06 00 00 00 00 00 00"), std::string::npos);
}

}  // namespace
