// The hex dump of an APDU on standard output: a title line, then every byte as two lower-case
// hex digits and a tab, then an empty line; written at once so dumps never interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

void dumpHex(const char* title, const uint8_t* bytes, size_t length);

// A log entry: `header` (the lines that say what the bytes are) and then the dump, written as
// one message, so that no message of another agent's thread comes between a header and its
// dump.
void dumpHexEntry(std::string_view header, const char* title, const uint8_t* bytes, size_t length);
