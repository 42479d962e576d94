// Confirmed-request timers and the request senders, over a loopback socket: unanswered requests
// end in an abort with response-timeout, prompt answers never do, and an old timer never acts on
// a newer association.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "src/manager/agent_table.h"
#include "src/manager/senders.h"
#include "src/manager/state_machine.h"
#include "src/manager/timers.h"
#include "support/agent_slot_fixture.h"
#include "support/apdu_bytes.h"
#include "support/socket_pair.h"
#include "support/vectors.h"
#include "support/wait.h"

namespace {

const char* const kAbortResponseTimeout = "E6 00 00 02 00 02";

class TimerTest : public AgentSlotTest {
 protected:
  TimerTest() : AgentSlotTest(300) {}  // short, with room for a loaded machine

  // Association, configuration and MDS attributes, answered at once.
  void operate() {
    feed(exampleVector("blood_pressure/aarq"));
    ASSERT_FALSE(answer().empty());
    feed(exampleVector("blood_pressure/roiv_mdc_noti_config"));
    ASSERT_FALSE(answer().empty());
    ASSERT_FALSE(answer().empty()) << "MDS GET";
    feed(exampleVector("H233"));
    ASSERT_EQ(agentTable[0].state, STATE_OPERATING);
  }
};

TEST_F(TimerTest, AssociationWithoutConfigurationIsAborted) {
  feed(exampleVector("blood_pressure/aarq"));
  ASSERT_FALSE(answer().empty());
  EXPECT_EQ(answer(), kAbortResponseTimeout);
  // The timer thread ends the association once the abort is out.
  EXPECT_TRUE(waitFor([] { return agentTable[0].state == STATE_UNASSOCIATED; }));
  EXPECT_EQ(agentTable[0].associated, 0);
}

TEST_F(TimerTest, PromptAnswersNeverLeadToAnAbort) {
  operate();  // configuration and MDS attributes stopped their timers at once
  EXPECT_TRUE(nothingSent(pair_, 900));
  EXPECT_EQ(agentTable[0].state, STATE_OPERATING);

  // A stop that comes before the timer thread has begun to wait still ends the timer.
  for (int round = 0; round < 50; ++round) {
    startTimer(0, TO_SET_TIME, 3);
    stopTimer(0, TO_SET_TIME);
  }
  EXPECT_TRUE(nothingSent(pair_, 900));
  EXPECT_EQ(agentTable[0].associated, 1);
}

TEST_F(TimerTest, UnansweredRequestAbortsAndALateAnswerIsInTheWrongState) {
  operate();
  ASSERT_EQ(sendGetMds(0), 0);
  EXPECT_EQ(answer(), "E7 00 00 0E 00 0C 00 03 01 03 00 06 00 00 00 00 00 00");
  EXPECT_EQ(answer(), kAbortResponseTimeout);
  EXPECT_TRUE(waitFor([] { return agentTable[0].state == STATE_UNASSOCIATED; }));
  feed(exampleVector("H233"));
  EXPECT_EQ(answer(), "E6 00 00 02 00 00") << "the late result does not fit the state";
}

TEST_F(TimerTest, AfterTheAgentAbortedARunningTimerDoesNothing) {
  operate();
  ASSERT_EQ(sendGetMds(0), 0);
  ASSERT_FALSE(answer().empty());
  feed(fromHex("E6 00 00 02 00 00"));
  EXPECT_TRUE(nothingSent(pair_, 900));
}

// The release timer always runs out. After the release completed and the agent associated
// again, it must leave the new association alone.
TEST_F(TimerTest, ReleaseTimerOfAnEndedAssociationLeavesTheNextOneAlone) {
  operate();
  ASSERT_EQ(sendRlrq(0, 0), 0);
  EXPECT_EQ(answer(), "E4 00 00 02 00 00");
  EXPECT_EQ(agentTable[0].associated, 0) << "releasing";
  feed(fromHex("E5 00 00 02 00 00"));
  EXPECT_EQ(agentTable[0].state, STATE_UNASSOCIATED);
  operate();
  EXPECT_TRUE(nothingSent(pair_, 900));
  EXPECT_EQ(agentTable[0].state, STATE_OPERATING);
  EXPECT_EQ(agentTable[0].associated, 1);
}

TEST_F(TimerTest, ReleaseRequestWithoutAnAnswerEndsInAnAbort) {
  operate();
  ASSERT_EQ(sendRlrq(0, 0), 0);
  EXPECT_EQ(answer(), "E4 00 00 02 00 00");
  EXPECT_EQ(answer(), kAbortResponseTimeout);
  EXPECT_TRUE(waitFor([] { return agentTable[0].state == STATE_UNASSOCIATED; }));
}

TEST_F(TimerTest, TransferTriggerWaitsForSegmentInformationThenTimesOut) {
  operate();
  auto pmStore = std::make_shared<PmStoreServiceInfo>();
  pmStore->objHandle = 7;
  {
    std::lock_guard<std::mutex> lock(agentTable[0].servicesMutex);
    agentTable[0].pmStores = {pmStore};
  }
  setTimerDurationOverride(60000);
  const TrigSegmDataXferReq request{3};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sendTrigSegmentXfer(0, pmStore, request), -6);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
  EXPECT_EQ(answer(), toHex(prst(0x0003, 0x0107, fromHex("00 07 0C 0D 00 06 00 01 00 02 00 00"))))
      << "Get-Segment-Info for all segments";
  EXPECT_EQ(answer(), kAbortResponseTimeout);
}

