// A USB bus in memory behind the shim interface. Devices are plugged in with recorded
// descriptor bytes, as a device returns them; what a device sends is queued per IN endpoint and
// handed out by the host's transfers, and what the host sends or requests is recorded.
//
// Transfers behave as on a real bus where it matters to the transport: an IN transfer takes at
// most its own length of a device transfer and leaves the rest for the next one, waits up to its
// timeout, and fails once the device is unplugged; transfers are only accepted on endpoints of a
// claimed interface and of the right type.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "src/transport/usb_shim.h"

struct FakeUsbDevice;

class FakeUsbBus : public USB_Shim {
 public:
  struct Control {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
  };

  FakeUsbBus();
  ~FakeUsbBus() override;

  // Plugs in a device at `address` with its device descriptor (18 bytes) and its whole
  // configuration descriptor (wTotalLength bytes). Throws on malformed descriptor bytes.
  FakeUsbDevice* plug(uint8_t address, const std::vector<uint8_t>& deviceDescriptor,
                      const std::vector<uint8_t>& configDescriptor);
  // The device as the shim's callers see it, for tests that open it themselves.
  static UsbShimDevice* shimDevice(FakeUsbDevice* device) { return reinterpret_cast<UsbShimDevice*>(device); }
  // Takes the device off the bus: its pending and later transfers fail.
  void unplug(FakeUsbDevice* device);

  // The device sends `bytes` as one transfer on IN endpoint `endpoint`.
  void deviceSends(FakeUsbDevice* device, uint8_t endpoint, std::vector<uint8_t> bytes);
  // True when the host has taken everything the device sent on `endpoint`.
  bool sentAllOf(FakeUsbDevice* device, uint8_t endpoint) const;
  // The host's next OUT transfer on `endpoint` not yet looked at; empty after the timeout.
  std::optional<std::vector<uint8_t>> nextOut(FakeUsbDevice* device, uint8_t endpoint,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until the host has made `count` control requests to the device; all of them so far.
  std::vector<Control> controls(FakeUsbDevice* device, size_t count = 0,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  std::vector<int> claimedInterfaces(FakeUsbDevice* device) const;
  int openHandles(FakeUsbDevice* device) const;        // opened and not yet closed
  int configReads(FakeUsbDevice* device) const;        // getActiveConfigDescriptor calls
  std::vector<uint8_t> clearedHalts(FakeUsbDevice* device) const;
  int stallsReported(FakeUsbDevice* device, uint8_t endpoint) const;  // transfers that failed on a stall
  int64_t listsOutstanding() const;                    // device lists handed out and not freed
  int64_t deviceListCalls() const;

  // Failures on demand.
  void setInitResult(int result);
  void setDeviceListResult(int result);  // 0: the list of plugged devices
  void failOpen(FakeUsbDevice* device, bool fail);
  void failClaim(FakeUsbDevice* device, bool fail);
  void rejectControls(FakeUsbDevice* device, bool reject);  // answered with a stall
  void stall(FakeUsbDevice* device, uint8_t endpoint);      // until the host clears the halt

  // USB_Shim
  int init(UsbShimContext** context) override;
  int64_t getDeviceList(UsbShimContext* context, UsbShimDevice*** list) override;
  void freeDeviceList(UsbShimDevice** list, int unrefDevices) override;
  uint8_t getDeviceAddress(UsbShimDevice* device) override;
  int getDeviceDescriptor(UsbShimDevice* device, UsbDeviceDescriptor* descriptor) override;
  int getActiveConfigDescriptor(UsbShimDevice* device, UsbConfigDescriptor* descriptor) override;
  int open(UsbShimDevice* device, UsbShimHandle** handle) override;
  int claimInterface(UsbShimHandle* handle, int interfaceNumber) override;
  void close(UsbShimHandle* handle) override;
  int bulkTransfer(UsbShimHandle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                   unsigned int timeout) override;
  int interruptTransfer(UsbShimHandle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                        unsigned int timeout) override;
  int clearHalt(UsbShimHandle* handle, uint8_t endpoint) override;
  int controlTransfer(UsbShimHandle* handle, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                      uint8_t* data, uint16_t length, unsigned int timeout) override;

 private:
  struct Handle;
  static Handle* handleOf(UsbShimHandle* handle) { return reinterpret_cast<Handle*>(handle); }
  int transfer(UsbShimHandle* handle, uint8_t endpoint, uint8_t type, uint8_t* data, int length, int* transferred,
               unsigned int timeout);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::unique_ptr<FakeUsbDevice>> devices_;  // every device ever plugged in
  std::vector<std::unique_ptr<Handle>> handles_;         // every handle ever opened
  int initResult_ = 0;
  int deviceListResult_ = 0;
  int64_t listsOutstanding_ = 0;
  int64_t deviceListCalls_ = 0;
};

// Parses configuration descriptor bytes the way libusb does: class-specific descriptors after an
// interface descriptor and before its first endpoint become the interface's extra bytes.
UsbConfigDescriptor parseConfigDescriptor(const std::vector<uint8_t>& bytes);

struct FakeUsbDevice {
  uint8_t address = 0;
  UsbDeviceDescriptor deviceDescriptor;
  UsbConfigDescriptor config;
  bool plugged = true;
  bool failOpen = false;
  bool failClaim = false;
  bool rejectControls = false;
  int configReads = 0;
  std::map<uint8_t, std::deque<std::vector<uint8_t>>> in;  // per IN endpoint, device transfers
  std::map<uint8_t, std::deque<std::vector<uint8_t>>> out;  // per OUT endpoint, host transfers
  std::set<uint8_t> stalled;
  std::map<uint8_t, int> stallsReported;
  std::vector<uint8_t> clearedHalts;
  std::vector<FakeUsbBus::Control> controls;
};
