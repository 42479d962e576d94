// APDU framing over a USB device's received data: the same 4-byte header and body as on TCP.
#include <cstring>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/transport/usb_transport.h"

int USB_ReadAPDU(MessageBuffer* buffer) {
  UsbDevice* device = buffer->connection->usbDevice.get();
  uint8_t header[4] = {0, 0, 0, 0};
  consoleOut("\n calling usb read \n");
  // The true flag makes UsbRead remove preambles first, so four returned bytes are the APDU's own
  // header.
  const int headerBytes = UsbRead(device, header, 4, true);
  consoleOut("\n usb read first call terminates \n");
  if (headerBytes > 0) {
    const uint32_t word = static_cast<uint32_t>(header[0]) | (static_cast<uint32_t>(header[1]) << 8) |
                          (static_cast<uint32_t>(header[2]) << 16) |
                          (static_cast<uint32_t>(header[3]) << 24);
    consoleOut(" %X", word);
  }
  if (headerBytes != 4) {
    consoleErr("\n%s:(%d) Did not get the expected number of bytes. Received: %d bytes\n", __FILE__,
               __LINE__, headerBytes);
    return RESULT_FAILED;
  }
  // The body length is stored high byte first: 0x01 0x02 gives 258, and buffer->length becomes
  // 262.
  const int32_t length = (header[2] << 8) | header[3];
  buffer->length = length + 4;
  std::memcpy(buffer->data, header, 4);
  consoleOut("\n calling usb read to get rest of apdu, asking for %d \n", length);

  // The flag is false because a four-byte body beginning with "Phdc" must not be taken for a
  // preamble.
  const int bodyBytes = length == 0 ? 0 : UsbRead(device, buffer->data + 4, length, false);
  // With 258 expected, 100 body bytes give 104 and a failed read's -1 gives 3; neither matches
  // 262.
  const int total = bodyBytes + 4;
  if (total != length + 4) {
    consoleErr("\n%s:(%d) ERROR: Did not get the expected number of bytes\n", __FILE__, __LINE__);
    consoleErr("\nExpected: %d \nReceived: %d\n", length + 4, total);
    // Undoes the length set before the body arrived, so the buffer does not announce an incomplete
    // APDU.
    buffer->length = 0;
    return RESULT_FAILED;
  }
  consoleOut("\n%s:(%d) APDU Received\n", __FILE__, __LINE__);
  return length + 4;
}
