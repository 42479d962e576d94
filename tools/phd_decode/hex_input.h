// Reading of APDUs written as hex: the manager's dump form ("e2\t00\t00\t32\t..."), bytes
// separated by blanks ("E2 00 00 32") or one run of digits ("E2000032").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct HexError {
  size_t character;     // where the fault is, counted from 1
  std::string message;  // says what is wrong and names the character position
};

// Parses `text` into `bytes` (replacing their content). Blanks, tabs and line ends separate
// groups of digits; every group must hold an even number of hex digits of either case, so
// a byte never straddles a separator. A text without digits gives no bytes and succeeds.
// Returns false and fills `error` at the first fault.
bool parseHex(std::string_view text, std::vector<uint8_t>& bytes, HexError& error);
