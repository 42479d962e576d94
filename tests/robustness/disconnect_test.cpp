// Agents that vanish at every stage of a session: mid-APDU, right after the association
// request, during configuration, while the MDS GET is pending, during a segment transfer and
// while a command waits on them. Each leaves its slot free, its row (where it had one) marked
// inactive, and nothing running that could act on the next agent to take the slot.
#include <gtest/gtest.h>

#include <functional>

#include "robustness/robustness_fixture.h"
#include "src/manager/agent_table.h"
#include "support/apdu_bytes.h"

namespace {

std::vector<uint8_t> firstHalf(const std::vector<uint8_t>& apdu) {
  return std::vector<uint8_t>(apdu.begin(), apdu.begin() + static_cast<std::ptrdiff_t>(apdu.size() / 2));
}

uint16_t invokeIdOf(const std::string& hex) {
  return static_cast<uint16_t>(std::stoul(hex.substr(18, 2) + hex.substr(21, 2), nullptr, 16));
}

// A weighing scale with a PM-store (handle 16) whose segment 1 holds the body mass.
Bytes pmStoreConfiguration() {
  const Bytes weight = u16(6) + u16(1) +
                       listOf({attribute(0x092F, fromHex("00 02 E1 40")), attribute(0x0996, fromHex("06 C3")),
                               attribute(0x0A55, listOf({fromHex("0A 56 00 04")}))});
  const Bytes pmStore = u16(61) + u16(16) + listOf({attribute(0x0A4D, fromHex("80 00"))});
  return eventReport(0x0100, 0x0D1C, u16(0x4000) + listOf({weight, pmStore}));
}

Bytes segmentInfoResult(uint16_t invokeId) {
  const Bytes entryMap = fromHex("80 00") + listOf({u16(6) + fromHex("00 02 E1 40") + u16(1) + listOf({fromHex("0A 56 00 04")})});
  const Bytes segments = listOf({u16(1) + listOf({attribute(0x0953, u16(1)), attribute(0x0A4E, entryMap)})});
  return prst(invokeId, 0x0207, u16(16) + u16(3085) + prefixed(segments));
}

class DisconnectTest : public RobustnessTest {
 protected:
  // The agent's slot, once it has one.
  static int32_t slotOf(int32_t state) {
    std::optional<int32_t> index;
    EXPECT_TRUE(waitFor([&] { return (index = slotInState(state)).has_value(); }));
    return index.value_or(0);
  }

  // A scale with a PM-store, operating and registered; its slot.
  int32_t operatingPmStoreAgent(SimulatedAgent& agent, uint8_t systemIdLastByte) {
    EXPECT_TRUE(agent.send(exampleVector("H211")));
    EXPECT_EQ(agent.receive().rfind("E3 00", 0), 0u);
    EXPECT_TRUE(agent.send(pmStoreConfiguration()));
    EXPECT_FALSE(agent.receive().empty());  // configuration accepted
    EXPECT_FALSE(agent.receive().empty());  // the MDS GET
    EXPECT_TRUE(agent.send(SimulatedAgent::mdsAttributes(systemIdLastByte)));
    const int32_t index = registeredSlot();
    // The services are checked after the registration.
    EXPECT_TRUE(waitFor([&] { return findPmStore(index, 16) != nullptr; }));
    return index;
  }

  static int32_t registeredSlot() {
    std::optional<int32_t> index;
    EXPECT_TRUE(waitFor([&] {
      index = slotInState(STATE_OPERATING);
      return index && agentTable[*index].registered == 1;
    }));
    return index.value_or(0);
  }

