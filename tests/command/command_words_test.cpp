// Splitting command lines into words and reading numbers from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/command/command_words.h"

namespace {

// Reads words until next() returns an empty optional, and copies each into its own string.
std::vector<std::string> allWords(const std::string& line) {
  CommandWords words(line);
  std::vector<std::string> result;
  while (const auto word = words.next()) result.emplace_back(*word);
  return result;
}

TEST(CommandWords, BlankRunsSeparateAndOtherWhiteSpaceBelongsToTheWord) {
  // Just the blank separates words. The tab after 3 stays in its word, giving "3\t", and a newline
  // likewise makes "ls\n" a different word from "ls".
  EXPECT_EQ(allWords("  cat   -h 3\t 10  "), (std::vector<std::string>{"cat", "-h", "3\t", "10"}));
  EXPECT_EQ(allWords("ls\n"), (std::vector<std::string>{"ls\n"}));
  EXPECT_TRUE(allWords("").empty());
  EXPECT_TRUE(allWords("    ").empty());
}

TEST(CommandWords, RestIsTheTextAfterTheLastWordFromItsFirstNonBlank) {
  CommandWords words("at -t 1700000000    getmds  3 ");
  words.next();
  words.next();
  words.next();
  // The blanks before getmds are skipped but the trailing one is kept. rest() does not consume
  // anything, so next() still returns getmds afterwards.
  EXPECT_EQ(words.rest(), "getmds  3 ");
  EXPECT_EQ(words.next(), "getmds");
  CommandWords empty("at -t 5   ");
  empty.next();
  empty.next();
  empty.next();
  EXPECT_EQ(empty.rest(), "");
}

// Reading stops at the first character that is no digit, so "12abc" gives 12 and "0x10" gives 0.
// Text without leading digits gives 0, and values beyond 32 bits are held at the nearest limit.
TEST(CommandWords, NumbersAreReadLikeStrtolInBaseTenWithinThirtyTwoBits) {
  const struct {
    const char* word;
    int32_t value;
  } cases[] = {
      {"42", 42},         {"12abc", 12},   {"abc", 0},           {"", 0},
      {"-5", -5},         {"+7", 7},       {"\t3", 3},           {"0x10", 0},
      {"007", 7},         {"-", 0},        {"2147483647", 2147483647},
      {"2147483648", 2147483647},          {"99999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},    {"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(readNumber(c.word), c.value) << '"' << c.word << '"';
}

}  // namespace
