// The real program started as a user starts it, without options: it opens the built-in agent
// and command ports and reports its start-up.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/manager_program.h"
#include "support/wait.h"

namespace {

// The one test on the built-in ports (CTest runs it under a lock of its own, see BuiltInPorts).
TEST(BuiltInPorts, StartsItsListenersAndReportsEachTransport) {
  if (canConnectLoopback(kManagerAgentPort) || canConnectLoopback(kManagerCommandPort)) {
    GTEST_SKIP() << "another program (an installed manager?) holds port 6024 or 6025";
  }
  ManagerProgram manager;
  manager.useBuiltInPorts();
  ASSERT_TRUE(manager.start()) << manager.output();

  const std::string out = manager.output();
  // In this order; the listener threads' own lines may come in between.
  const char* const lines[] = {
      "\n\nDatabase Intialized\n\n",
      "API: Initialize returned 0\n",  // USB, on a machine with or without USB devices
      "API: Listen returned 0\n",
      "API: Initialize returned 0\n",
      "API: Listen returned 0\n",
      "API: Initialize returned for UI 0\n",
      "API: Listen returned for UI 0\n",
  };
  size_t position = 0;
  for (const char* line : lines) {
    const size_t found = out.find(line, position);
    ASSERT_NE(found, std::string::npos) << line;
    position = found;
  }
  EXPECT_TRUE(canConnectLoopback(kManagerAgentPort));
  EXPECT_TRUE(canConnectLoopback(kManagerCommandPort));
  // The USB bus is scanned every second with the real libusb; a machine without USB devices
  // (or without a USB file system) gives no complaint.
  EXPECT_FALSE(waitFor([&] { return manager.output().find("error discovering USB devices") != std::string::npos; },
                       std::chrono::milliseconds(1500)));
  EXPECT_EQ(manager.errors().find("USB"), std::string::npos) << manager.errors();
}

}  // namespace
