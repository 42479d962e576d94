#include "src/documents/xml_text.h"

#include <cstdint>

namespace {

// Length of the well-formed UTF-8 sequence at `text` that XML allows in text content, or 0.
size_t xmlCharacterLength(const unsigned char* text) {
  const unsigned char lead = text[0];
  if (lead < 0x80) return (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') ? 1 : 0;
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || lead > 0xF4) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
  }
  const uint32_t second = text[1];
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second >= 0x90)) {
    return 0;  // overlong forms, surrogates, beyond U+10FFFF
  }
  return length;
}

}  // namespace

std::string xmlSafeText(const char* text) {
  // Most texts are plain printable ASCII and are taken whole.
  size_t plain = 0;
  while (text[plain] >= 0x20 && text[plain] < 0x7F) ++plain;
  if (text[plain] == '\0') return std::string(text, plain);
  std::string safe;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; bytes[i] != 0;) {
    const size_t length = xmlCharacterLength(bytes + i);
    if (length == 0) {
      safe += '?';
      ++i;
    } else {
      safe.append(text + i, length);
      i += length;
    }
  }
  return safe;
}

void appendEscapedText(std::string& out, const std::string& safe) {
  if (safe.find_first_of("<>&\r") == std::string::npos) {
    out += safe;
    return;
  }
  for (const char c : safe) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

void appendXmlText(std::string& out, const char* text) {
  size_t plain = 0;
  for (unsigned char c = static_cast<unsigned char>(text[0]); c >= 0x20 && c < 0x7F && c != '<' && c != '>' && c != '&';
       c = static_cast<unsigned char>(text[++plain])) {
  }
  if (text[plain] == '\0') {
    out.append(text, plain);
    return;
  }
  appendEscapedText(out, xmlSafeText(text));
}
