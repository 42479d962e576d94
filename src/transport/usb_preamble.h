// The PHDC metadata message preamble: a 16-byte signature, bNumTransfers,
// bQoSEncodingVersion, bmLatencyReliability and bOpaqueDataSize, then the opaque data.
#pragma once

#include <cstdint>
#include <cstring>

inline constexpr int32_t PREAMBLE_SIZE = 20;
inline constexpr int32_t PREAMBLE_SIGNATURE_SIZE = 16;
inline constexpr char PREAMBLE_SIGNATURE[] = "PhdcQoSSignature";  // without the terminator

// What the manager announces with each APDU it sends: one transfer, encoding version 1,
// "best" latency and reliability (0x08).
inline constexpr uint8_t MANAGER_PREAMBLE_TRANSFERS = 1;
inline constexpr uint8_t MANAGER_PREAMBLE_VERSION = 1;
inline constexpr uint8_t MANAGER_PREAMBLE_QOS = 0x08;

// bmLatencyReliability bits 6 and 7 are reserved.
inline constexpr uint8_t PREAMBLE_RESERVED_QOS_BITS = 0xC0;

inline void buildManagerPreamble(uint8_t* out) {
  std::memcpy(out, PREAMBLE_SIGNATURE, PREAMBLE_SIGNATURE_SIZE);
  out[16] = MANAGER_PREAMBLE_TRANSFERS;
  out[17] = MANAGER_PREAMBLE_VERSION;
  out[18] = MANAGER_PREAMBLE_QOS;
  out[19] = 0;
}

// A header read that begins with "Phdc" is a preamble: no APDU choice begins with 0x50.
inline bool startsLikePreamble(const uint8_t* header) { return std::memcmp(header, PREAMBLE_SIGNATURE, 4) == 0; }
