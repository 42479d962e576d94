// A USB device's reader threads, its outgoing APDUs and its PHDC class requests.
#include <cstring>
#include <system_error>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/common/threads.h"
#include "src/transport/usb_device.h"
#include "src/transport/usb_preamble.h"

namespace {

using TransferFunction = int (USB_Shim::*)(UsbShimHandle*, uint8_t, uint8_t*, int, int*, unsigned int);

// Moves what one IN endpoint delivers into the FIFO until the endpoint fails in a way that is not
// ignored, or the device is told to stop. The bulk reader clears a stalled endpoint and goes on,
// reports each transfer, and marks the FIFO gone when it ends: without the bulk endpoint there is
// no connection. The interrupt reader ends on a stall too and prints nothing; the bulk stream
// goes on without it.
void markFifoGone(UsbDevice* device) {
  std::lock_guard<std::mutex> lock(device->fifoMutex);
  device->fifo.gone = true;
  device->fifoCond.notify_all();
}

void readEndpoint(UsbDevice* device, uint8_t endpoint, TransferFunction transfer, bool bulk,
                  unsigned int readPollMs) {
  uint8_t buffer[USB_IN_TRANSFER_SIZE];
  while (!device->stopping.load()) {
    std::memset(buffer, 0, sizeof buffer);
    if (bulk) consoleOut("\n locking read mutex \n");
    // One transfer without a time limit, made of polls so that a close can stop it: a poll
    // that ends without data is simply made again.
    int transferred = 0;
    int result = USB_SHIM_ERROR_TIMEOUT;
    while (!device->stopping.load()) {
      transferred = 0;
      result = (device->shim->*transfer)(device->handle, endpoint, buffer, USB_IN_TRANSFER_SIZE, &transferred,
                                         readPollMs);
      if (result != USB_SHIM_ERROR_TIMEOUT || transferred > 0) break;
    }
    if (transferred > 0) {
      // A poll that timed out may still have moved bytes; they are queued like any others.
      std::lock_guard<std::mutex> lock(device->fifoMutex);
      device->fifo.put(buffer, transferred);
      device->fifoCond.notify_all();
    }
    if (device->stopping.load()) break;
    if (result == USB_SHIM_ERROR_PIPE && bulk) {
      device->shim->clearHalt(device->handle, endpoint);
    } else if (result != USB_SHIM_SUCCESS && result != USB_SHIM_ERROR_TIMEOUT) {
      break;
    }
    if (bulk) consoleOut("\n %d bytes xferred", transferred);
  }
  if (bulk) markFifoGone(device);
}

// A reader that fails ends as a reader whose endpoint fails: the bulk one marks the FIFO gone.
void runReader(UsbDevice* device, uint8_t endpoint, TransferFunction transfer, bool bulk,
               unsigned int readPollMs) {
  ThreadOptions options;
  if (bulk) options.onFailure = [device] { markFifoGone(device); };
  runAtThreadEdge(bulk ? "USB bulk reader" : "USB interrupt reader",
                  [&] { readEndpoint(device, endpoint, transfer, bulk, readPollMs); }, options);
}

void stopReaders(UsbDevice* device) {
  device->stopping.store(true);
  if (device->bulkReader.joinable()) device->bulkReader.join();
  if (device->interruptReader.joinable()) device->interruptReader.join();
}

int control(UsbDevice* device, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
            uint16_t length) {
  return device->shim->controlTransfer(device->handle, requestType, request, value, index, data, length,
                                       USB_CONTROL_TIMEOUT_MS);
}

}  // namespace

UsbDevice::~UsbDevice() {
  stopReaders(this);
  if (!closed && handle != nullptr) shim->close(handle);
}

int StartUsbReaders(UsbDevice* device, unsigned int readPollMs) {
  try {
    device->bulkReader =
        std::thread(runReader, device, device->bulkInEndpoint, &USB_Shim::bulkTransfer, true, readPollMs);
    if (device->interruptInEndpoint != 0) {
      device->interruptReader = std::thread(runReader, device, device->interruptInEndpoint,
                                            &USB_Shim::interruptTransfer, false, readPollMs);
    }
  } catch (const std::system_error&) {
    stopReaders(device);
    return RESULT_FAILED;
  }
  return 0;
}

int UsbWrite(UsbDevice* device, const uint8_t* bytes, int32_t length) {
  if (device == nullptr) {
    consoleErr("USB_api: ERROR: Connection info struct is NULL\n");
    return RESULT_FAILED;
  }
  std::lock_guard<std::mutex> lock(device->transferMutex);
  if (device->closed) return RESULT_FAILED;
  if (device->mdmpActive.load() == 1) {
    if (device->writeCountdown.load() == 0) {
      uint8_t preamble[PREAMBLE_SIZE];
      buildManagerPreamble(preamble);
      int sent = 0;
      device->shim->bulkTransfer(device->handle, device->bulkOutEndpoint, preamble, PREAMBLE_SIZE, &sent, 0);
      // Without its preamble the device would take the APDU as unannounced: send nothing.
      if (sent != PREAMBLE_SIZE) return 0;
      device->writeCountdown.store(MANAGER_PREAMBLE_TRANSFERS - 1);
    } else {
      device->writeCountdown.fetch_sub(1);
    }
  }
  int transferred = 0;
  device->shim->bulkTransfer(device->handle, device->bulkOutEndpoint, const_cast<uint8_t*>(bytes), length,
                             &transferred, 0);
  return transferred;
}

int SendPhdcRequest(UsbDevice* device, int request) {
  if (device == nullptr) {
    consoleErr("USB_api: ERROR: Connection info struct is NULL\n");
    return RESULT_FAILED;
  }
  std::lock_guard<std::mutex> lock(device->transferMutex);
  if (device->closed) {
    consoleErr("\nUSB device %u is closed: PHDC request %d not sent\n", device->deviceNumber, request);
    return RESULT_FAILED;
  }
  const uint16_t interface = device->interfaceNumber;
  int result = 0;
  switch (request) {
    case PHDC_CLEAR_FEATURE:
      result = control(device, 0x21, 1, 0x0001, interface, nullptr, 0);
      // The state follows what the device accepted: a refused request changes nothing.
      if (result >= 0) device->mdmpActive.store(0);
      break;
    case PHDC_SET_FEATURE:
      if (device->metadataCapable > 0) {
        result = control(device, 0x21, 3, 0x0101, interface, nullptr, 0);
        if (result >= 0) device->mdmpActive.store(1);
      } else {
        result = request;  // nothing is sent to a device without preamble support
      }
      break;
    case PHDC_GET_DATA_STATUS: {
      uint8_t status[2] = {0, 0};
      result = control(device, 0xA1, 0, 0, interface, status, sizeof status);
      break;
    }
    case PHDC_HALT_IN_ENDPOINT: {
      const uint8_t endpoint =
          device->latencyReliability.load() == 1 ? device->interruptInEndpoint : device->bulkInEndpoint;
      result = control(device, 0x02, 3, 0, endpoint, nullptr, 0);
      break;
    }
    default:
      return 0;
  }
  consoleOut("\n sending PHDC feature request \nresult = %d\n", result);
  return 0;
}

void StopUsbReaders(UsbDevice* device) { stopReaders(device); }
