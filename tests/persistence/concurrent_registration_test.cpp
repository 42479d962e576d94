// Agents that share one identity (System-Id and specialization) registering at the same moment,
// each on its own connection thread: they must end up with one Agent_Info row between them.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/database_fixture.h"
#include "src/persistence/agent_registry.h"

namespace {

class ConcurrentRegistrationTest : public DatabaseTest {};

TEST_F(ConcurrentRegistrationTest, AgentsSharingAnIdentityGetOneRowWhenTheyRegisterAtOnce) {
  constexpr int kAgents = 6;
  constexpr int kIdentities = 40;  // rounds, each with an identity of its own
  for (int round = 0; round < kIdentities; ++round) {
    std::vector<std::unique_ptr<AgentSlot>> slots;
    for (int i = 0; i < kAgents; ++i) {
      slots.push_back(std::make_unique<AgentSlot>());
      describeScale(*slots.back());
      slots.back()->mds.deviceId = 0x100 + static_cast<uint64_t>(round);
    }
    std::mutex mutex;
    std::condition_variable go;
    int waiting = kAgents;
    std::vector<int32_t> results(kAgents, -100);
    std::vector<std::thread> threads;
    for (int i = 0; i < kAgents; ++i) {
      threads.emplace_back([&, i] {
        {
          std::unique_lock<std::mutex> lock(mutex);
          if (--waiting == 0) go.notify_all();
          go.wait(lock, [&] { return waiting == 0; });
        }
        results[static_cast<size_t>(i)] = RegisterAgent(*slots[static_cast<size_t>(i)], i);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kAgents; ++i) EXPECT_EQ(results[static_cast<size_t>(i)], 0) << "round " << round;
    const std::string did = std::to_string(0x100 + round);
    ASSERT_EQ(queryText("SELECT COUNT(*) FROM Agent_Info WHERE did = " + did), "1") << "round " << round;
    for (const auto& slot : slots) {
      EXPECT_EQ(std::to_string(slot->serialNum), queryText("SELECT serialNum FROM Agent_Info WHERE did = " + did));
    }
  }
}

}  // namespace
