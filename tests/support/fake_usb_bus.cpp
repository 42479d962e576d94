/*
 * Simulates USB devices in memory: a test plugs devices in and queues what they send, while the
 * code under test reaches them through the shim calls. Both sides work on the same device and
 * handle records, guarded by mutex_. Changes that a blocked call may be waiting for are signalled
 * on changed_, so the two sides can run on different threads. The shim's context, device and
 * handle pointers are casts of the bus, its device records and its handle records, so they must
 * come from this bus and not outlive it. The host has to open a device and claim an interface
 * before data transfers are accepted.
 */
#include "support/fake_usb_bus.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint8_t DESCRIPTOR_CONFIG = 0x02;
constexpr uint8_t DESCRIPTOR_INTERFACE = 0x04;
constexpr uint8_t DESCRIPTOR_ENDPOINT = 0x05;

FakeUsbDevice* fake(UsbShimDevice* device) { return reinterpret_cast<FakeUsbDevice*>(device); }

}  // namespace

// Closing only sets a flag and the record stays in handles_, so a later use of the same pointer
// can still be recognised as a use after close.
struct FakeUsbBus::Handle {
  FakeUsbDevice* device = nullptr;
  bool closed = false;
  std::set<int> claimed;
};

// Walks the descriptors by their own length bytes, starting behind the configuration descriptor,
// and throws std::invalid_argument on malformed input. Class-specific descriptors before the first
// interface or after an endpoint are skipped.
UsbConfigDescriptor parseConfigDescriptor(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 9 || bytes[1] != DESCRIPTOR_CONFIG) throw std::invalid_argument("not a configuration descriptor");
  // Multi-byte USB fields are little-endian: bytes 20 00 give 0x0020, a total of 32.
  const size_t total = static_cast<size_t>(bytes[2] | (bytes[3] << 8));
  if (total != bytes.size()) throw std::invalid_argument("wTotalLength does not match the bytes");
  UsbConfigDescriptor config;
  UsbInterfaceDescriptor* current = nullptr;
  bool endpointSeen = false;
  for (size_t at = bytes[0]; at < bytes.size();) {
    const size_t length = bytes[at];
    // A length below 2 could not hold the length and type bytes, and a length of 0 would keep the
    // loop in place for ever. The second test also covers a single trailing byte, so reading the
    // type at `at + 1` stays in range.
    if (length < 2 || at + length > bytes.size()) throw std::invalid_argument("descriptor overruns the bytes");
    const uint8_t type = bytes[at + 1];
    if (type == DESCRIPTOR_INTERFACE) {
      if (length < 9) throw std::invalid_argument("short interface descriptor");
      UsbInterfaceDescriptor setting;
      setting.bInterfaceNumber = bytes[at + 2];
      setting.bAlternateSetting = bytes[at + 3];
      setting.bInterfaceClass = bytes[at + 5];
      // Alternate settings of one interface share an entry: interface 0 setting 0, interface 0
      // setting 1 and interface 1 give two entries, the first with two settings.
      auto same = std::find_if(config.interfaces.begin(), config.interfaces.end(), [&](const auto& settings) {
        return settings.front().bInterfaceNumber == setting.bInterfaceNumber;
      });
      if (same == config.interfaces.end()) {
        config.interfaces.push_back({setting});
        // Pushing may move the stored settings, so `current` is taken again after each push; an
        // older pointer could dangle.
        current = &config.interfaces.back().back();
      } else {
        same->push_back(setting);
        current = &same->back();
      }
      endpointSeen = false;
    } else if (type == DESCRIPTOR_ENDPOINT) {
      if (current == nullptr || length < 7) throw std::invalid_argument("endpoint outside an interface");
      current->endpoints.push_back({bytes[at + 2], bytes[at + 3]});
      endpointSeen = true;
    } else if (current != nullptr && !endpointSeen) {
      current->extra.insert(current->extra.end(), bytes.begin() + static_cast<long>(at),
                            bytes.begin() + static_cast<long>(at + length));
    }
    at += length;
  }
  return config;
}

// Constructor and destructor are defined here because the unique_ptr members need the complete
// Handle and FakeUsbDevice types to destroy them.
FakeUsbBus::FakeUsbBus() = default;
FakeUsbBus::~FakeUsbBus() = default;

