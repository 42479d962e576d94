// Small readers of the raw bytes an attribute carries (the ANY of an AVA-Type) and of decoded
// octet strings, shared by the MDS attribute and service parsers. They never read past the
// value's size, whatever the bytes hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/codec/owned_value.h"

// The content of an octet string as a view of its bytes; empty when it has no bytes.
inline std::string_view octetBytes(const OctetStringValue& value) {
  if (value.buf == nullptr || value.size <= 0) return {};
  return {reinterpret_cast<const char*>(value.buf), static_cast<size_t>(value.size)};
}

// The text an octet string holds: its bytes up to the first zero byte (a text ends there, as
// it does where it is printed), all of them when there is none. Other bytes are kept as sent.
inline std::string octetText(const OctetStringValue& value) {
  const std::string_view bytes = octetBytes(value);
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// Decodes the bytes of `encoded` (an attribute value) into `value`; true on DECODE_OK.
template <typename T>
bool decodeAttributeValue(OwnedValue<T>& value, const OctetStringValue& encoded) {
  const std::string_view bytes = octetBytes(encoded);
  return value.decode(bytes.data(), bytes.size()).code == DECODE_OK;
}
