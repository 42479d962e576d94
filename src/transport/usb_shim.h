// The thin layer between the USB PHDC transport and libusb-1.0: one virtual function per libusb
// call the transport makes, so that the transport's logic can run against a bus in memory.
// The real implementation (usb_shim_libusb.cpp) is the only file that includes libusb.h.
#pragma once

#include <cstdint>
#include <vector>

// Opaque stand-ins for libusb_context, libusb_device and libusb_device_handle.
struct UsbShimContext;
struct UsbShimDevice;
struct UsbShimHandle;

// Result codes, the values libusb uses.
inline constexpr int USB_SHIM_SUCCESS = 0;
inline constexpr int USB_SHIM_ERROR_IO = -1;
inline constexpr int USB_SHIM_ERROR_INVALID_PARAM = -2;
inline constexpr int USB_SHIM_ERROR_NO_DEVICE = -4;
inline constexpr int USB_SHIM_ERROR_TIMEOUT = -7;
inline constexpr int USB_SHIM_ERROR_PIPE = -9;

// The parts of the descriptors the transport looks at, copied out of libusb's records.
struct UsbDeviceDescriptor {
  uint8_t bDeviceClass = 0;
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
};

struct UsbEndpointDescriptor {
  uint8_t bEndpointAddress = 0;  // bit 7 set: IN
  uint8_t bmAttributes = 0;      // bits 0-1: 0 control, 1 isochronous, 2 bulk, 3 interrupt
};

struct UsbInterfaceDescriptor {
  uint8_t bInterfaceNumber = 0;
  uint8_t bAlternateSetting = 0;
  uint8_t bInterfaceClass = 0;
  std::vector<UsbEndpointDescriptor> endpoints;
  std::vector<uint8_t> extra;  // class-specific descriptors between this one and its endpoints
};

struct UsbConfigDescriptor {
  // One entry per interface, in configuration order; each lists the interface's alternate
  // settings, the first one first.
  std::vector<std::vector<UsbInterfaceDescriptor>> interfaces;
};

class USB_Shim {
 public:
  virtual ~USB_Shim() = default;

  virtual int init(UsbShimContext** context) = 0;
  // A null-terminated array of the devices on the bus and its length, or a negative code.
  virtual int64_t getDeviceList(UsbShimContext* context, UsbShimDevice*** list) = 0;
  virtual void freeDeviceList(UsbShimDevice** list, int unrefDevices) = 0;
  virtual uint8_t getDeviceAddress(UsbShimDevice* device) = 0;
  virtual int getDeviceDescriptor(UsbShimDevice* device, UsbDeviceDescriptor* descriptor) = 0;
  virtual int getActiveConfigDescriptor(UsbShimDevice* device, UsbConfigDescriptor* descriptor) = 0;
  virtual int open(UsbShimDevice* device, UsbShimHandle** handle) = 0;
  virtual int claimInterface(UsbShimHandle* handle, int interfaceNumber) = 0;
  virtual void close(UsbShimHandle* handle) = 0;
  // Timeouts in milliseconds; 0 waits without a limit.
  virtual int bulkTransfer(UsbShimHandle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                           unsigned int timeout) = 0;
  virtual int interruptTransfer(UsbShimHandle* handle, uint8_t endpoint, uint8_t* data, int length,
                                int* transferred, unsigned int timeout) = 0;
  virtual int clearHalt(UsbShimHandle* handle, uint8_t endpoint) = 0;
  // The number of bytes moved by the data stage, or a negative code.
  virtual int controlTransfer(UsbShimHandle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                              uint16_t index, uint8_t* data, uint16_t length, unsigned int timeout) = 0;
};

// The shim over the real libusb; lives for the whole process.
USB_Shim& libusbShim();