  // The next agent takes the slot the vanished one had, associates, and is served: its report is
  // confirmed, and it is still operating with an active row.
  void nextAgentIsServedOn(int32_t index) {
    setAllocationCursor(index);
    SimulatedAgent& next = newAgent();
    ASSERT_TRUE(next.configure("H221", 0x7E));
    ASSERT_EQ(registeredSlot(), index);
    ASSERT_TRUE(next.send(exampleVector("H241")));
    EXPECT_NE(next.receive().find("0D 1D"), std::string::npos) << "the report is confirmed";
    EXPECT_EQ(agentTable[index].state, STATE_OPERATING);
    EXPECT_EQ(rowActive(agentTable[index].serialNum), 1);
  }
};

struct ProtocolStage {
  const char* name;
  bool registered;  // the agent had its row when it vanished
  // Brings the agent to the stage and returns its slot.
  std::function<int32_t(SimulatedAgent&)> reach;
};

TEST_F(DisconnectTest, AgentVanishingAtEachStageOfItsSessionLeavesNothingBehind) {
  const std::vector<ProtocolStage> stages = {
      {"mid-APDU before associating", false,
       [](SimulatedAgent& agent) {
         EXPECT_TRUE(agent.send(firstHalf(exampleVector("H211"))));
         return slotOf(STATE_IDLE);
       }},
      {"right after the association request", false,
       [](SimulatedAgent& agent) {
         EXPECT_TRUE(agent.send(exampleVector("H211")));
         EXPECT_EQ(agent.receive().rfind("E3 00", 0), 0u);
         return slotOf(STATE_CONFIG_WAITING);
       }},
      {"mid-way through the configuration report", false,
       [](SimulatedAgent& agent) {
         EXPECT_TRUE(agent.send(exampleVector("H211")));
         EXPECT_EQ(agent.receive().rfind("E3 00", 0), 0u);
         EXPECT_TRUE(agent.send(firstHalf(exampleVector("H221"))));
         return slotOf(STATE_CONFIG_WAITING);
       }},
      {"while the MDS GET is pending", false,
       [](SimulatedAgent& agent) {
         EXPECT_TRUE(agent.send(exampleVector("H211")));
         EXPECT_EQ(agent.receive().rfind("E3 00", 0), 0u);
         EXPECT_TRUE(agent.send(exampleVector("H221")));
         EXPECT_FALSE(agent.receive().empty());
         EXPECT_NE(agent.receive().find("01 03 00 06 00 00 00 00 00 00"), std::string::npos);
         return slotOf(STATE_OPERATING);
       }},
      {"mid-way through a scan report", true,
       [](SimulatedAgent& agent) {
         EXPECT_TRUE(agent.configure("H221", 0x31));
         const int32_t index = registeredSlot();
         EXPECT_TRUE(agent.send(firstHalf(exampleVector("H241"))));
         return index;
       }},
      {"during a segment transfer", true,
       [this](SimulatedAgent& agent) {
         const int32_t index = operatingPmStoreAgent(agent, 0x32);
         const int64_t serial = agentTable[index].serialNum;
         EXPECT_TRUE(client_->send("txferseg " + std::to_string(serial) + " 16 1"));
         EXPECT_TRUE(agent.send(segmentInfoResult(invokeIdOf(agent.receive()))));
         const std::string trigger = agent.receive();
         EXPECT_TRUE(agent.send(prst(invokeIdOf(trigger), 0x0207, u16(16) + u16(3100) + prefixed(fromHex("00 01 00 00")))));
         EXPECT_EQ(parseAnswer(client_->receive()).text, "Handling the TX_SEG command successful");
         Bytes entries;
         for (int i = 0; i < 50; ++i) entries = entries + fromHex("20 26 12 18 09 30 00 00 FF 00 03 E8");
         const Bytes segmentData =
             eventReport(0x0200, 0x0D21, u16(1) + fromHex("00 00 00 00 00 00 00 32 C0 00") + prefixed(entries), 0x0101, 16);
         EXPECT_TRUE(agent.send(firstHalf(segmentData)));
         return index;
       }},
  };
  for (const ProtocolStage& stage : stages) {
    SCOPED_TRACE(stage.name);
    SimulatedAgent& agent = newAgent();
    const int32_t index = stage.reach(agent);
    const int64_t serial = agentTable[index].serialNum;
    agent.close();
    ASSERT_TRUE(backToIdle());
    if (stage.registered) {
      EXPECT_EQ(rowActive(serial), 0);
    }
    nextAgentIsServedOn(index);
    agents_.back()->close();
    ASSERT_TRUE(backToIdle());
  }
}

// A transfer command waits for the agent's segment information; the agent vanishes and the next
// agent takes its slot. When the wait runs out, the command fails, and the next agent is left
// alone rather than aborted in the vanished agent's place.
TEST_F(DisconnectTest, CommandWaitingOnAVanishedAgentLeavesTheNextAgentOnItsSlotAlone) {
  SimulatedAgent& agent = newAgent();
  const int32_t index = operatingPmStoreAgent(agent, 0x41);
  const int64_t serial = agentTable[index].serialNum;
  ASSERT_TRUE(client_->send("txferseg " + std::to_string(serial) + " 16 1"));
  ASSERT_FALSE(agent.receive().empty()) << "the segment information request";
  agent.close();
  ASSERT_TRUE(waitFor([&] { return agentTable[index].connected == 0; }));
  EXPECT_EQ(rowActive(serial), 0);

  setAllocationCursor(index);
  SimulatedAgent& next = newAgent();
  ASSERT_TRUE(next.configure("H221", 0x42));
  ASSERT_EQ(registeredSlot(), index);
  const int64_t nextSerial = agentTable[index].serialNum;

  EXPECT_EQ(parseAnswer(client_->receive(10000)).text, "Handling the TX_SEG command failed");
  EXPECT_TRUE(next.silent(200)) << "the next agent was sent " << next.receive(100);
  EXPECT_EQ(agentTable[index].state, STATE_OPERATING);
  EXPECT_EQ(rowActive(nextSerial), 1);

  next.close();
  EXPECT_TRUE(backToIdle());
}

}  // namespace
