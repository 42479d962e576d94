// The hex reader of phd-decode: the three ways people paste APDUs, and the position it names
// when the text is not hex.
#include <gtest/gtest.h>

#include "support/hex.h"
#include "tools/phd_decode/hex_input.h"

namespace {

TEST(ParseHex, AcceptsTheDumpTheSpacedAndTheRunTogetherForms) {
  const std::vector<uint8_t> expected = fromHex("E7 00 00 0E 00 0C 34 56 01 03 00 06 00 00 00 00 00 00");
  const char* const forms[] = {
      "e7\t00\t00\t0e\t00\t0c\t34\t56\t01\t03\t00\t06\t00\t00\t00\t00\t00\t00\t",  // manager dump
      "E7 00 00 0E 00 0C 34 56 01 03 00 06 00 00 00 00 00 00",
      "E700000E000C345601030006000000000000",
      "  e700000E 000c3456\t0103 0006000000000000\r",  // mixed case and groups, CR line end
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    std::vector<uint8_t> bytes{0xAA};  // replaced, not appended to
    HexError error{};
    ASSERT_TRUE(parseHex(form, bytes, error)) << error.message;
    EXPECT_EQ(toHex(bytes), toHex(expected));
  }
}

TEST(ParseHex, BlankTextGivesNoBytes) {
  std::vector<uint8_t> bytes;
  HexError error{};
  EXPECT_TRUE(parseHex(" \t\r", bytes, error));
  EXPECT_TRUE(bytes.empty());
}

TEST(ParseHex, NamesTheFirstFaultAndItsCharacter) {
  struct Case {
    const char* text;
    size_t character;
    const char* message;
  };
  const Case cases[] = {
      {"E70", 1, "odd number of hex digits (3) in the group starting at character 1"},
      {"e7\t00\t0\t0e", 7, "odd number of hex digits (1) in the group starting at character 7"},
      {"E7 00 0G", 8, "bad hex digit 'G' at character 8"},
      {"0xE7", 2, "bad hex digit 'x' at character 2"},
      {"E7,00", 3, "bad hex digit ',' at character 3"},
      {"E7\x01" "00", 3, "bad hex digit 0x01 at character 3"},
      // The bad character comes before the group's end, so it is what gets reported.
      {"E7 0z0", 5, "bad hex digit 'z' at character 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> bytes;
    HexError error{};
    ASSERT_FALSE(parseHex(c.text, bytes, error));
    EXPECT_EQ(error.character, c.character);
    EXPECT_EQ(error.message, c.message);
  }
}

}  // namespace
