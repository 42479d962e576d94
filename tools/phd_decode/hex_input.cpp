// Hex text to bytes, with the position of the first fault.
#include "tools/phd_decode/hex_input.h"

#include <cstdio>

namespace {

bool isSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character as it can be shown inside a message: 'g', or 0x01 for unprintable bytes.
std::string shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  char text[16];
  if (byte >= 0x20 && byte < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else {
    std::snprintf(text, sizeof text, "0x%02X", byte);
  }
  return text;
}

}  // namespace

bool parseHex(std::string_view text, std::vector<uint8_t>& bytes, HexError& error) {
  bytes.clear();
  size_t groupStart = 0;  // index of the group's first digit
  size_t digits = 0;      // digits in the current group
  int high = -1;          // the first digit of a byte not yet complete
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (end || isSeparator(text[i])) {
      if (digits % 2 != 0) {
        error = {groupStart + 1, "odd number of hex digits (" + std::to_string(digits) +
                                     ") in the group starting at character " +
                                     std::to_string(groupStart + 1)};
        return false;
      }
      digits = 0;
      continue;
    }
    const int digit = hexDigit(text[i]);
    if (digit < 0) {
      error = {i + 1, "bad hex digit " + shown(text[i]) + " at character " + std::to_string(i + 1)};
      return false;
    }
    if (digits == 0) groupStart = i;
    ++digits;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return true;
}
