// The real program started as a user starts it: it opens the agent and command ports and
// reports its start-up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/process.h"

namespace {

bool canConnect(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

TEST(ManagerProgram, StartsItsListenersAndReportsEachTransport) {
  char pattern[] = "/tmp/phd-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  ChildProcess manager(PHD_MANAGER_PATH, {}, pattern);
  ASSERT_TRUE(manager.waitForOutput("API: Listen returned for UI 0\n")) << manager.output();

  const std::string& out = manager.output();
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
  EXPECT_TRUE(canConnect(6024));
  EXPECT_TRUE(canConnect(6025));
  // The USB bus is scanned every second with the real libusb; a machine without USB devices
  // (or without a USB file system) gives no complaint.
  EXPECT_FALSE(manager.waitForOutput("error discovering USB devices", std::chrono::milliseconds(1500)));
  EXPECT_EQ(manager.errors().find("USB"), std::string::npos) << manager.errors();
  manager.kill();
  std::filesystem::remove_all(pattern);
}

}  // namespace
