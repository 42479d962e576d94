// Confirmed-request timers and the request senders, over a loopback socket: unanswered requests
// end in an abort with response-timeout, prompt answers never do, and an old timer never acts on
// a newer association.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "src/codec/owned_value.h"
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

// Timers wait in one queue: one started after a later one, and due before it, is still taken at
// its own time, not at the later one's.
TEST_F(TimerTest, ATimerDueBeforeOneAlreadyWaitingIsTakenAtItsOwnTime) {
  operate();
  EXPECT_TRUE(nothingSent(pair_, 600)) << "the stopped timers of the association are past their time";
  setTimerDurationOverride(30000);
  startTimer(0, TO_SET_TIME, 30);  // never answered, and not due within the test
  setTimerDurationOverride(300);
  ASSERT_EQ(sendGetMds(0), 0);
  EXPECT_FALSE(answer().empty()) << "MDS GET";
  EXPECT_EQ(answer(4000), kAbortResponseTimeout);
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

// The next whole APDU on `socket`, read without blocking in a loop, so that it is taken the
// moment it arrives; empty when none comes within `timeout`.
Bytes spinForApdu(int socket, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Bytes apdu;
  size_t wanted = 4;
  uint8_t buffer[1024];
  while (apdu.size() < wanted) {
    if (std::chrono::steady_clock::now() >= deadline) return {};
    const ssize_t got = ::recv(socket, buffer, std::min(sizeof buffer, wanted - apdu.size()), MSG_DONTWAIT);
    if (got == 0) return {};
    if (got > 0) apdu.insert(apdu.end(), buffer, buffer + got);
    if (apdu.size() >= 4) wanted = 4 + ((static_cast<size_t>(apdu[2]) << 8) | apdu[3]);
  }
  return apdu;
}

// Bursts of requests, each answered the moment it arrives: the answer is handled on the
// agent's own thread, as the connection thread would, while the sender may still be between
// its send and its timer. None of the timers outlives its answer.
TEST_F(TimerTest, BurstsOfPromptlyAnsweredRequestsNeverEndInAnAbort) {
  constexpr int kRounds = 20;
  constexpr int kBurst = 20;
  operate();
  auto pmStore = std::make_shared<PmStoreServiceInfo>();
  pmStore->objHandle = 7;
  {
    std::lock_guard<std::mutex> lock(agentTable[0].servicesMutex);
    agentTable[0].pmStores = {pmStore};
  }
  std::atomic<bool> aborted{false};
  std::thread agent([&] {
    for (int answered = 0; answered < kRounds * kBurst && !aborted;) {
      const Bytes request = spinForApdu(pair_.peer, std::chrono::seconds(2));
      if (!request.empty() && request[0] == 0xE6) {
        aborted = true;
        break;
      }
      if (request.size() < 16) break;
      const uint16_t invokeId = static_cast<uint16_t>((request[6] << 8) | request[7]);
      const uint16_t action = static_cast<uint16_t>((request[14] << 8) | request[15]);
      feed(action == 0x0C0D ? prst(invokeId, 0x0207, u16(7) + u16(3085) + prefixed(listOf({})))
                            : actionResult(invokeId, 0x0C17, {}));
      ++answered;
    }
  });
  OwnedValue<SetTimeInvoke> time(DEF_SetTimeInvoke);
  const Bytes timeBytes = fromHex("20 26 03 01 07 30 00 00  00 00 00 00");
  ASSERT_EQ(time.decode(timeBytes.data(), timeBytes.size()).code, DECODE_OK);
  SegmSelection all{};
  all.present = SegmSelection::PR_all_segments;
  int failedSends = 0;
  for (int round = 0; round < kRounds && !aborted; ++round) {
    for (int i = 0; i < kBurst; ++i) {
      if ((i % 2 == 0 ? sendGetSegmentInfo(0, pmStore, all) : sendSetTime(0, *time)) != 0) ++failedSends;
    }
    // A later stop ends every earlier timer of its kind, so only the last request of each kind
    // in a burst can be left with a running timer: each burst gets the time of its timers.
    EXPECT_FALSE(waitFor([&] { return aborted.load(); }, std::chrono::milliseconds(450))) << "round " << round;
  }
  agent.join();
  EXPECT_EQ(failedSends, 0);
  EXPECT_FALSE(aborted);
  // Every timer of the bursts has had its time.
  EXPECT_TRUE(nothingSent(pair_, 900)) << answer();
  EXPECT_EQ(agentTable[0].associated, 1);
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
