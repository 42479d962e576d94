// The log of what the manager sends: each APDU sent to an agent is one entry, its sending line
// as it always was, the agent it went to, and the dump of exactly the bytes the agent received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/manager/agent_table.h"
#include "src/manager/senders.h"
#include "support/agent_slot_fixture.h"
#include "support/vectors.h"

namespace {

constexpr int32_t kSlot = 9;

std::string dumpOf(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
    text += '\t';
  }
  return text;
}

class SentLogTest : public AgentSlotTest {
 protected:
  SentLogTest() : AgentSlotTest(60000) {}
  void SetUp() override {
    AgentSlotTest::SetUp();
    // A slot other than the first, so that the logged id is the slot's and not a constant.
    clearAgentTable();
    setAllocationCursor(kSlot);
    index_ = allocateAgentSlot(connection_);
    ASSERT_EQ(index_, kSlot);
  }
};

TEST_F(SentLogTest, EverySentApduIsLoggedWithItsAgentAndTheBytesItReceived) {
  testing::internal::CaptureStdout();
  std::vector<std::vector<uint8_t>> received;
  feed(exampleVector("blood_pressure/aarq"));
  received.push_back(receiveApdu(pair_));
  feed(exampleVector("blood_pressure/roiv_mdc_noti_config"));
  received.push_back(receiveApdu(pair_));  // the configuration response
  received.push_back(receiveApdu(pair_));  // the GET of the MDS attributes
  feed(fromHex("E4 00 00 02 00 00"));
  received.push_back(receiveApdu(pair_));  // the release response
  const std::string log = testing::internal::GetCapturedStdout();

  const char* const sendingLines[] = {
      "\nSending Association Response APDU\n", "\nSending Configuration Response APDU\n",
      "\nSending  MDS Attribute Request Message\n", "\nSending Association Release Response APDU\n"};
  size_t at = 0;
  for (size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(sendingLines[i]);
    ASSERT_FALSE(received[i].empty());
    at = log.find(sendingLines[i], at);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string entry = sendingLines[i] + std::string("to Agent ID 9\n\n\n") + dumpOf(received[i]) + "\n\n";
    EXPECT_EQ(log.substr(at, entry.size()), entry);
    at += entry.size();
  }
}

TEST_F(SentLogTest, AnApduOnAConnectionNoSlotHoldsNamesNoAgent) {
  SocketPair other;
  auto connection = std::make_shared<ConnectionInfo>();
  connection->socket = other.local;
  testing::internal::CaptureStdout();
  ASSERT_EQ(sendRoer(7, connection, 23), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, "\nSending ROER APDU\n\n\n" + dumpOf(receiveApdu(other)) + "\n\n");
  CloseConnection(connection);
}

}  // namespace
