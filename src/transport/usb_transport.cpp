// The USB transport's set-up and its discovery thread: a scan of the bus every interval, which
// opens each new device that has a usable PHDC interface, starts its readers and announces it.
#include "src/transport/usb_transport.h"

#include <new>
#include <system_error>
#include <vector>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/common/threads.h"

namespace {

constexpr uint8_t PHDC_CLASS = 0x0F;
constexpr uint8_t PHDC_CLASS_FUNCTION_DESCRIPTOR = 0x20;
constexpr uint8_t TRANSFER_TYPE_MASK = 0x03;
constexpr uint8_t TRANSFER_BULK = 2;
constexpr uint8_t TRANSFER_INTERRUPT = 3;
constexpr uint8_t ENDPOINT_IN = 0x80;

struct PhdcInterface {
  uint8_t bulkIn = 0;
  uint8_t bulkOut = 0;
  uint8_t interruptIn = 0;
  uint32_t index = 0;
  uint8_t number = 0;
};

// The first interface whose first alternate setting is of the PHDC class (or of class 0 on a
// device of the PHDC class) ends the search; it is usable when it has both bulk endpoints.
bool findPhdcInterface(USB_Shim* shim, UsbShimDevice* device, PhdcInterface* found) {
  UsbDeviceDescriptor deviceDescriptor;
  UsbConfigDescriptor config;
  if (shim->getDeviceDescriptor(device, &deviceDescriptor) != 0) return false;
  if (shim->getActiveConfigDescriptor(device, &config) != 0) return false;
  for (size_t i = 0; i < config.interfaces.size(); ++i) {
    if (config.interfaces[i].empty()) continue;
    const UsbInterfaceDescriptor& setting = config.interfaces[i].front();
    const bool phdc = setting.bInterfaceClass == PHDC_CLASS ||
                      (setting.bInterfaceClass == 0 && deviceDescriptor.bDeviceClass == PHDC_CLASS);
    if (!phdc) continue;
    PhdcInterface candidate;
    if (setting.endpoints.size() >= 2) {
      for (const UsbEndpointDescriptor& endpoint : setting.endpoints) {
        const uint8_t type = endpoint.bmAttributes & TRANSFER_TYPE_MASK;
        const bool in = (endpoint.bEndpointAddress & ENDPOINT_IN) != 0;
        if (type == TRANSFER_BULK) {
          (in ? candidate.bulkIn : candidate.bulkOut) = endpoint.bEndpointAddress;
        } else if (type == TRANSFER_INTERRUPT && in) {
          candidate.interruptIn = endpoint.bEndpointAddress;
        }
      }
    }
    candidate.index = static_cast<uint32_t>(i);
    candidate.number = setting.bInterfaceNumber;
    *found = candidate;
    return candidate.bulkIn != 0 && candidate.bulkOut != 0;
  }
  return false;
}

// metadataCapable from bmCapability of the PHDC class function descriptor, when that is the
// first class-specific descriptor after the interface descriptor; 0, or -1.
int readPhdcDescriptors(USB_Shim* shim, UsbShimDevice* shimDevice, uint32_t interfaceIndex, UsbDevice* device) {
  UsbConfigDescriptor config;
  if (shim->getActiveConfigDescriptor(shimDevice, &config) != 0) {
    consoleErr("\nUSB_SHIM: Error getting descriptor from USB device!\n");
    return RESULT_FAILED;
  }
  if (interfaceIndex >= config.interfaces.size() || config.interfaces[interfaceIndex].empty()) return 0;
  const std::vector<uint8_t>& extra = config.interfaces[interfaceIndex].front().extra;
  if (extra.size() >= 4 && extra[0] >= 4 && extra[1] == PHDC_CLASS_FUNCTION_DESCRIPTOR) {
    device->metadataCapable = extra[3] & 0x01;
  }
  return 0;
}

bool isOpenAddress(const UsbConfig* config, uint32_t address) {
  for (uint32_t opened : config->openedAddresses) {
    if (opened == address) return true;
  }
  return false;
}

// Opens and claims the device and records it as open; 0, or -1.
int openDevice(UsbConfig* config, UsbShimDevice* shimDevice, const PhdcInterface& phdc, UsbDevice* device) {
  USB_Shim* shim = config->shim;
  UsbShimHandle* handle = nullptr;
  if (shim->open(shimDevice, &handle) != 0) {
    consoleOut("\nUSB_SHIM: ERROR: libusb_open failed!\n");
    return RESULT_FAILED;
  }
  if (shim->claimInterface(handle, phdc.number) != 0) {
    consoleOut("\nUSB_SHIM: ERROR: libusb_open failed!\n");
    shim->close(handle);  // tried again on the next scan with a new handle
    return RESULT_FAILED;
  }
  for (uint32_t& address : config->openedAddresses) {
    if (address == 0) {
      address = device->deviceAddress;
      break;
    }
  }
  ++config->openCount;
  device->deviceNumber = config->openCount;
  device->handle = handle;
  return 0;
}

// One pass over the bus under the USB mutex. The devices opened are returned, to be announced
// after the mutex is released: a connection handler that closes a device takes that mutex.
std::vector<std::shared_ptr<UsbDevice>> scanBus(UsbConfig* config) {
  std::vector<std::shared_ptr<UsbDevice>> opened;
  std::lock_guard<std::mutex> lock(config->mutex);
  USB_Shim* shim = config->shim;
  const int64_t count = shim->getDeviceList(config->context, &config->deviceList);
  if (count < 0) {
    consoleOut("\nerror discovering USB devices\n");
    return opened;
  }
  for (int64_t i = 0; i < count; ++i) {
    UsbShimDevice* shimDevice = config->deviceList[i];
    const uint8_t address = shim->getDeviceAddress(shimDevice);
    if (isOpenAddress(config, address)) continue;
    PhdcInterface phdc;
    if (!findPhdcInterface(shim, shimDevice, &phdc)) continue;

    std::shared_ptr<UsbDevice> device;
    try {
      device = std::make_shared<UsbDevice>(shim);
    } catch (const std::bad_alloc&) {
      break;
    }
    device->deviceAddress = address;
    if (readPhdcDescriptors(shim, shimDevice, phdc.index, device.get()) != 0) {
      consoleErr("\nWARNING: Could not get PHDC descriptors");
    }
    const bool full = config->openCount >= USB_MAX_OPEN_DEVICES;
    if (full || openDevice(config, shimDevice, phdc, device.get()) != 0) {
      consoleErr("\nERROR: Could not open USB device");
      // At the limit no later device can be opened either; a device that failed to open
      // must not keep the ones behind it in the list from being opened.
      if (full) break;
      continue;
    }
    consoleOut("\nPHDC device %d successfully opened!\n", static_cast<int>(device->deviceNumber));
    device->bulkInEndpoint = phdc.bulkIn;
    device->bulkOutEndpoint = phdc.bulkOut;
    device->interruptInEndpoint = phdc.interruptIn;
    device->interfaceIndex = phdc.index;
    device->interfaceNumber = phdc.number;
    opened.push_back(std::move(device));
  }
  shim->freeDeviceList(config->deviceList, 1);
  config->deviceList = nullptr;
  return opened;
}

// Starts the readers of a newly opened device and hands it over.
void announce(UsbConfig* config, std::shared_ptr<UsbDevice> device) {
  if (StartUsbReaders(device.get(), config->timings.readPollMs) != 0 || !config->onConnection) {
    CloseConnectionUSB(device.get(), config);
    return;
  }
  // A handler that does not take the device closes it itself (the transport API does).
  config->onConnection(std::move(device));
}

void discoveryThread(UsbConfig* config) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(config->mutex);
      if (config->stopCond.wait_for(lock, config->timings.scanInterval, [config] { return config->stopRequested; })) {
        return;
      }
    }
    for (std::shared_ptr<UsbDevice>& device : scanBus(config)) announce(config, std::move(device));
  }
}

}  // namespace

