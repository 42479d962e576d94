// Discovery on a bus in memory: which devices are opened, with which interface and endpoints,
// the limit of open devices, failures that are tried again, and the transport's set-up.
#include <gtest/gtest.h>

#include <algorithm>

#include "transport/usb_fixture.h"

namespace {

// Runs the transport's discovery against a fake bus while it scans in the background, and checks
// what it opened, what it left alone and what it printed. A test plugs devices, changes how the
// bus answers, then polls with waitFor or deviceAt, because a plugged device is not seen until a
// later scan. Counts of configuration reads serve as a clock: they show that a device was looked
// at and still not opened. Tests that read captured output must provoke the messages before they
// fetch it.
class UsbDiscovery : public UsbFixture {};

TEST_F(UsbDiscovery, TakesTheFirstPhdcInterfaceWithBothBulkEndpoints) {
  const struct {
    const char* name;
    uint8_t deviceClass;
    std::vector<uint8_t> config;
    bool taken;
    int interfaceNumber;
    uint8_t bulkIn, bulkOut, interruptIn;
    int32_t metadataCapable;
  } cases[] = {
      {"scale", 0x00, phdcScaleConfig(0x01), true, 0, 0x81, 0x01, 0x82, 1},
      {"scale without preamble support", 0x00, phdcScaleConfig(0x00), true, 0, 0x81, 0x01, 0x82, 0},
      {"composite, PHDC is interface 1", 0xEF, COMPOSITE_CONFIG, true, 1, 0x81, 0x02, 0x00, 0},
      {"class 0 interface on a PHDC device", 0x0F, CLASS_ZERO_CONFIG, true, 0, 0x81, 0x01, 0x00, 0},
      {"class 0 interface on a class 0 device", 0x00, CLASS_ZERO_CONFIG, false, 0, 0, 0, 0, 0},
      {"PHDC interface with only a bulk IN endpoint", 0x00, BULK_IN_ONLY_CONFIG, false, 0, 0, 0, 0, 0},
  };
  std::vector<FakeUsbDevice*> plugged;
  uint8_t address = 1;
  // Addresses run from 1 in table order, so row i sits at address i + 1. All rows are plugged
  // before the first is checked, so refused devices share the scans with accepted ones.
  for (const auto& c : cases) plugged.push_back(bus_.plug(address++, usbDeviceDescriptor(c.deviceClass), c.config));

  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const uint8_t at = static_cast<uint8_t>(i + 1);
    if (!c.taken) {
      // Looked at again on every scan, never opened.
      EXPECT_TRUE(waitFor([&] { return bus_.configReads(plugged[i]) >= 3; }));
      EXPECT_EQ(bus_.openHandles(plugged[i]), 0);
      continue;
    }
    const std::shared_ptr<UsbDevice> device = deviceAt(at);
    ASSERT_NE(device, nullptr);
    // One claim and no more: the composite device must have interface 1 claimed and its interface
    // 0 left free.
    EXPECT_EQ(bus_.claimedInterfaces(plugged[i]), std::vector<int>{c.interfaceNumber});
    EXPECT_EQ(device->interfaceNumber, c.interfaceNumber);
    EXPECT_EQ(device->interfaceIndex, static_cast<uint32_t>(c.interfaceNumber));
    EXPECT_EQ(device->bulkInEndpoint, c.bulkIn);
    EXPECT_EQ(device->bulkOutEndpoint, c.bulkOut);
    EXPECT_EQ(device->interruptInEndpoint, c.interruptIn);
    EXPECT_EQ(device->metadataCapable, c.metadataCapable);
    // Its bulk IN endpoint is being read: what the device sends becomes an APDU.
    bus_.deviceSends(plugged[i], c.bulkIn, fromHex("E2 00 00 02 AB CD"));
    EXPECT_EQ(readApdu(device, plugged[i]), "E2 00 00 02 AB CD");
  }
  EXPECT_EQ(openCount(), 4u);
}

TEST_F(UsbDiscovery, RefusesThe33rdDeviceUntilOneIsClosed) {
  testing::internal::CaptureStderr();
  std::vector<FakeUsbDevice*> plugged;
  for (uint8_t address = 1; address <= 32; ++address) {
    plugged.push_back(bus_.plug(address, usbDeviceDescriptor(), phdcScaleConfig()));
  }
  // Discovery must have filled all 32 places before the next device is plugged, or the extra one
  // could take one of them.
  ASSERT_TRUE(waitFor([&] { return opened().size() == 32; }));
  FakeUsbDevice* extra = bus_.plug(33, usbDeviceDescriptor(), phdcScaleConfig());
  EXPECT_TRUE(waitFor([&] { return bus_.configReads(extra) >= 6; }));  // three scans' worth
  EXPECT_EQ(bus_.openHandles(extra), 0);
  EXPECT_EQ(openCount(), 32u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("\nERROR: Could not open USB device"), std::string::npos);

  // Unplugging and closing one frees its place; the waiting device is opened on a later scan.
  const std::shared_ptr<UsbDevice> first = deviceAt(1);
  bus_.unplug(plugged[0]);
  ASSERT_EQ(CloseConnectionUSB(first.get(), &config_), 0);
  EXPECT_EQ(bus_.openHandles(plugged[0]), 0);
  const std::shared_ptr<UsbDevice> late = deviceAt(33);
  ASSERT_NE(late, nullptr);
  // Closing one took the count from 32 to 31, so this opening brings it back to 32; the number is
  // not 33, although it is the 33rd device opened.
  EXPECT_EQ(late->deviceNumber, 32u) << "the open count right after opening";
  EXPECT_EQ(openCount(), 32u);
}

