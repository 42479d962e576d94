// Entry points of the USB PHDC transport used by the transport API.
#pragma once

#include "src/transport/transport_api.h"

using UsbConnectionCallback = int (*)(UsbDevice* device);

struct UsbConfig {
  UsbConnectionCallback onConnection = nullptr;
};

// Prepares USB access; 0 or -1.
int USB_Init(UsbConfig* config);

// Starts device discovery; 0 or -1.
int USB_StartDiscovery(UsbConfig* config);

// Releases a device whose connection ended; 0 or -1.
int CloseConnectionUSB(UsbDevice* device, UsbConfig* config);

// Reads one whole APDU from a USB connection with the same framing as TCP: its length, or -1.
int USB_ReadAPDU(MessageBuffer* buffer);
