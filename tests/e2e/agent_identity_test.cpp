// Device identity belongs to one association: an agent that omits its System-Model, serial
// number and specialization is registered with those empty, never with what an agent before it
// sent.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "support/agent_connection.h"
#include "support/agent_exchange.h"
#include "support/manager_database.h"
#include "support/manager_program.h"
#include "support/vectors.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace agent_apdus;

// Only a System-Id and an empty System-Type-Spec-List.
std::function<Bytes(uint32_t)> bareIdentity(const std::string& systemIdHex) {
  return [=](uint32_t invokeId) { return mdsGetResult(invokeId, {typeSpecList({}), systemId(fromHex(systemIdHex))}); };
}

// A weight report (object 1 of H221) whose value tells the agents apart.
Bytes weightReport(uint32_t invokeId, const std::string& floatHex) {
  return fixedScanReport(invokeId, 0, {fixedObservation(1, floatHex + " 20240101 10000000")});
}

class AgentIdentity : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manager_.start()) << "port 6024 taken, or " << manager_.errorsTail(); }
  void TearDown() override {
    if (HasFailure()) std::cerr << "manager's standard error (end):\n" << manager_.errorsTail();
  }

  // The one Agent_Info row of the DID, once the agent's report is stored.
  AgentInfoRow registeredWithReports(uint64_t did, size_t reports) {
    ManagerDatabase database(manager_.databasePath());
    std::vector<AgentInfoRow> rows;
    const bool found = waitFor([&] {
      rows = database.agentsWithDid(did);
      return rows.size() == 1 && database.reports(rows[0].msrmtTable).size() == reports;
    });
    EXPECT_TRUE(found) << "DID " << did << ": " << rows.size() << " rows";
    return found ? rows[0] : AgentInfoRow{};
  }

  std::vector<std::string> storedValues(const std::string& table) {
    ManagerDatabase database(manager_.databasePath());
    std::vector<std::string> values;
    for (const StoredReport& report : database.reports(table)) {
      for (const StoredMeasurement& m : report.measurements) values.push_back(m.type + " " + m.value + " " + m.unit);
    }
    return values;
  }

  ManagerProgram manager_;
};

TEST_F(AgentIdentity, AnAgentWithoutModelOrSpecializationCarriesNothingOfAnEarlierOne) {
  const uint64_t fullDid = 0x5544332211;
  AgentConnection first(manager_.agentPort());
  ASSERT_EQ(associateAgent(first, exampleVector("H211"), exampleVector("H221"), 0x4000,
                           [](uint32_t invokeId) { return annexHMdsResult(invokeId); }),
            "");
  ASSERT_TRUE(first.send(weightReport(0x0101, "FF000270")));  // 62.4 kg
  ASSERT_FALSE(first.receive().empty());
  const AgentInfoRow full = registeredWithReports(fullDid, 1);
  EXPECT_EQ(full.manufacturer, "TheCompany");
  EXPECT_EQ(full.devSpec, "MDC_DEV_SPEC_PROFILE_SCALE");

  // While the first agent holds its slot, the second takes another one. (A slot handed on to
  // a new association is covered by the state machine's own tests: slots are taken in turn, so
  // a real connection meets a used slot only after 128 others.)
  struct Bare {
    const char* systemId;
    uint64_t oid, did;
    const char* weight;  // FLOAT
    const char* stored;
  };
  const Bare second{"01 02 03 04 05 06 07 08", 0x010203, 0x0405060708, "FF0001F4", "MDC_MASS_BODY_ACTUAL 50.00 kg"};
  AgentConnection secondAgent(manager_.agentPort());
  ASSERT_EQ(associateAgent(secondAgent, exampleVector("H211"), exampleVector("H221"), 0x4000,
                           bareIdentity(second.systemId)),
            "");
  ASSERT_TRUE(secondAgent.send(weightReport(0x0102, second.weight)));
  ASSERT_FALSE(secondAgent.receive().empty());
  const AgentInfoRow secondRow = registeredWithReports(second.did, 1);
  EXPECT_NE(secondRow.agentId, full.agentId) << "both agents on one slot";

  EXPECT_EQ(secondRow.oid, second.oid);
  EXPECT_EQ(secondRow.devSpec, "");
  EXPECT_EQ(secondRow.manufacturer, "");
  EXPECT_EQ(secondRow.model, "");
  EXPECT_EQ(secondRow.serialNumber, "");
  EXPECT_EQ(secondRow.msrmtTable, "Measurements__" + std::to_string(second.oid) + "_" + std::to_string(second.did));
  EXPECT_EQ(storedValues(secondRow.msrmtTable), std::vector<std::string>{second.stored});
  EXPECT_EQ(storedValues(full.msrmtTable), std::vector<std::string>{"MDC_MASS_BODY_ACTUAL 62.40 kg"});
  ManagerDatabase database(manager_.databasePath());
  EXPECT_EQ(database.agents().size(), 2u);
  EXPECT_TRUE(releaseAgent(first));
  EXPECT_TRUE(releaseAgent(secondAgent));
}

}  // namespace
