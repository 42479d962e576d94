// The USB PHDC transport: discovers PHDC devices on the bus, opens them, moves what they send
// into a receive queue, serves the byte reads APDUs are framed from, writes APDUs, handles the
// metadata message preamble in both directions and sends the PHDC class requests.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "src/transport/connection.h"
#include "src/transport/usb_device.h"
#include "src/transport/usb_shim.h"

inline constexpr int32_t USB_MAX_OPEN_DEVICES = 32;

// How often the bus is scanned, and how long one IN transfer waits before the reader looks
// whether it has been told to stop (then it simply starts the next transfer).
struct UsbTimings {
  std::chrono::milliseconds scanInterval{1000};
  unsigned int readPollMs = 250;
};

using UsbConnectionCallback = std::function<int(std::shared_ptr<UsbDevice> device)>;

struct UsbConfig {
  UsbConfig() = default;
  ~UsbConfig();  // stops the discovery thread
  UsbConfig(const UsbConfig&) = delete;
  UsbConfig& operator=(const UsbConfig&) = delete;

  // Chosen by the caller and kept by UsbInitialize; a null shim means libusb.
  USB_Shim* shim = nullptr;
  UsbTimings timings;

  // Transport state, guarded by `mutex` (the USB mutex).
  uint32_t openCount = 0;
  std::thread discoveryThread;
  UsbShimContext* context = nullptr;
  UsbShimDevice** deviceList = nullptr;
  std::array<uint32_t, USB_MAX_OPEN_DEVICES> openedAddresses{};  // 0 marks a free entry
  UsbConnectionCallback onConnection;  // set by Listen before discovery starts
  std::mutex mutex;
  std::condition_variable stopCond;
  bool stopRequested = false;
};

// Prepares the record and libusb; 0, or -1.
int UsbInitialize(UsbConfig* config);

// Starts the discovery thread; 0, or -1.
int UsbListen(UsbConfig* config);

// Stops the discovery thread and waits for it (tests and orderly shutdown); open devices stay.
void UsbStopDiscovery(UsbConfig* config);

// Reads n bytes of the device's received data into `destination`; `header` marks the 4-byte
// header read of an APDU, which is where metadata preambles are recognised and removed.
// n on success; -1 or a short count when the device is gone.
int UsbRead(UsbDevice* device, uint8_t* destination, int32_t n, bool header);

// Ends the device's readers, closes its handle and frees its address; 0, or -1.
int CloseConnectionUSB(UsbDevice* device, UsbConfig* config);

// Reads one whole APDU from a USB connection with the same framing as TCP: its length, or -1.
int USB_ReadAPDU(MessageBuffer* buffer);

