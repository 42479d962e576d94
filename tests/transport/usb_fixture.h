// The USB transport discovering devices on a bus in memory, with fast scans and polls; the
// devices it opens are collected, and closed at the end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/transport/transport_api.h"
#include "src/transport/usb_transport.h"
#include "support/fake_usb_bus.h"
#include "support/hex.h"
#include "support/usb_descriptors.h"
#include "support/wait.h"

inline constexpr UsbTimings FAST_USB{std::chrono::milliseconds(5), 5};

inline bool isClosed(UsbDevice& device) {
  std::lock_guard<std::mutex> lock(device.transferMutex);
  return device.closed;
}

class UsbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.shim = &bus_;
    config_.timings = FAST_USB;
    ASSERT_EQ(UsbInitialize(&config_), 0);
    config_.onConnection = [this](std::shared_ptr<UsbDevice> device) {
      std::lock_guard<std::mutex> lock(mutex_);
      opened_.push_back(std::move(device));
      return 0;
    };
    ASSERT_EQ(UsbListen(&config_), 0);
  }
  void TearDown() override {
    UsbStopDiscovery(&config_);
    for (const auto& device : opened()) CloseConnectionUSB(device.get(), &config_);
  }

  std::vector<std::shared_ptr<UsbDevice>> opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }

  // The transport's device for the bus device at `address`, once it has been opened.
  std::shared_ptr<UsbDevice> deviceAt(uint8_t address) {
    std::shared_ptr<UsbDevice> found;
    waitFor([&] {
      for (const auto& device : opened()) {
        if (device->deviceAddress == address && !isClosed(*device)) found = device;
      }
      return found != nullptr;
    });
    return found;
  }

  uint32_t openCount() {
    std::lock_guard<std::mutex> lock(config_.mutex);
    return config_.openCount;
  }

  // Reads one APDU through the USB framing, as an agent's connection thread does. A read still
  // waiting after five seconds is ended by unplugging the device, and fails.
  std::optional<std::string> readApdu(const std::shared_ptr<UsbDevice>& device, FakeUsbDevice* fake) {
    auto connection = std::make_shared<ConnectionInfo>();
    connection->type = TRANSPORT_USB;
    connection->usbDevice = device;
    auto buffer = std::make_unique<MessageBuffer>();
    buffer->connection = connection;
    auto result = std::async(std::launch::async, [&] { return ReadAPDU(buffer.get()); });
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the read is still waiting";
      bus_.unplug(fake);
    }
    const int length = result.get();
    if (length < 0) return std::nullopt;
    return toHex(buffer->data, static_cast<size_t>(length));
  }

  FakeUsbBus bus_;  // outlives the transport's threads
  UsbConfig config_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<UsbDevice>> opened_;
};
