// What the transport API needs of one USB PHDC device; the USB transport provides it.
#pragma once

#include <atomic>
#include <cstdint>

class UsbDevice {
 public:
  virtual ~UsbDevice() = default;

  // Reads up to `length` bytes of received data; `headerRead` marks the read of an APDU
  // header. The count, or negative on failure.
  virtual int read(uint8_t* data, int32_t length, bool headerRead) = 0;

  // Writes one APDU; the count, or negative on failure.
  virtual int write(const uint8_t* data, int32_t length) = 0;

  // Sends the PHDC GetDataStatus request; its result, or negative on failure.
  virtual int getDataStatus() = 0;

  // Enables the PHDC meta-data message preamble per direction (0 and 1).
  std::atomic<uint8_t> metadataPreamble[2] = {0, 0};
};