TEST_F(UsbDiscovery, DevicesThatFailToOpenAreTriedAgainWithoutHoldingUpTheOthers) {
  testing::internal::CaptureStdout();
  FakeUsbDevice* openFails = bus_.plug(1, usbDeviceDescriptor(), phdcScaleConfig());
  FakeUsbDevice* claimFails = bus_.plug(2, usbDeviceDescriptor(), phdcScaleConfig());
  FakeUsbDevice* good = bus_.plug(3, usbDeviceDescriptor(), phdcScaleConfig());
  bus_.failOpen(openFails, true);
  bus_.failClaim(claimFails, true);
  const std::shared_ptr<UsbDevice> opened = deviceAt(3);
  ASSERT_NE(opened, nullptr) << "the devices before it in the list failed";
  // The number follows successful openings, not the place on the bus: address 3 is the first to
  // open and gets 1.
  EXPECT_EQ(opened->deviceNumber, 1u);
  EXPECT_TRUE(waitFor([&] { return bus_.configReads(claimFails) >= 6; }));
  EXPECT_EQ(bus_.openHandles(claimFails), 0) << "a handle whose claim failed is closed";
  EXPECT_EQ(bus_.openHandles(openFails), 0);
  EXPECT_EQ(bus_.openHandles(good), 1);

  // Nothing is plugged again here; only later scans can pick up the two devices once the bus lets
  // them open.
  bus_.failOpen(openFails, false);
  bus_.failClaim(claimFails, false);
  EXPECT_NE(deviceAt(1), nullptr);
  EXPECT_NE(deviceAt(2), nullptr);
  EXPECT_EQ(openCount(), 3u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nUSB_SHIM: ERROR: libusb_open failed!\n"), std::string::npos);
  EXPECT_NE(out.find("\nPHDC device 1 successfully opened!\n"), std::string::npos);
  EXPECT_NE(out.find("\nPHDC device 3 successfully opened!\n"), std::string::npos);
}

TEST_F(UsbDiscovery, AFailedScanIsReportedAndTheNextOneGoesOn) {
  testing::internal::CaptureStdout();
  // Set before the device is plugged, so that no scan can list it while listing still works;
  // otherwise the zero reads expected below might not hold.
  bus_.setDeviceListResult(USB_SHIM_ERROR_IO);
  FakeUsbDevice* scale = bus_.plug(7, usbDeviceDescriptor(), phdcScaleConfig());
  EXPECT_TRUE(waitFor([&] { return bus_.deviceListCalls() >= 3; }));
  EXPECT_EQ(bus_.configReads(scale), 0);
  bus_.setDeviceListResult(0);
  EXPECT_NE(deviceAt(7), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\nerror discovering USB devices\n"), std::string::npos);
  // Stopped here because a scan still running could hold a list at the moment of the count.
  // TearDown stops discovery again, so a second stop has to be accepted.
  UsbStopDiscovery(&config_);
  EXPECT_EQ(bus_.listsOutstanding(), 0) << "every scan's list is freed";
}

// The fixture is not used, since its SetUp requires initialization to succeed. The value -99 has
// to turn up again in the first expected line.
TEST(UsbSetup, ReportsWhatCannotStart) {
  FakeUsbBus bus;
  bus.setInitResult(-99);
  UsbConfig config;
  config.shim = &bus;
  testing::internal::CaptureStderr();
  EXPECT_EQ(UsbInitialize(&config), -1);
  EXPECT_EQ(UsbListen(&config), -1) << "nothing to discover with";
  EXPECT_EQ(UsbInitialize(nullptr), -1);
  EXPECT_EQ(UsbListen(nullptr), -1);
  EXPECT_EQ(CloseConnectionUSB(nullptr, &config), -1);
  EXPECT_EQ(UsbRead(nullptr, nullptr, 4, true), -1);
  EXPECT_EQ(UsbWrite(nullptr, nullptr, 4), -1);
  // The whole text is compared, so the order of the calls above matters, and so does each missing
  // or extra newline.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "USB_Shim: ERROR: libusb_init failed with return value -99\n"
            "USB_api: ERROR: USB Transport initialization failed\n"
            "USB_api: ERROR: USB Transport listen failed\n"
            "USB_api: ERROR: USB Transport configuration is NULL\n"
            "USB_api: ERROR: USB transport config struct is NULL\n"
            "\nUSB_api: ERROR(CloseConnectionUSB): Invalid connection or config pointer"
            "USB_api: ERROR: Connection info struct is NULL\n"
            "USB_api: ERROR: Connection info struct is NULL\n");
}

}  // namespace
