// MDER values for tests assembled from their parts, computing every length on the way: 16-bit
// fields, length-prefixed strings, lists, CHOICEs and AVA-Types.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

inline Bytes u16(uint32_t number) {
  return {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
}

// A 2-byte length followed by the bytes.
inline Bytes prefixed(const Bytes& content) { return u16(static_cast<uint32_t>(content.size())) + content; }

// A list: count, content length, elements.
inline Bytes listOf(const std::vector<Bytes>& elements) {
  Bytes content;
  for (const Bytes& element : elements) content = content + element;
  return u16(static_cast<uint32_t>(elements.size())) + prefixed(content);
}

// A CHOICE: choice value, length, alternative.
inline Bytes choiceOf(uint32_t choice, const Bytes& alternative) { return u16(choice) + prefixed(alternative); }

// One AVA-Type: attribute id, value length, value.
inline Bytes attribute(uint32_t id, const Bytes& value) { return u16(id) + prefixed(value); }
