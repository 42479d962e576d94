// The console's lock-free queue: every message comes out whole, once, in the order its thread gave
// it, also when messages wrap around the block's end; a full queue refuses whole messages and takes
// them again once the reader has freed room.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "src/common/console_ring.h"

namespace {

struct Taken {
  int fd;
  std::string text;
};

std::vector<Taken> drainAll(ConsoleRing& ring) {
  std::vector<Taken> taken;
  ring.drain([&](int fd, std::string_view first, std::string_view rest) {
    taken.push_back({fd, std::string(first) + std::string(rest)});
  });
  return taken;
}

TEST(ConsoleRingTest, MessagesWrapAroundTheEndAndARefusedOneFitsOnceRoomIsFreed) {
  ConsoleRing ring(64);
  ASSERT_TRUE(ring.push(1, "abcdefghijklmnopqrstuvw"));  // 8 + 24 bytes
  ASSERT_TRUE(ring.push(2, "xyz"));                      // 8 + 8
  EXPECT_FALSE(ring.push(1, "too long for the 16 left")) << "took a message with no room for it";
  std::vector<Taken> taken = drainAll(ring);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].fd, 1);
  EXPECT_EQ(taken[0].text, "abcdefghijklmnopqrstuvw");
  EXPECT_EQ(taken[1].fd, 2);
  EXPECT_EQ(taken[1].text, "xyz");
  EXPECT_TRUE(ring.empty());
  // Its header sits 16 bytes before the end, and its text runs on from the start.
  ASSERT_TRUE(ring.push(1, "wrapped around the end"));
  ASSERT_TRUE(ring.push(2, ""));
  taken = drainAll(ring);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].text, "wrapped around the end");
  EXPECT_EQ(taken[1].fd, 2);
  EXPECT_EQ(taken[1].text, "");
  EXPECT_FALSE(ring.push(1, std::string(57, 'x'))) << "a message longer than the block";
  EXPECT_TRUE(ring.push(1, std::string(56, 'x')));
  EXPECT_EQ(drainAll(ring).at(0).text, std::string(56, 'x'));
}

// Threads give messages while the reader takes them: none is lost, cut, mixed with another or
// reordered within its thread, and a refused one is counted by the thread that gave it.
// Thread `thread`'s message number `index`: its numbers, then up to 36 letters of the thread's own.
std::string messageOf(int thread, int index) {
  return std::to_string(thread) + ":" + std::to_string(index) + ":" +
         std::string(static_cast<size_t>(index % 37), static_cast<char>('a' + thread));
}

TEST(ConsoleRingTest, ManyThreadsAtOnceLoseNothingTheyWereNotRefused) {
  ConsoleRing ring(4096);
  constexpr int kThreads = 8;
  constexpr int kMessages = 5000;
  std::atomic<int> refused{0};
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMessages; ++i) {
        if (!ring.push(1 + t % 2, messageOf(t, i))) refused.fetch_add(1);
      }
      running.fetch_sub(1);
    });
  }
  std::map<int, int> next;
  int received = 0;
  bool ok = true;
  const auto check = [&](int fd, std::string_view first, std::string_view rest) {
    const std::string text = std::string(first) + std::string(rest);
    int thread = -1;
    int index = -1;
    if (std::sscanf(text.c_str(), "%d:%d:", &thread, &index) != 2 || thread < 0 || thread >= kThreads) {
      ok = false;
      return;
    }
    if (text != messageOf(thread, index) || fd != 1 + thread % 2 || index < next[thread]) ok = false;
    next[thread] = index + 1;
    ++received;
  };
  while (running.load() > 0) ring.drain(check);
  for (std::thread& thread : threads) thread.join();
  ring.drain(check);
  EXPECT_TRUE(ok) << "a message was cut, mixed, sent to the wrong stream or reordered";
  EXPECT_EQ(received + refused.load(), kThreads * kMessages);
  EXPECT_GT(received, 0);
  EXPECT_TRUE(ring.empty());
}

}  // namespace
