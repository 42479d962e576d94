/*
 * Scans command text in place without copying, so the words and the rest handed out point into the
 * caller's line and are valid only as long as it is. next() moves the position past the word it
 * returns; rest() looks ahead from there and leaves it alone.
 */
#include "src/command/command_words.h"

#include <limits>

std::optional<std::string_view> CommandWords::next() {
  while (position_ < line_.size() && line_[position_] == ' ') ++position_;
  if (position_ >= line_.size()) return std::nullopt;
  const size_t start = position_;
  while (position_ < line_.size() && line_[position_] != ' ') ++position_;
  return line_.substr(start, position_ - start);
}

std::string_view CommandWords::rest() const {
  size_t start = position_;
  while (start < line_.size() && line_[start] == ' ') ++start;
  return line_.substr(start);
}

int32_t readNumber(std::string_view word) {
  size_t i = 0;
  // strtol's white space: blank, tab, line feed, vertical tab, form feed, carriage return.
  while (i < word.size() && (word[i] == ' ' || (word[i] >= '\t' && word[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
    negative = word[i] == '-';
    ++i;
  }
  // 2147483648, one above the largest int32_t, so that a negated value can reach -2^31. The word
  // 99999999999 is held here and gives 2147483647; with a minus sign it gives -2147483648.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t value = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    value = value * 10 + (word[i] - '0');
    if (value > kLimit) value = kLimit;  // held, so the digits that follow cannot overflow it
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);  // -2^31 at most
}
