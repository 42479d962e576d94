#include "src/common/hex_dump.h"

#include <string>

#include "src/common/console.h"

void dumpHexEntry(std::string_view header, const char* title, const uint8_t* bytes, size_t length) {
  if (!consoleLevelIsFull()) return;  // only the full log holds hex dumps
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(header.size() + length * 3 + 64);
  text += header;
  text += '\n';
  text += title;
  text += '\n';
  for (size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
    text += '\t';
  }
  text += "\n\n";
  consoleOutText(text);
}

void dumpHex(const char* title, const uint8_t* bytes, size_t length) { dumpHexEntry({}, title, bytes, length); }