TEST_F(TimerTest, TransferTriggerGoesOnOnceTheSegmentInformationArrives) {
  operate();
  auto pmStore = std::make_shared<PmStoreServiceInfo>();
  pmStore->objHandle = 7;
  {
    std::lock_guard<std::mutex> lock(agentTable[0].servicesMutex);
    agentTable[0].pmStores = {pmStore};
  }
  setTimerDurationOverride(60000);
  std::thread agent([&] {
    EXPECT_FALSE(answer().empty());  // the Get-Segment-Info request
    feed(prst(0x0003, 0x0207, u16(7) + u16(3085) + prefixed(listOf({}))));
  });
  EXPECT_EQ(sendTrigSegmentXfer(0, pmStore, TrigSegmDataXferReq{3}), 0);
  agent.join();
  EXPECT_EQ(answer(), toHex(prst(0x0004, 0x0107, fromHex("00 07 0C 1C 00 02 00 03"))));
}

TEST(Senders, RefuseWhatCannotBeSent) {
  clearAgentTable();
  SocketPair pair;
  auto connection = std::make_shared<ConnectionInfo>();
  connection->socket = pair.local;
  ASSERT_EQ(allocateAgentSlot(connection), 0);

  EXPECT_EQ(sendRoer(-2, connection, 1), -6);
  EXPECT_EQ(sendRoer(1, nullptr, 1), -11);
  EXPECT_EQ(sendAbort(nullptr, 0, 0), -11);
  const SegmSelection all{};
  EXPECT_EQ(sendClearSegments(0, nullptr, all), -6);
  EXPECT_EQ(sendGetSegmentInfo(0, nullptr, all), -6);
  EXPECT_TRUE(nothingSent(pair));

  // The invoke-id wraps, and a scanner without a known operational state gets attribute-id 0.
  agentTable[0].invokeId = 65535;
  setTimerDurationOverride(60000);
  EXPECT_EQ(sendSetScanner(0, ScannerServiceInfo{19, 40, 0, 0}, 1), 0);
  EXPECT_EQ(toHex(receiveApdu(pair)),
            toHex(prst(0x0000, 0x0105, u16(40) + listOf({fromHex("00 00 00 00 00 02 00 01")}))));
  setTimerDurationOverride(0);
  CloseConnection(connection);
  EXPECT_EQ(sendGetMds(0), -1) << "a closed connection sends nothing";
}

// With the built-in duration: an association without a configuration report lasts 10 seconds.
TEST(TimerRealDuration, ConfigurationTimeoutIsTenSeconds) {
  clearAgentTable();
  setTimerDurationOverride(0);
  SocketPair pair;
  auto connection = std::make_shared<ConnectionInfo>();
  connection->socket = pair.local;
  ASSERT_EQ(allocateAgentSlot(connection), 0);
  auto buffer = std::make_unique<MessageBuffer>();
  const Bytes& aarq = exampleVector("blood_pressure/aarq");
  std::copy(aarq.begin(), aarq.end(), buffer->data);
  buffer->length = static_cast<int32_t>(aarq.size());
  buffer->connection = connection;
  const auto started = std::chrono::steady_clock::now();
  msgRecvd(buffer.get(), 0);
  ASSERT_FALSE(receiveApdu(pair).empty());
  EXPECT_EQ(toHex(receiveApdu(pair, 12000)), kAbortResponseTimeout);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, std::chrono::seconds(9)) << "whole seconds of calendar time";
  EXPECT_LE(elapsed, std::chrono::seconds(11));
  CloseConnection(connection);
}

}  // namespace
