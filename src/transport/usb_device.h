// One open USB PHDC device: its endpoints, its libusb handle, the metadata preamble state of
// both directions, the receive queue its reader threads fill, and those threads.
//
// A device is shared (std::shared_ptr) by its connection and by whoever looks at the connection
// (command threads sending requests), so it outlives CloseConnectionUSB; after that its handle
// is closed and requests on it fail.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "src/transport/apdu_fifo.h"
#include "src/transport/usb_shim.h"

inline constexpr int32_t USB_IN_TRANSFER_SIZE = 2048;
inline constexpr unsigned int USB_CONTROL_TIMEOUT_MS = 1000;

// Request numbers of SendPhdcRequest.
inline constexpr int PHDC_CLEAR_FEATURE = 0;
inline constexpr int PHDC_SET_FEATURE = 1;
inline constexpr int PHDC_GET_DATA_STATUS = 2;
inline constexpr int PHDC_HALT_IN_ENDPOINT = 3;

class UsbDevice {
 public:
  explicit UsbDevice(USB_Shim* usbShim) : shim(usbShim) {}
  // Stops the readers and closes the handle if CloseConnectionUSB never ran.
  ~UsbDevice();
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;

  uint8_t bulkInEndpoint = 0;
  uint8_t bulkOutEndpoint = 0;
  uint8_t interruptInEndpoint = 0;  // 0 if none
  uint32_t interfaceIndex = 0;      // position of the PHDC interface in the configuration
  uint8_t interfaceNumber = 0;      // its bInterfaceNumber: claimed, and wIndex of class requests
  USB_Shim* const shim;
  UsbShimHandle* handle = nullptr;  // guarded by transferMutex once the readers run
  uint32_t deviceNumber = 0;        // openCount right after opening; used in messages
  uint8_t deviceAddress = 0;
  int32_t metadataCapable = 0;      // the class function descriptor announces preamble support

  // Metadata preamble state. mdmpActive and writeCountdown are read by the senders while the
  // connection thread changes them; the request flags are set by command threads.
  std::atomic<int32_t> mdmpActive{0};
  std::atomic<int32_t> enableRequested{0};
  std::atomic<int32_t> disableRequested{0};
  std::atomic<int32_t> writeCountdown{0};
  int32_t transfersLeft = 0;                 // connection thread only
  std::atomic<uint8_t> latencyReliability{0};

  ApduFifo fifo;                     // guarded by fifoMutex
  std::mutex fifoMutex;
  std::condition_variable fifoCond;  // signalled whenever the FIFO changes
  // Guards the handle against closing while a control or OUT transfer uses it.
  std::mutex transferMutex;
  bool closed = false;               // guarded by transferMutex

  std::thread bulkReader;
  std::thread interruptReader;
  std::atomic<bool> stopping{false};  // tells the readers to end
};

// Sends one APDU on the bulk OUT endpoint, preceded by the manager's preamble while the
// metadata feature is on; the number of APDU bytes transferred, -1 for a missing or closed device.
int UsbWrite(UsbDevice* device, const uint8_t* bytes, int32_t length);

// Sends one PHDC request (PHDC_CLEAR_FEATURE ... PHDC_HALT_IN_ENDPOINT); 0, or -1 when the
// device is missing or closed.
int SendPhdcRequest(UsbDevice* device, int request);

// Starts the device's reader threads (used by discovery); 0, or -1.
int StartUsbReaders(UsbDevice* device, unsigned int readPollMs);

// Ends the device's reader threads (each within one poll) and waits for them.
void StopUsbReaders(UsbDevice* device);
