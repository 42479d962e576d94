// The USB PHDC transport's entry points. Device discovery over libusb is not part of this
// build yet: initialising the transport reports that, and the manager runs with its TCP
// transports alone.
#include "src/transport/usb_transport.h"

#include "src/common/console.h"

int USB_Init(UsbConfig* /*config*/) {
  consoleErr("%s:(%d) USB PHDC transport is not available in this build\n", __FILE__, __LINE__);
  return -1;
}

int USB_StartDiscovery(UsbConfig* /*config*/) { return -1; }

int CloseConnectionUSB(UsbDevice* device, UsbConfig* /*config*/) { return device == nullptr ? -1 : 0; }
