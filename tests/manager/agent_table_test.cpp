// Slot allocation order and exclusivity, the end of an association, and the accessors.
#include <gtest/gtest.h>

#include "src/manager/agent_table.h"
#include "src/transport/usb_device.h"
#include "support/fake_usb_bus.h"
#include "support/usb_descriptors.h"

namespace {

class AgentTableTest : public ::testing::Test {
 protected:
  void SetUp() override { clearAgentTable(); }
  void TearDown() override { clearAgentTable(); }

  static ConnectionHandle tcpConnection() { return std::make_shared<ConnectionInfo>(); }
};

TEST_F(AgentTableTest, HandsOutEverySlotOnceThenRefuses) {
  for (int32_t expected = 0; expected < AGENT_TABLE_SIZE; ++expected) {
    ASSERT_EQ(allocateAgentSlot(tcpConnection()), expected);
    EXPECT_EQ(agentTable[expected].connected, 1);
    EXPECT_TRUE(agentTable[expected].connection.load());
  }
  EXPECT_EQ(allocationCursor(), 0) << "taking slot 127 wraps the cursor";
  const int32_t cursor = allocationCursor();
  EXPECT_EQ(allocateAgentSlot(tcpConnection()), -1);
  EXPECT_EQ(allocationCursor(), cursor) << "a failed search leaves the cursor";
}

TEST_F(AgentTableTest, SearchWrapsFromTheCursorAndSkipsBusySlots) {
  for (AgentSlot& slot : agentTable) slot.connected = 1;
  agentTable[3].connected = 0;
  setAllocationCursor(100);
  EXPECT_EQ(allocateAgentSlot(tcpConnection()), 3);
  EXPECT_EQ(allocationCursor(), 4);

  // Connected but not associated, and associated (being released) but not connected: busy.
  agentTable[10].connected = 0;
  agentTable[10].associated = 1;
  agentTable[11].connected = 0;
  setAllocationCursor(10);
  EXPECT_EQ(allocateAgentSlot(tcpConnection()), 11);
}

TEST_F(AgentTableTest, FreeAgentInfoEndsTheAssociationOnly) {
  AgentSlot& slot = agentTable[5];
  slot.connection.store(tcpConnection());
  slot.connected = 1;
  slot.associated = 1;
  slot.state = STATE_OPERATING;
  slot.serialNum = 42;
  slot.registered = 1;
  slot.invokeId = 9;
  for (int i = 0; i < 3; ++i) slot.pendingMeasurements.push_back(std::make_unique<MeasurementSet>());

  freeAgentInfo(5);
  EXPECT_EQ(slot.state, STATE_UNASSOCIATED);
  EXPECT_EQ(slot.associated, 0);
  EXPECT_EQ(slot.serialNum, -1);
  EXPECT_EQ(slot.registered, 0);
  EXPECT_TRUE(slot.pendingMeasurements.empty());
  EXPECT_FALSE(slot.connection.load());
  EXPECT_EQ(slot.connected, 1) << "the connection thread clears connected itself";
  EXPECT_EQ(slot.invokeId, 9);

  testing::internal::CaptureStderr();
  freeAgentInfo(128);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nAgent Index out of range to free agent info\n");
}

TEST_F(AgentTableTest, AccessorsOutsideTheTable) {
  EXPECT_EQ(getAgentSerialNum(200), 0);
  EXPECT_EQ(getAgentState(128), 0);
  EXPECT_EQ(getAssociated(-1), 0);
  setAssociated(128, 1);
  EXPECT_TRUE(getScannerList(128).empty());
  EXPECT_EQ(findPmStore(300, 1), nullptr);
  EXPECT_FALSE(anyScannerEnabled(128));
}

TEST_F(AgentTableTest, ServiceLookups) {
  agentTable[2].scanners = {{16, 7, 0, 0}, {19, 8, MDC_ATTR_OP_STAT, 1}};
  auto pmStore = std::make_shared<PmStoreServiceInfo>();
  pmStore->objHandle = 9;
  agentTable[2].pmStores.push_back(pmStore);
  ASSERT_TRUE(findScanner(2, 8).has_value());
  EXPECT_EQ(findScanner(2, 8)->attributeId, MDC_ATTR_OP_STAT);
  EXPECT_FALSE(findScanner(2, 9).has_value());
  EXPECT_EQ(findPmStore(2, 9), pmStore);
  EXPECT_TRUE(anyScannerEnabled(2));
  agentTable[2].scanners[1].operationalState = 0;
  EXPECT_FALSE(anyScannerEnabled(2));
}

TEST_F(AgentTableTest, UsbOptionsNeedAConnectedUsbAgent) {
  const struct {
    int32_t number;
    int32_t direction;
    const char* message;
  } refused[] = {
      {0, 1, "\nAgent Index out of range to set PHDC MDMP feature\n"},
      {129, 1, "\nAgent Index out of range to set PHDC MDMP feature\n"},
      {1, 2, "\nInvalid direction parameter for setting PHDC MDMP feature\n"},
      {1, 1, "\nAgent 1 is not connected over USB PHDC\n"},
  };
  allocateAgentSlot(tcpConnection());
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    testing::internal::CaptureStderr();
    EXPECT_EQ(setMdmpFeature(c.number, c.direction), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  EXPECT_EQ(requestDataStatus(1), -1) << "a TCP agent has no USB device";
  EXPECT_EQ(requestDataStatus(2), -1) << "slot 1 is not connected";

  // Outlives the test: the slot keeps the device until the table is cleared in TearDown.
  static FakeUsbBus& bus = *new FakeUsbBus();
  FakeUsbDevice* fake = bus.plug(3, usbDeviceDescriptor(), phdcScaleConfig());
  auto device = std::make_shared<UsbDevice>(&bus);
  ASSERT_EQ(bus.open(bus.shimDevice(fake), &device->handle), 0);
  auto usb = std::make_shared<ConnectionInfo>();
  usb->type = TRANSPORT_USB;
  usb->usbDevice = device;
  ASSERT_EQ(allocateAgentSlot(usb), 1);
  EXPECT_EQ(setMdmpFeature(2, 1), 0);
  EXPECT_EQ(device->enableRequested.load(), 1);
  EXPECT_EQ(device->disableRequested.load(), 0);
  EXPECT_EQ(setMdmpFeature(2, 0), 0);
  EXPECT_EQ(device->disableRequested.load(), 1);
  EXPECT_TRUE(bus.controls(fake).empty()) << "feature requests wait for the device's next read";
  EXPECT_EQ(requestDataStatus(2), 0);
  const std::vector<FakeUsbBus::Control> controls = bus.controls(fake);
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].requestType, 0xA1) << "GET_STATUS goes out at once";
}

}  // namespace
