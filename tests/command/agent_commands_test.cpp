// Commands that reach agents: what the agent receives, and what the user interface is told.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <ctime>
#include <mutex>

#include "src/command/agent_list.h"
#include "src/manager/agent_table.h"
#include "src/persistence/sqlite_connection.h"
#include "support/command_manager_fixture.h"

namespace {

// The two BCD digits of a byte; -1 when a half is not a decimal digit.
int bcd(uint8_t byte) { return (byte >> 4) > 9 || (byte & 0x0F) > 9 ? -1 : (byte >> 4) * 10 + (byte & 0x0F); }

// An APDU's hex past its 6-byte header and its invoke-id.
std::string afterInvokeId(const std::string& hex) { return hex.size() > 24 ? hex.substr(24) : ""; }

// The local time the BCD bytes of an AbsoluteTime name.
std::time_t timeOfBcd(const uint8_t* bytes) {
  std::tm local{};
  local.tm_year = bcd(bytes[0]) * 100 + bcd(bytes[1]) - 1900;
  local.tm_mon = bcd(bytes[2]) - 1;
  local.tm_mday = bcd(bytes[3]);
  local.tm_hour = bcd(bytes[4]);
  local.tm_min = bcd(bytes[5]);
  local.tm_sec = bcd(bytes[6]);
  local.tm_isdst = -1;
  return std::mktime(&local);
}

constexpr char kGetMds[] = "01 03 00 06 00 00 00 00 00 00";

TEST_F(CommandManagerTest, GetmdsAndSettimeReachTheAgent) {
  SimulatedAgent& scale = operatingScale(1);

  EXPECT_EQ(parseAnswer(client_->ask("getmds 1")).text, "getmds command sent");
  const std::string get = scale.receive();
  EXPECT_EQ(get.substr(0, 17), "E7 00 00 0E 00 0C");
  EXPECT_EQ(afterInvokeId(get), kGetMds);
  ASSERT_TRUE(scale.send(SimulatedAgent::mdsAttributes(1)));

  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(parseAnswer(client_->ask("settime 1")).text, "Comand to set Real Time Clock on agent sent");
  const std::time_t after = std::time(nullptr);
  const std::vector<uint8_t> action = fromHex(scale.receive());
  ASSERT_EQ(action.size(), 30u);
  // Confirmed action on the MDS, Set-Time, 12 bytes of argument: the date-time, accuracy 0.
  EXPECT_EQ(toHex(std::vector<uint8_t>(action.begin(), action.begin() + 6)), "E7 00 00 1A 00 18");
  EXPECT_EQ(toHex(std::vector<uint8_t>(action.begin() + 8, action.begin() + 18)), "01 07 00 12 00 00 0C 17 00 0C");
  EXPECT_EQ(toHex(std::vector<uint8_t>(action.begin() + 25, action.end())), "00 00 00 00 00");  // sec-fractions, accuracy
  const std::time_t sent = timeOfBcd(action.data() + 18);
  EXPECT_GE(sent, before);
  EXPECT_LE(sent, after);
  std::tm today{};
  localtime_r(&before, &today);
  EXPECT_EQ(bcd(action[18]), 19 + today.tm_year / 100);  // century
  EXPECT_EQ(bcd(action[19]), today.tm_year % 100);
  EXPECT_EQ(bcd(action[20]), today.tm_mon + 1);  // October is 0x10
  EXPECT_EQ(bcd(action[21]), today.tm_mday);

  std::vector<uint8_t> confirmation = fromHex("E7 00 00 0E 00 0C 00 00 02 07 00 06 00 00 0C 17 00 00");
  confirmation[6] = action[6];
  confirmation[7] = action[7];
  ASSERT_TRUE(scale.send(confirmation));
}

TEST_F(CommandManagerTest, AnAgentStillConfiguringHasItsClockSetButNotItsAttributesRead) {
  SimulatedAgent& scale = operatingScale(1);
  AgentSlot& slot = agentTable[static_cast<size_t>(*findOperatingAgent(1))];
  slot.state = STATE_CONFIG_WAITING;  // as while a new configuration is awaited

  EXPECT_EQ(parseAnswer(client_->ask("getmds 1")).text,
            "No agent of the specified Database index is active or in operating state");
  EXPECT_TRUE(scale.silent());
  EXPECT_EQ(parseAnswer(client_->ask("settime 1")).text, "Comand to set Real Time Clock on agent sent");
  EXPECT_EQ(scale.receive().substr(24, 29), "01 07 00 12 00 00 0C 17 00 0C");
  slot.state = STATE_OPERATING;
}

TEST_F(CommandManagerTest, AnAssociatedAgentWithoutARowIsNotFoundByAnyIndex) {
  SimulatedAgent& agent = newAgent();
  ASSERT_TRUE(agent.send(exampleVector("H211")));
  ASSERT_EQ(agent.receive().substr(0, 5), "E3 00");
  ASSERT_TRUE(waitFor([] {
    for (const AgentSlot& slot : agentTable) {
      if (slot.associated == 1) return true;
    }
    return false;
  }));
  // Its slot holds -1 until it is registered; no database index is -1.
  for (const char* line : {"settime -1", "settime 0"}) {
    EXPECT_EQ(parseAnswer(client_->ask(line)).text,
              "No agent of the specified Database index is active or in operating state")
        << line;
  }
  EXPECT_TRUE(agent.silent());
}

TEST_F(CommandManagerTest, ScannersAreStartedOneAtATimeAndListedWithTheirState) {
  SimulatedAgent& oximeter = newAgent();
  ASSERT_TRUE(oximeter.configure("pulse_oximeter/pulse_oximeter_noti_config_with_scanner", 1));
  ASSERT_TRUE(waitFor([] { return findOperatingAgent(1) && getScannerList(*findOperatingAgent(1)).size() == 2; }));
  const int32_t slot = *findOperatingAgent(1);

  // The periodic scanner (handle 40) is enabled; the agent confirms.
  EXPECT_EQ(parseAnswer(client_->ask("startscanner 1 40")).text, "Handling the startscanner command successful");
  EXPECT_EQ(afterInvokeId(oximeter.receive()), "01 05 00 0E 00 28 00 01 00 08 00 00 09 53 00 02 00 01");
  ASSERT_TRUE(oximeter.send(exampleVector("pulse_oximeter/pulse_oximeter_periodic_set_response")));
  ASSERT_TRUE(waitFor([&] { return anyScannerEnabled(slot); }));

  // Another one is not started while it runs, and the agent hears nothing of it.
  EXPECT_EQ(parseAnswer(client_->ask("startscanner 1 55")).text,
            "Another scanner currently active on agent. Cannot start present scanner.");
  EXPECT_TRUE(oximeter.silent());

  EXPECT_EQ(client_->ask("getservices 1"),
            "<?xml version=\"1.0\"?>\n<Services_Result><AgentIndex>1</AgentIndex>"
            "<Service>SCANNER<Object_Handle>55</Object_Handle><Service_Type>MDC_MOC_SCAN_CFG_EPI</Service_Type>"
            "<SERV_STATUS>INACTIVE</SERV_STATUS></Service>"
            "<Service>SCANNER<Object_Handle>40</Object_Handle><Service_Type>MDC_MOC_SCAN_CFG_PERI</Service_Type>"
            "<SERV_STATUS>ACTIVE</SERV_STATUS></Service></Services_Result>\n");

  // Stopping makes no such check: a disabled scanner is sent its SET all the same.
  EXPECT_EQ(parseAnswer(client_->ask("stopscanner 1 55")).text, "stopscanner command handled successfully");
  EXPECT_EQ(afterInvokeId(oximeter.receive()), "01 05 00 0E 00 37 00 01 00 08 00 00 09 53 00 02 00 00");
}

TEST_F(CommandManagerTest, ServicesResultListsPmStoresAfterScannersWithTheirLabels) {
  SimulatedAgent& scale = operatingScale(1);
  // The agent's thread lists its services after registering it; once a later report is
  // answered that is done, and the PM-store added here stays.
  ASSERT_TRUE(scale.send(exampleVector("H241")));
  ASSERT_EQ(scale.receive(), toHex(exampleVector("H242")));
  AgentSlot& slot = agentTable[static_cast<size_t>(*findOperatingAgent(1))];
  {
    std::lock_guard<std::mutex> lock(slot.servicesMutex);
    auto store = std::make_shared<PmStoreServiceInfo>();
    store->objClass = 61;  // MDC_MOC_VMO_PMSTORE
    store->objHandle = 7;
    store->label = "Store & Forward";
    store->operationalState = 1;
    slot.pmStores.push_back(store);
  }
  EXPECT_EQ(client_->ask("getservices 1"),
            "<?xml version=\"1.0\"?>\n<Services_Result><AgentIndex>1</AgentIndex>"
            "<Service>PM-STORE<Object_Handle>7</Object_Handle><Service_Type>MDC_MOC_VMO_PMSTORE</Service_Type>"
            "<Service_Label>Store &amp; Forward</Service_Label><SERV_STATUS>ACTIVE</SERV_STATUS></Service>"
            "</Services_Result>\n");
}

std::string rowIndexes() {
  std::string indexes;
  Statement query = prepareStatement("SELECT serialNum FROM Agent_Info ORDER BY serialNum");
  while (query && sqlite3_step(query.get()) == SQLITE_ROW) {
    indexes += std::to_string(sqlite3_column_int(query.get(), 0)) + " ";
  }
  return indexes;
}

TEST_F(CommandManagerTest, RmReleasesOnlyAssociatedAgentsAndRemovesTheirRows) {
  std::vector<SimulatedAgent*> scales;
  for (int64_t index = 1; index <= 4; ++index) scales.push_back(&operatingScale(index));
  // Agents 1 to 3 end their associations themselves; their rows stay, inactive.
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(scales[i]->send(fromHex("E4 00 00 02 00 00")));
    ASSERT_EQ(scales[i]->receive(), "E5 00 00 02 00 00");
  }
  ASSERT_TRUE(waitFor([] { return !findAssociatedAgent(3) && findAssociatedAgent(4); }));

  EXPECT_EQ(parseAnswer(client_->ask("rm 3 4")).text, "rm command received. Removing specified agents, if active");
  EXPECT_EQ(scales[3]->receive(), "E4 00 00 02 00 00");  // release request, reason normal
  ASSERT_TRUE(scales[3]->send(fromHex("E5 00 00 02 00 00")));
  EXPECT_TRUE(waitFor([] { return rowIndexes() == "1 2 3 "; })) << rowIndexes();
  EXPECT_TRUE(waitFor([] { return GetLsString().value_or("").find("<AgentIndex>4</AgentIndex>") == std::string::npos; }));
  EXPECT_NE(GetLsString().value_or("").find("<AgentIndex>3</AgentIndex>"), std::string::npos);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(scales[i]->silent());
}

}  // namespace
