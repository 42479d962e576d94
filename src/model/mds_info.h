// What the manager knows of an agent's identity, from its MDS attributes.
#pragma once

#include <cstdint>
#include <string>

struct MdsInfo {
  int32_t deviceSpecialization = 0;  // first entry of the system type spec list
  std::string manufacturer;          // at most 255 characters (textField)
  std::string modelNumber;
  int32_t oui = 0;                   // 24-bit organisationally unique identifier of the system id
  uint64_t deviceId = 0;             // the 40 bits that follow the OUI
  std::string serialNumber;
  std::string firmwareVersion;
  uint8_t continuaCertified = 0;
  int32_t continuaMajorVersion = 0;
  int32_t continuaMinorVersion = 0;
  int32_t regulated = 0;
};
