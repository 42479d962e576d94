// The shim over libusb-1.0: each call is passed straight through; descriptors are copied into
// the shim's own records and libusb's are freed at once.
#include <libusb.h>

#include "src/transport/usb_shim.h"

// Carries out the shim's virtual calls on libusb-1.0. The opaque shim pointers are libusb's own
// pointers under another type: they are cast on the way out and turned back by the real()
// overloads, with no table in between. Result codes cross unchanged, so the build stops here if
// one of the named error values differs from libusb's. The class holds no state of its own, and
// callers reach its one instance through libusbShim().
static_assert(USB_SHIM_ERROR_IO == LIBUSB_ERROR_IO);
static_assert(USB_SHIM_ERROR_INVALID_PARAM == LIBUSB_ERROR_INVALID_PARAM);
static_assert(USB_SHIM_ERROR_NO_DEVICE == LIBUSB_ERROR_NO_DEVICE);
static_assert(USB_SHIM_ERROR_TIMEOUT == LIBUSB_ERROR_TIMEOUT);
static_assert(USB_SHIM_ERROR_PIPE == LIBUSB_ERROR_PIPE);

namespace {

// These casts are valid only for pointers that this shim handed out; one made by another USB_Shim
// implementation must not reach them.
libusb_context* real(UsbShimContext* context) { return reinterpret_cast<libusb_context*>(context); }
libusb_device* real(UsbShimDevice* device) { return reinterpret_cast<libusb_device*>(device); }
libusb_device_handle* real(UsbShimHandle* handle) { return reinterpret_cast<libusb_device_handle*>(handle); }

class LibusbShim final : public USB_Shim {
 public:
  int init(UsbShimContext** context) override {
    // Starts as null so that *context gets a defined value even when libusb_init fails without
    // writing one.
    libusb_context* created = nullptr;
    const int result = libusb_init(&created);
    *context = reinterpret_cast<UsbShimContext*>(created);
    return result;
  }

  int64_t getDeviceList(UsbShimContext* context, UsbShimDevice*** list) override {
    libusb_device** devices = nullptr;
    // A negative count is a libusb error code; the signed result type keeps it apart from an empty
    // bus, and the null list is then passed on.
    const ssize_t count = libusb_get_device_list(real(context), &devices);
    *list = reinterpret_cast<UsbShimDevice**>(devices);
    return static_cast<int64_t>(count);
  }

  void freeDeviceList(UsbShimDevice** list, int unrefDevices) override {
    // A nonzero unrefDevices also drops the reference the list holds on each device. An open
    // handle keeps its own reference, so a device opened from the list outlives it.
    libusb_free_device_list(reinterpret_cast<libusb_device**>(list), unrefDevices);
  }

  uint8_t getDeviceAddress(UsbShimDevice* device) override { return libusb_get_device_address(real(device)); }

  int getDeviceDescriptor(UsbShimDevice* device, UsbDeviceDescriptor* descriptor) override {
    libusb_device_descriptor raw{};
    const int result = libusb_get_device_descriptor(real(device), &raw);
    // On failure the caller's record keeps the values it had.
    if (result == 0) {
      descriptor->bDeviceClass = raw.bDeviceClass;
      descriptor->idVendor = raw.idVendor;
      descriptor->idProduct = raw.idProduct;
    }
    return result;
  }

  int getActiveConfigDescriptor(UsbShimDevice* device, UsbConfigDescriptor* descriptor) override {
    libusb_config_descriptor* raw = nullptr;
    const int result = libusb_get_active_config_descriptor(real(device), &raw);
    if (result != 0) return result;
    // Interfaces are appended below, so a reused record would otherwise still list those of an
    // earlier device.
    descriptor->interfaces.clear();
    // An interface without alternate settings still adds an empty entry, so a position in the copy
    // equals libusb's interface index.
    for (uint8_t i = 0; i < raw->bNumInterfaces; ++i) {
      const libusb_interface& interface = raw->interface[i];
      std::vector<UsbInterfaceDescriptor> settings;
      for (int a = 0; a < interface.num_altsetting; ++a) {
        const libusb_interface_descriptor& setting = interface.altsetting[a];
        UsbInterfaceDescriptor copy;
        copy.bInterfaceNumber = setting.bInterfaceNumber;
        copy.bAlternateSetting = setting.bAlternateSetting;
        copy.bInterfaceClass = setting.bInterfaceClass;
        for (uint8_t e = 0; e < setting.bNumEndpoints; ++e) {
          copy.endpoints.push_back({setting.endpoint[e].bEndpointAddress, setting.endpoint[e].bmAttributes});
        }
        // The bytes belong to raw and go away with it, so they are copied and not pointed to.
        if (setting.extra != nullptr && setting.extra_length > 0) {
          copy.extra.assign(setting.extra, setting.extra + setting.extra_length);
        }
        settings.push_back(std::move(copy));
      }
      descriptor->interfaces.push_back(std::move(settings));
    }
    libusb_free_config_descriptor(raw);
    return 0;
  }

  int open(UsbShimDevice* device, UsbShimHandle** handle) override {
    libusb_device_handle* opened = nullptr;
    const int result = libusb_open(real(device), &opened);
    *handle = reinterpret_cast<UsbShimHandle*>(opened);
    return result;
  }

  int claimInterface(UsbShimHandle* handle, int interfaceNumber) override {
    return libusb_claim_interface(real(handle), interfaceNumber);
  }

  void close(UsbShimHandle* handle) override { libusb_close(real(handle)); }

  int bulkTransfer(UsbShimHandle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                   unsigned int timeout) override {
    // A timed-out transfer may still have moved some bytes, so *transferred matters even with
    // USB_SHIM_ERROR_TIMEOUT.
    return libusb_bulk_transfer(real(handle), endpoint, data, length, transferred, timeout);
  }

  int interruptTransfer(UsbShimHandle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                        unsigned int timeout) override {
    return libusb_interrupt_transfer(real(handle), endpoint, data, length, transferred, timeout);
  }

  int clearHalt(UsbShimHandle* handle, uint8_t endpoint) override { return libusb_clear_halt(real(handle), endpoint); }

  int controlTransfer(UsbShimHandle* handle, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                      uint8_t* data, uint16_t length, unsigned int timeout) override {
    return libusb_control_transfer(real(handle), requestType, request, value, index, data, length, timeout);
  }
};

}  // namespace

USB_Shim& libusbShim() {
  // Initialisation of a local static is thread-safe, so simultaneous first calls still create one
  // shim.
  static LibusbShim& shim = *new LibusbShim();  // never destroyed: reader threads may outlive exit
  return shim;
}
