// Splitting a command line into words, and reading numbers from words.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The words of one command line, taken one after the other. Words are separated by runs of
// blanks (0x20) only; tabs and line ends belong to the words they touch. The splitter keeps
// its position itself, so every command has its own.
class CommandWords {
 public:
  explicit CommandWords(std::string_view line) : line_(line) {}

  // The next word; none when the line has no more.
  std::optional<std::string_view> next();

  // The text after the last word taken, from its first non-blank character on (possibly
  // empty): what a command that carries another command line hands on.
  std::string_view rest() const;

 private:
  std::string_view line_;
  size_t position_ = 0;
};

// A number as the C library's strtol reads it in base 10: leading white space and a sign are
// allowed, then the leading digits count and the rest is ignored; a word without digits reads
// 0. Values beyond the signed 32-bit range are held at its ends.
int32_t readNumber(std::string_view word);