UsbConfig::~UsbConfig() { UsbStopDiscovery(this); }

int UsbInitialize(UsbConfig* config) {
  if (config == nullptr) {
    consoleErr("USB_api: ERROR: USB Transport configuration is NULL\n");
    return RESULT_FAILED;
  }
  UsbStopDiscovery(config);
  std::lock_guard<std::mutex> lock(config->mutex);
  if (config->shim == nullptr) config->shim = &libusbShim();
  config->openCount = 0;
  config->openedAddresses.fill(0);
  config->deviceList = nullptr;
  config->onConnection = nullptr;
  config->stopRequested = false;
  // A record initialised before keeps its context: libusb's stays valid for the process.
  if (config->context == nullptr) {
    const int result = config->shim->init(&config->context);
    if (result != 0) {
      config->context = nullptr;
      consoleErr("USB_Shim: ERROR: libusb_init failed with return value %d\n", result);
      consoleErr("USB_api: ERROR: USB Transport initialization failed\n");
      return RESULT_FAILED;
    }
  }
  return 0;
}

int UsbListen(UsbConfig* config) {
  if (config == nullptr) {
    consoleErr("USB_api: ERROR: USB transport config struct is NULL\n");
    return RESULT_FAILED;
  }
  std::lock_guard<std::mutex> lock(config->mutex);
  if (config->discoveryThread.joinable()) return 0;  // already discovering
  if (config->context == nullptr) {
    consoleErr("USB_api: ERROR: USB Transport listen failed\n");
    return RESULT_FAILED;
  }
  config->stopRequested = false;
  try {
    config->discoveryThread = std::thread([config] {
      // After a failure the discovery starts again: its loop waits out the scan interval first.
      ThreadOptions options;
      options.restart = true;
      options.restartPause = std::chrono::milliseconds(0);
      runAtThreadEdge("USB discovery", [config] { discoveryThread(config); }, options);
    });
  } catch (const std::system_error&) {
    consoleErr("USB_api: ERROR: USB Transport listen failed\n");
    return RESULT_FAILED;
  }
  return 0;
}

void UsbStopDiscovery(UsbConfig* config) {
  if (config == nullptr) return;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(config->mutex);
    if (!config->discoveryThread.joinable()) return;
    config->stopRequested = true;
    thread = std::move(config->discoveryThread);
  }
  config->stopCond.notify_all();
  thread.join();
}

int CloseConnectionUSB(UsbDevice* device, UsbConfig* config) {
  if (device == nullptr || config == nullptr) {
    consoleErr("\nUSB_api: ERROR(CloseConnectionUSB): Invalid connection or config pointer");
    return RESULT_FAILED;
  }
  // The readers end first (within one poll), so the handle is never closed under a transfer.
  StopUsbReaders(device);
  std::lock_guard<std::mutex> usbLock(config->mutex);
  std::lock_guard<std::mutex> transferLock(device->transferMutex);
  if (device->closed) return 0;
  for (uint32_t& address : config->openedAddresses) {
    if (address == device->deviceAddress) {
      address = 0;
      --config->openCount;
      break;
    }
  }
  device->shim->close(device->handle);
  device->handle = nullptr;
  device->closed = true;
  return 0;
}
