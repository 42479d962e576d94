// One slot of the agent table whose connection is the local side of a socket pair: a test feeds
// APDUs to the state machine as the slot's connection thread would and reads the manager's
// answers on the peer side.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "src/manager/agent_table.h"
#include "src/manager/state_machine.h"
#include "src/manager/timers.h"
#include "support/hex.h"
#include "support/mder_bytes.h"
#include "support/socket_pair.h"

class AgentSlotTest : public ::testing::Test {
 protected:
  // Every timer the test's requests start runs for this long.
  explicit AgentSlotTest(int32_t timerDurationMs) : timerDurationMs_(timerDurationMs) {}

  void SetUp() override {
    clearAgentTable();
    setTimerDurationOverride(timerDurationMs_);
    connection_ = std::make_shared<ConnectionInfo>();
    connection_->socket = pair_.local;
    index_ = allocateAgentSlot(connection_);
    ASSERT_EQ(index_, 0);
  }
  void TearDown() override {
    CloseConnection(connection_);
    setTimerDurationOverride(0);
  }

  int32_t feed(const Bytes& apdu) {
    auto buffer = std::make_unique<MessageBuffer>();
    std::copy(apdu.begin(), apdu.end(), buffer->data);
    buffer->length = static_cast<int32_t>(apdu.size());
    buffer->connection = connection_;
    return msgRecvd(buffer.get(), index_);
  }
  // The manager's next APDU as hex; empty when none comes in time.
  std::string answer(int timeoutMs = 5000) { return toHex(receiveApdu(pair_, timeoutMs)); }
  AgentSlot& slot() { return agentTable[static_cast<size_t>(index_)]; }

  SocketPair pair_;
  ConnectionHandle connection_;
  int32_t index_ = -1;

 private:
  int32_t timerDurationMs_;
};
