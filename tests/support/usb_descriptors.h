// Bytes USB devices send, for the bus in memory: the descriptors of a PHDC weighing scale, of a
// composite device and of PHDC interfaces the transport must not take; metadata preambles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/hex.h"

// bcdUSB 2.00, class 00 (per interface), max packet 64, vendor 1234, product 5678.
inline std::vector<uint8_t> usbDeviceDescriptor(uint8_t deviceClass = 0x00) {
  std::vector<uint8_t> bytes = fromHex("12 01 00 02 00 00 00 40 34 12 78 56 00 01 01 02 03 01");
  bytes[4] = deviceClass;
  return bytes;
}

// A single-function PHDC device: interface 0 of class 0F with its class function descriptor
// (data code 02, bmCapability `capability`), bulk IN 81, bulk OUT 01 and interrupt IN 82, each
// endpoint followed by its QoS descriptor.
inline std::vector<uint8_t> phdcScaleConfig(uint8_t capability = 0x01) {
  std::vector<uint8_t> bytes = fromHex(
      "09 02 37 00 01 01 00 C0 32"
      "09 04 00 00 03 0F 00 00 00"
      "04 20 02 01"
      "07 05 81 02 40 00 00  04 21 01 08"
      "07 05 01 02 40 00 00  04 21 01 08"
      "07 05 82 03 40 00 08  04 21 01 01");
  bytes[21] = capability;
  return bytes;
}

// A composite device (class EF, interface association): a HID interface 0 with an interrupt IN
// endpoint 83, then PHDC interface 1 with bulk IN 81 and bulk OUT 02 and no interrupt endpoint.
inline const std::vector<uint8_t> COMPOSITE_CONFIG = fromHex(
    "09 02 45 00 02 01 00 C0 32"
    "09 04 00 00 01 03 00 00 00  09 21 11 01 00 01 22 20 00  07 05 83 03 08 00 0A"
    "08 0B 01 01 0F 00 00 00"
    "09 04 01 00 02 0F 00 00 00  04 20 02 00  07 05 81 02 40 00 00  07 05 02 02 40 00 00");

// A PHDC interface with a bulk IN and an interrupt IN endpoint but no bulk OUT.
inline const std::vector<uint8_t> BULK_IN_ONLY_CONFIG = fromHex(
    "09 02 24 00 01 01 00 C0 32"
    "09 04 00 00 02 0F 00 00 00  04 20 02 00  07 05 81 02 40 00 00  07 05 82 03 08 00 0A");

// An interface of class 00 with both bulk endpoints: PHDC only on a device of class 0F.
inline const std::vector<uint8_t> CLASS_ZERO_CONFIG = fromHex(
    "09 02 20 00 01 01 00 C0 32"
    "09 04 00 00 02 00 00 00 00  07 05 81 02 40 00 00  07 05 01 02 40 00 00");

// A preamble as a device sends it.
inline std::vector<uint8_t> preamble(uint8_t numTransfers, uint8_t qos = 0x08, const std::string& opaque = "") {
  std::vector<uint8_t> bytes = fromHex("50 68 64 63 51 6F 53 53 69 67 6E 61 74 75 72 65");  // PhdcQoSSignature
  const std::vector<uint8_t> data = fromHex(opaque);
  bytes.insert(bytes.end(), {numTransfers, 0x01, qos, static_cast<uint8_t>(data.size())});
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

inline std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}