// The configuration is parsed before the device is added, so bad bytes leave the bus unchanged.
// The returned pointer stays valid for the life of the bus, even after unplug().
FakeUsbDevice* FakeUsbBus::plug(uint8_t address, const std::vector<uint8_t>& deviceDescriptor,
                                const std::vector<uint8_t>& configDescriptor) {
  if (deviceDescriptor.size() != 18 || deviceDescriptor[1] != 0x01) throw std::invalid_argument("device descriptor");
  auto device = std::make_unique<FakeUsbDevice>();
  device->address = address;
  device->deviceDescriptor.bDeviceClass = deviceDescriptor[4];
  device->deviceDescriptor.idVendor = static_cast<uint16_t>(deviceDescriptor[8] | (deviceDescriptor[9] << 8));
  device->deviceDescriptor.idProduct = static_cast<uint16_t>(deviceDescriptor[10] | (deviceDescriptor[11] << 8));
  device->config = parseConfigDescriptor(configDescriptor);
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.push_back(std::move(device));
  changed_.notify_all();
  return devices_.back().get();
}

void FakeUsbBus::unplug(FakeUsbDevice* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The record is kept and only flagged, so open handles still point at a live object. The wake-up
  // lets blocked IN transfers return with the no-device error.
  device->plugged = false;
  changed_.notify_all();
}

// Each call stays a separate queue entry, so two sends are never merged into one host transfer. An
// empty vector counts too and reaches the host as a successful transfer of 0 bytes.
void FakeUsbBus::deviceSends(FakeUsbDevice* device, uint8_t endpoint, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  device->in[endpoint].push_back(std::move(bytes));
  changed_.notify_all();
}

bool FakeUsbBus::sentAllOf(FakeUsbDevice* device, uint8_t endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto queue = device->in.find(endpoint);
  // A transfer the host has read only in part remains at the front of the queue, so the answer is
  // still false then.
  return queue == device->in.end() || queue->second.empty();
}

std::optional<std::vector<uint8_t>> FakeUsbBus::nextOut(FakeUsbDevice* device, uint8_t endpoint,
                                                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The reference stays good while the wait releases the lock, because inserting other endpoints
  // into a std::map does not move existing entries.
  auto& queue = device->out[endpoint];
  if (!changed_.wait_for(lock, timeout, [&] { return !queue.empty(); })) return std::nullopt;
  std::vector<uint8_t> bytes = std::move(queue.front());
  queue.pop_front();
  return bytes;
}

std::vector<FakeUsbBus::Control> FakeUsbBus::controls(FakeUsbDevice* device, size_t count,
                                                      std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The result of the wait is ignored: after a timeout the caller gets fewer than `count` requests
  // and has to check the size. A count of 0 returns at once.
  changed_.wait_for(lock, timeout, [&] { return device->controls.size() >= count; });
  return device->controls;
}

// Lists claims handle by handle, so an interface claimed through two open handles appears twice.
std::vector<int> FakeUsbBus::claimedInterfaces(FakeUsbDevice* device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> claimed;
  for (const auto& handle : handles_) {
    if (handle->device == device && !handle->closed) claimed.insert(claimed.end(), handle->claimed.begin(), handle->claimed.end());
  }
  return claimed;
}

int FakeUsbBus::openHandles(FakeUsbDevice* device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(handles_.begin(), handles_.end(), [device](const auto& handle) {
    return handle->device == device && !handle->closed;
  }));
}

int FakeUsbBus::configReads(FakeUsbDevice* device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device->configReads;
}

std::vector<uint8_t> FakeUsbBus::clearedHalts(FakeUsbDevice* device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device->clearedHalts;
}

int FakeUsbBus::stallsReported(FakeUsbDevice* device, uint8_t endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = device->stallsReported.find(endpoint);
  return found == device->stallsReported.end() ? 0 : found->second;
}

int64_t FakeUsbBus::listsOutstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listsOutstanding_;
}

int64_t FakeUsbBus::deviceListCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceListCalls_;
}

void FakeUsbBus::setInitResult(int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  initResult_ = result;
}

void FakeUsbBus::setDeviceListResult(int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  deviceListResult_ = result;
}

void FakeUsbBus::failOpen(FakeUsbDevice* device, bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  device->failOpen = fail;
}

void FakeUsbBus::failClaim(FakeUsbDevice* device, bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  device->failClaim = fail;
}

void FakeUsbBus::rejectControls(FakeUsbDevice* device, bool reject) {
  std::lock_guard<std::mutex> lock(mutex_);
  device->rejectControls = reject;
}

