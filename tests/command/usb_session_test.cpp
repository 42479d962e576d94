// A weighing scale on a USB bus in memory, served by a manager started in this process: it is
// discovered, associates and reports, its measurements are stored as a TCP agent's are, and the
// PHDC commands sent on the command port reach it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "src/command/agent_list.h"
#include "support/command_manager_fixture.h"
#include "src/manager/agent_table.h"
#include "src/persistence/sqlite_connection.h"
#include "support/fake_usb_bus.h"
#include "support/query_text.h"
#include "support/usb_descriptors.h"

namespace {

// Drives one manager end to end with a fake scale. The scale's bytes go into a fake bus, and the
// test checks three outputs: the transfers and control requests the manager sends back, the
// database rows, and the answers on the command port. SetUp installs the bus before the manager
// starts, and TearDown unplugs the scale before the bus is removed. The single test is one long
// conversation, so each step relies on the state left by the one before, such as the report count
// and the announcing feature.
const std::string MANAGER_PREAMBLE = "50 68 64 63 51 6F 53 53 69 67 6E 61 74 75 72 65 01 01 08 00";
const char* const MEASUREMENTS = "Measurements_MDC_DEV_SPEC_PROFILE_SCALE_8943462_366216421905";

std::string storedReports() { return queryText(std::string("SELECT COUNT(*) FROM ") + MEASUREMENTS); }

class UsbSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory_.ok());
    // Installed before startManager so that the manager works on this bus from its first look,
    // with short timings to keep the test quick.
    setUsbShim(&bus_, UsbTimings{std::chrono::milliseconds(5), 5});
    // Port 0 lets the system choose free ports, so the client has to ask boundManagerPorts() for
    // the real one.
    ASSERT_EQ(startManager(ManagerPorts{0, 0}, commandConnectionCallback), 0);
    client_ = std::make_unique<CommandClient>(connectLoopback(boundManagerPorts().commands));
    ASSERT_TRUE(client_->connected());
  }
  void TearDown() override {
    client_.reset();
    // The agent's thread ends with the device; the bus must outlive its last use.
    if (scale_ != nullptr) bus_.unplug(scale_);
    // With no scale plugged, only the table slot counts; otherwise each handle on the device must
    // be closed too.
    EXPECT_TRUE(waitFor([&] { return agentTable[0].connected == 0 && (scale_ == nullptr || bus_.openHandles(scale_) == 0); }));
    stopManagerListeners();
    setUsbShim(nullptr);
  }

  void send(const std::vector<uint8_t>& bytes) { bus_.deviceSends(scale_, 0x81, bytes); }
  // A missing transfer becomes an empty byte vector, so the comparison fails instead of an empty
  // optional being read.
  std::string receive() { return toHex(bus_.nextOut(scale_, 0x01).value_or(std::vector<uint8_t>{})); }
  std::string command(const std::string& line) { return parseAnswer(client_->ask(line)).text; }

  WorkingDirectory directory_;
  FakeUsbBus bus_;
  FakeUsbDevice* scale_ = nullptr;
  std::unique_ptr<CommandClient> client_;
};

