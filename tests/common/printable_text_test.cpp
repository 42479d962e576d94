// Device bytes made safe for the console.
#include <gtest/gtest.h>

#include <string>

#include "src/common/printable_text.h"

namespace {

// Checks printableText against a table of exact results and then over each of the 256 byte values.
// Bytes 0x20 to 0x7E stay, a backslash included, and the others become a backslash, x and two
// lower-case hex digits, so 0x1B gives \x1b.
TEST(PrintableText, PrintableAsciiStaysAndEveryOtherByteBecomesAnEscape) {
  // The zero-byte case passes its length, 4, because a string built from the literal alone would
  // stop at the first zero.
  const struct {
    const char* what;
    std::string bytes;
    std::string printed;
  } cases[] = {
      {"empty", "", ""},
      {"plain text with space, backslash and tilde", "Acme \\ Scale~1", "Acme \\ Scale~1"},
      {"zero bytes", std::string("A\0B\0", 4), "A\\x00B\\x00"},
      {"a terminal escape sequence", "\x1B[2J\x1B]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"line breaks and tabs", "a\r\nb\t", "a\\x0d\\x0ab\\x09"},
      {"DEL and the bytes above it", "\x7F\x80\xFF", "\\x7f\\x80\\xff"},
      {"UTF-8 is not ASCII", "\xC2\xB0" "C", "\\xc2\\xb0C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printableText(c.bytes), c.printed);
  }
}

TEST(PrintableText, NoByteValueReachesTheConsoleUnlessItIsPrintableAscii) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  const std::string printed = printableText(every);
  for (const char c : printed) {
    // Where char is signed, bytes from 0x80 are negative and fail the first comparison.
    ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
  }
  // 95 printable bytes as they are, 161 others as four characters each.
  EXPECT_EQ(printed.size(), 95u + 161u * 4u);
}

}  // namespace