void FakeUsbBus::stall(FakeUsbDevice* device, uint8_t endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  device->stalled.insert(endpoint);
  changed_.notify_all();
}

int FakeUsbBus::init(UsbShimContext** context) {
  std::lock_guard<std::mutex> lock(mutex_);
  *context = initResult_ == 0 ? reinterpret_cast<UsbShimContext*>(this) : nullptr;
  return initResult_;
}

// A result set by setDeviceListResult() is returned before anything is allocated, so such a call
// is counted but leaves `list` untouched and nothing to free.
int64_t FakeUsbBus::getDeviceList(UsbShimContext* context, UsbShimDevice*** list) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (context != reinterpret_cast<UsbShimContext*>(this)) return USB_SHIM_ERROR_INVALID_PARAM;
  ++deviceListCalls_;
  if (deviceListResult_ != 0) return deviceListResult_;
  std::vector<FakeUsbDevice*> plugged;
  for (const auto& device : devices_) {
    if (device->plugged) plugged.push_back(device.get());
  }
  // One slot more than the count holds the closing null: two plugged devices need three slots, and
  // 2 is returned.
  auto* array = new UsbShimDevice*[plugged.size() + 1];
  for (size_t i = 0; i < plugged.size(); ++i) array[i] = reinterpret_cast<UsbShimDevice*>(plugged[i]);
  array[plugged.size()] = nullptr;
  *list = array;
  ++listsOutstanding_;
  return static_cast<int64_t>(plugged.size());
}

// Frees only the array; the devices belong to the bus, so the unref argument has no effect.
void FakeUsbBus::freeDeviceList(UsbShimDevice** list, int) {
  std::lock_guard<std::mutex> lock(mutex_);
  delete[] list;
  --listsOutstanding_;
}

uint8_t FakeUsbBus::getDeviceAddress(UsbShimDevice* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  return fake(device)->address;
}

int FakeUsbBus::getDeviceDescriptor(UsbShimDevice* device, UsbDeviceDescriptor* descriptor) {
  std::lock_guard<std::mutex> lock(mutex_);
  *descriptor = fake(device)->deviceDescriptor;
  return 0;
}

int FakeUsbBus::getActiveConfigDescriptor(UsbShimDevice* device, UsbConfigDescriptor* descriptor) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the plugged check, so reads that fail on an unplugged device are included.
  ++fake(device)->configReads;
  if (!fake(device)->plugged) return USB_SHIM_ERROR_NO_DEVICE;
  *descriptor = fake(device)->config;
  return 0;
}

int FakeUsbBus::open(UsbShimDevice* device, UsbShimHandle** handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  FakeUsbDevice* target = fake(device);
  if (!target->plugged) return USB_SHIM_ERROR_NO_DEVICE;
  if (target->failOpen) return USB_SHIM_ERROR_IO;
  auto opened = std::make_unique<Handle>();
  opened->device = target;
  *handle = reinterpret_cast<UsbShimHandle*>(opened.get());
  // Moving the unique_ptr leaves the Handle at the same address, so the pointer already given to
  // the caller remains valid.
  handles_.push_back(std::move(opened));
  return 0;
}

int FakeUsbBus::claimInterface(UsbShimHandle* handle, int interfaceNumber) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* target = handleOf(handle);
  if (target->closed || !target->device->plugged) return USB_SHIM_ERROR_NO_DEVICE;
  if (target->device->failClaim) return USB_SHIM_ERROR_IO;
  const auto& interfaces = target->device->config.interfaces;
  const bool exists = std::any_of(interfaces.begin(), interfaces.end(), [&](const auto& settings) {
    return settings.front().bInterfaceNumber == interfaceNumber;
  });
  if (!exists) return USB_SHIM_ERROR_INVALID_PARAM;
  target->claimed.insert(interfaceNumber);
  return 0;
}

void FakeUsbBus::close(UsbShimHandle* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* target = handleOf(handle);
  // Misuse of a handle throws instead of returning an error code, so it can't pass for a device
  // failure. Closing a handle of an unplugged device is allowed.
  if (target->closed) throw std::logic_error("handle closed twice");
  target->closed = true;
  changed_.notify_all();
}

