// The hex dump of an APDU on standard output: a title line, then every byte as two lower-case
// hex digits and a tab, then an empty line; written at once so dumps never interleave.
#pragma once

#include <cstddef>
#include <cstdint>

void dumpHex(const char* title, const uint8_t* bytes, size_t length);
