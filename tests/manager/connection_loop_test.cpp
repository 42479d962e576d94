// The manager's listeners and agent connection threads over real loopback sockets: slots taken
// and released, the agent limit, and the answer to an oversized APDU.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "src/manager/agent_table.h"
#include "src/manager/manager_startup.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/temp_directory.h"
#include "support/wait.h"

namespace {

class ConnectionLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory_.ok());
    ASSERT_EQ(startManager(ManagerPorts{0, 0}), 0);
    port_ = boundManagerPorts().agents;
    ASSERT_NE(port_, 0u);
  }
  void TearDown() override {
    for (int socket : sockets_) ::close(socket);
    stopManagerListeners();
  }

  int connectAgent() {
    const int socket = connectLoopback(port_);
    EXPECT_GE(socket, 0);
    setReceiveTimeout(socket, 10);
    sockets_.push_back(socket);
    return socket;
  }

  static void sendAll(int socket, const std::vector<uint8_t>& bytes) { ASSERT_TRUE(::sendAll(socket, bytes)); }

  static int connectedSlots() {
    int count = 0;
    for (const AgentSlot& slot : agentTable) count += slot.connected;
    return count;
  }

  WorkingDirectory directory_;  // each test its own database
  uint32_t port_ = 0;
  std::vector<int> sockets_;
};

// A PRST of `total` bytes whose DataApdu starts with `invokeId` and then runs into garbage.
std::vector<uint8_t> prstOfSize(size_t total, uint16_t invokeId) {
  const size_t body = total - 4;
  std::vector<uint8_t> bytes = {0xE7, 0x00, static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body),
                                static_cast<uint8_t>((body - 2) >> 8), static_cast<uint8_t>(body - 2),
                                static_cast<uint8_t>(invokeId >> 8), static_cast<uint8_t>(invokeId)};
  bytes.resize(total, 0xEE);
  return bytes;
}

TEST_F(ConnectionLoopTest, OversizedApduIsAnsweredWithAProtocolViolationError) {
  const int agent = connectAgent();
  // Both are handled like any APDU and, as they do not decode, answered with error 1; only the
  // larger one is first answered with protocol-violation (23).
  sendAll(agent, prstOfSize(64512, 0x1111));
  EXPECT_EQ(toHex(receiveUpTo(agent, 16)), "E7 00 00 0C 00 0A 11 11 03 00 00 04 00 01 00 00");
  sendAll(agent, prstOfSize(64513, 0x2222));
  EXPECT_EQ(toHex(receiveUpTo(agent, 16)), "E7 00 00 0C 00 0A 22 22 03 00 00 04 00 17 00 00");
  EXPECT_EQ(toHex(receiveUpTo(agent, 16)), "E7 00 00 0C 00 0A 22 22 03 00 00 04 00 01 00 00");
}

TEST_F(ConnectionLoopTest, ClosingAConnectionReleasesItsSlot) {
  const int agent = connectAgent();
  ASSERT_TRUE(waitFor([] { return connectedSlots() == 1; }));
  int32_t index = -1;
  for (int32_t i = 0; i < AGENT_TABLE_SIZE; ++i) {
    if (agentTable[i].connected) index = i;
  }
  agentTable[index].associated = 1;  // as if the agent had associated
  agentTable[index].state = STATE_OPERATING;

  ::shutdown(agent, SHUT_RDWR);
  ASSERT_TRUE(waitFor([] { return connectedSlots() == 0; }));
  EXPECT_EQ(agentTable[index].state, STATE_UNASSOCIATED);
  EXPECT_EQ(agentTable[index].associated, 0);
  EXPECT_FALSE(agentTable[index].connection.load());

  connectAgent();
  EXPECT_TRUE(waitFor([] { return connectedSlots() == 1; })) << "the slot can be taken again";
}

TEST_F(ConnectionLoopTest, The129thAgentIsTurnedAwayAndALaterOneGetsAFreedSlot) {
  for (int i = 0; i < AGENT_TABLE_SIZE; ++i) connectAgent();
  ASSERT_TRUE(waitFor([] { return connectedSlots() == AGENT_TABLE_SIZE; }));

  const int rejected = connectAgent();
  uint8_t byte = 0;
  EXPECT_EQ(::recv(rejected, &byte, 1, 0), 0) << "the manager closes a connection it cannot serve";

  ::shutdown(sockets_[5], SHUT_RDWR);
  ASSERT_TRUE(waitFor([] { return connectedSlots() == AGENT_TABLE_SIZE - 1; }));
  connectAgent();
  EXPECT_TRUE(waitFor([] { return connectedSlots() == AGENT_TABLE_SIZE; }));
}

}  // namespace
