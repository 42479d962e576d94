// Text fields of the agent model hold at most 255 characters, as the registry and the
// documents expect.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t TEXT_FIELD_MAX = 255;

inline std::string textField(std::string_view text) {
  return std::string(text.substr(0, TEXT_FIELD_MAX));
}