int FakeUsbBus::transfer(UsbShimHandle* handle, uint8_t endpoint, uint8_t type, uint8_t* data, int length,
                         int* transferred, unsigned int timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  *transferred = 0;
  Handle* target = handleOf(handle);
  if (target->closed) throw std::logic_error("transfer on a closed handle");
  FakeUsbDevice* device = target->device;
  // Only endpoints of a claimed interface, used with their own transfer type.
  bool valid = false;
  for (const auto& settings : device->config.interfaces) {
    // The endpoints searched below are those of the first listed setting; other alternate settings
    // are not usable for transfers.
    if (target->claimed.count(settings.front().bInterfaceNumber) == 0) continue;
    for (const UsbEndpointDescriptor& described : settings.front().endpoints) {
      valid = valid || (described.bEndpointAddress == endpoint && (described.bmAttributes & 3) == type);
    }
  }
  // Checked ahead of the plugged state, so a wrong endpoint or type gives the invalid-parameter
  // error even after an unplug.
  if (!valid) return USB_SHIM_ERROR_INVALID_PARAM;
  if (!device->plugged) return USB_SHIM_ERROR_NO_DEVICE;
  // Bit 0x80 of the address marks an IN endpoint. OUT data is recorded and completes at once,
  // without using the timeout.
  if ((endpoint & 0x80) == 0) {
    device->out[endpoint].emplace_back(data, data + length);
    *transferred = length;
    changed_.notify_all();
    return 0;
  }
  auto& queue = device->in[endpoint];
  const auto ready = [&] { return !device->plugged || device->stalled.count(endpoint) > 0 || !queue.empty(); };
  // As in libusb, a timeout of 0 means waiting without limit; only data, a stall or an unplug ends
  // it.
  if (timeout == 0) {
    changed_.wait(lock, ready);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout), ready)) {
    return USB_SHIM_ERROR_TIMEOUT;
  }
  // The order decides what wins: an unplug hides queued data for good, while a stall holds it back
  // until clearHalt().
  if (!device->plugged) return USB_SHIM_ERROR_NO_DEVICE;
  if (device->stalled.count(endpoint) > 0) {
    ++device->stallsReported[endpoint];
    return USB_SHIM_ERROR_PIPE;
  }
  // With 100 bytes queued and a length of 64, the first call takes 64 and leaves 36 at the front;
  // the next takes 36 and removes the entry.
  std::vector<uint8_t>& front = queue.front();
  const size_t count = std::min(front.size(), static_cast<size_t>(length));
  std::memcpy(data, front.data(), count);
  front.erase(front.begin(), front.begin() + static_cast<long>(count));
  if (front.empty()) queue.pop_front();
  *transferred = static_cast<int>(count);
  changed_.notify_all();
  return 0;
}

int FakeUsbBus::bulkTransfer(UsbShimHandle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                             unsigned int timeout) {
  // 2 is the bulk type in the low two bits of bmAttributes; interrupt is 3.
  return transfer(handle, endpoint, 2, data, length, transferred, timeout);
}

int FakeUsbBus::interruptTransfer(UsbShimHandle* handle, uint8_t endpoint, uint8_t* data, int length,
                                  int* transferred, unsigned int timeout) {
  return transfer(handle, endpoint, 3, data, length, transferred, timeout);
}

int FakeUsbBus::clearHalt(UsbShimHandle* handle, uint8_t endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  FakeUsbDevice* device = handleOf(handle)->device;
  device->stalled.erase(endpoint);
  // Recorded even when the endpoint was not stalled, so clearedHalts() shows each request the host
  // made.
  device->clearedHalts.push_back(endpoint);
  changed_.notify_all();
  return 0;
}

int FakeUsbBus::controlTransfer(UsbShimHandle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                                uint16_t index, uint8_t* data, uint16_t length, unsigned int) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* target = handleOf(handle);
  if (target->closed) throw std::logic_error("control transfer on a closed handle");
  FakeUsbDevice* device = target->device;
  if (!device->plugged) return USB_SHIM_ERROR_NO_DEVICE;
  // Recorded before a possible rejection, so controls() also shows refused requests. For
  // host-to-device requests the length is kept but not the data.
  device->controls.push_back({requestType, request, value, index, length});
  changed_.notify_all();
  if (device->rejectControls) return USB_SHIM_ERROR_PIPE;
  // Bit 0x80 of the request type means device to host; such a request reports `length` bytes, the
  // others 0.
  if ((requestType & 0x80) != 0) {
    std::memset(data, 0, length);  // a status of all zeros
    return length;
  }
  return 0;
}
