// A whole agent session over loopback against the manager's own listener and database: the
// agent associates, configures, answers the MDS GET and reports, and ends up registered with its
// reports stored.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "src/command/agent_list.h"
#include "src/manager/manager_startup.h"
#include "src/persistence/sqlite_connection.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/query_text.h"
#include "support/temp_directory.h"
#include "support/vectors.h"
#include "support/wait.h"

namespace {

class AgentSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory_.ok());  // the database lands in the working directory
    ASSERT_EQ(startManager(ManagerPorts{0, 0}), 0);
    agent_ = connectLoopback(boundManagerPorts().agents);
    ASSERT_GE(agent_, 0);
    setReceiveTimeout(agent_, 10);
  }
  void TearDown() override {
    ::close(agent_);
    stopManagerListeners();
  }

  void send(const std::vector<uint8_t>& apdu) const {
    ASSERT_EQ(::send(agent_, apdu.data(), apdu.size(), MSG_NOSIGNAL), static_cast<ssize_t>(apdu.size()));
  }
  std::string receive() const {
    std::vector<uint8_t> bytes(4);
    if (::recv(agent_, bytes.data(), 4, MSG_WAITALL) != 4) return "";
    bytes.resize(4 + ((static_cast<size_t>(bytes[2]) << 8) | bytes[3]));
    if (bytes.size() > 4 && ::recv(agent_, bytes.data() + 4, bytes.size() - 4, MSG_WAITALL) <= 0) return "";
    return toHex(bytes);
  }

  WorkingDirectory directory_;
  int agent_ = -1;
};

TEST_F(AgentSessionTest, ScaleIsRegisteredAndItsReportIsStored) {
  send(exampleVector("H211"));
  EXPECT_EQ(receive().substr(0, 17), "E3 00 00 2C 00 03");
  send(exampleVector("H221"));
  EXPECT_EQ(receive(), toHex(exampleVector("H222")).replace(42, 11, "FF FF FF FF"));
  EXPECT_EQ(receive(), "E7 00 00 0E 00 0C 43 22 01 03 00 06 00 00 00 00 00 00");
  send(exampleVector("H233"));
  send(exampleVector("H241"));
  EXPECT_EQ(receive(), toHex(exampleVector("H242")));

  const char* table = "Measurements_MDC_DEV_SPEC_PROFILE_SCALE_8943462_366216421905";
  ASSERT_TRUE(waitFor([&] { return queryText(std::string("SELECT COUNT(*) FROM ") + table) == "1"; }));
  EXPECT_EQ(queryText("SELECT devSpec || '|' || manufacturer || '|' || model || '|' || serialNumber || '|' || "
                      "oid || '|' || did || '|' || active || '|' || msrmtTable FROM Agent_Info"),
            std::string("MDC_DEV_SPEC_PROFILE_SCALE|TheCompany|TheScaleABC|DE124567|8943462|366216421905|1|") + table);
  const std::string stored = queryText(std::string("SELECT msrmtReport FROM ") + table);
  EXPECT_NE(stored.find("<serial_num>1</serial_num>"), std::string::npos) << stored;
  EXPECT_NE(stored.find("<Measurement_Type>MDC_MASS_BODY_ACTUAL</Measurement_Type><Measurement_Unit>kg</"
                        "Measurement_Unit><Measurement_Value>62.40</Measurement_Value><Precision>1</Precision>"
                        "<Timestamp>12:10:00.00 02/01/2007</Timestamp>"),
            std::string::npos)
      << stored;

  send(fromHex("E4 00 00 02 00 00"));
  EXPECT_EQ(receive(), "E5 00 00 02 00 00");
  EXPECT_TRUE(waitFor([] { return queryText("SELECT active FROM Agent_Info") == "0"; }));
  // The agent list is rebuilt last; waiting for it also lets the agent's thread finish with the
  // XML library before the test process exits.
  EXPECT_TRUE(waitFor([] { return GetLsString().value_or("").find("<IsActive>0</IsActive>") != std::string::npos; }));
}

}  // namespace