TEST_F(UsbSessionTest, ScaleIsStoredLikeATcpAgentAndTakesThePhdcCommands) {
  scale_ = bus_.plug(3, usbDeviceDescriptor(), phdcScaleConfig());
  // Slot 0 of the table is the agent that the commands below call 1.
  ASSERT_TRUE(waitFor([] { return agentTable[0].connected == 1; }));

  send(exampleVector("H211"));
  // Six bytes print as 6 * 3 - 1 = 17 characters; the rest of the answer is not compared.
  EXPECT_EQ(receive().substr(0, 17), "E3 00 00 2C 00 03");
  send(exampleVector("H221"));
  // Each byte takes three characters, so offset 42 is byte 14 and 11 characters cover bytes 14 to
  // 17, where the manager sends FF FF FF FF instead of the example's value.
  EXPECT_EQ(receive(), toHex(exampleVector("H222")).replace(42, 11, "FF FF FF FF"));
  EXPECT_EQ(receive(), "E7 00 00 0E 00 0C 43 22 01 03 00 06 00 00 00 00 00 00");
  // H233 draws no answer, so the next transfer received must be the one for H241.
  send(exampleVector("H233"));
  send(exampleVector("H241"));
  const std::string reportAnswer = toHex(exampleVector("H242"));
  EXPECT_EQ(receive(), reportAnswer);

  // The answer may reach the scale before the row is written, hence the wait.
  ASSERT_TRUE(waitFor([] { return storedReports() == "1"; }));
  EXPECT_EQ(queryText("SELECT devSpec || '|' || manufacturer || '|' || model || '|' || active || '|' || msrmtTable "
                      "FROM Agent_Info"),
            std::string("MDC_DEV_SPEC_PROFILE_SCALE|TheCompany|TheScaleABC|1|") + MEASUREMENTS);
  const std::string stored = queryText(std::string("SELECT msrmtReport FROM ") + MEASUREMENTS);
  EXPECT_NE(stored.find("<Measurement_Type>MDC_MASS_BODY_ACTUAL</Measurement_Type><Measurement_Unit>kg</"
                        "Measurement_Unit><Measurement_Value>62.40</Measurement_Value>"),
            std::string::npos)
      << stored;

  // enableMDMP: the set-feature request follows the scale's next APDU, and from then on the
  // manager announces each APDU it sends.
  EXPECT_EQ(command("enableMDMP 1"), "Handling the ENABLE_MDMP command successful");
  EXPECT_TRUE(bus_.controls(scale_).empty());
  send(exampleVector("H241"));
  EXPECT_EQ(receive(), MANAGER_PREAMBLE);
  EXPECT_EQ(receive(), reportAnswer);
  std::vector<FakeUsbBus::Control> controls = bus_.controls(scale_);
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].requestType, 0x21);
  EXPECT_EQ(controls[0].request, 3);
  EXPECT_EQ(controls[0].value, 0x0101);
  // The scale announces its reports now; the preamble is not taken for part of the report.
  const std::vector<uint8_t> announced = concat({preamble(1), exampleVector("H241")});
  send(announced);
  EXPECT_EQ(receive(), MANAGER_PREAMBLE);
  EXPECT_EQ(receive(), reportAnswer);

  EXPECT_EQ(command("disableMDMP 1"), "Handling the DISABLE_MDMP command successful");
  send(announced);
  EXPECT_EQ(receive(), reportAnswer) << "no preamble once the feature is cleared";
  controls = bus_.controls(scale_);
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[1].request, 1);
  EXPECT_EQ(controls[1].value, 0x0001);

  EXPECT_EQ(command("getDataStatus 1"), "Handling the GET_DATA_STATUS command successful");
  controls = bus_.controls(scale_);
  ASSERT_EQ(controls.size(), 3u) << "sent at once, without waiting for the scale";
  // 0xA1 is 0x21 with the top bit set: the same class request to an interface, but reading from
  // the device.
  EXPECT_EQ(controls[2].requestType, 0xA1);
  EXPECT_EQ(controls[2].request, 0);
  EXPECT_EQ(command("getDataStatus 2"), "Handling the GET_DATA_STATUS command failed") << "no agent 2";

  // The four are the first report, the one that triggered the set-feature request, and the
  // announced ones before and after disableMDMP.
  EXPECT_TRUE(waitFor([] { return storedReports() == "4"; }));
  send(fromHex("E4 00 00 02 00 00"));
  EXPECT_EQ(receive(), "E5 00 00 02 00 00");
  EXPECT_TRUE(waitFor([] { return queryText("SELECT active FROM Agent_Info") == "0"; }));
  EXPECT_TRUE(waitFor([] { return GetLsString().value_or("").find("<IsActive>0</IsActive>") != std::string::npos; }));
}

}  // namespace
