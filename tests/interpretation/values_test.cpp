// Number decoding, word and bit reading, and the text forms of values and times.
#include "src/interpretation/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "src/codec/mder.h"

namespace {

// Outputs are pre-filled with these, so a case can see whether a decoder touched them.
constexpr double kUntouchedValue = -12345.25;
// Larger than any precision in the tables, the highest being 128, so it cannot be mistaken for a
// decoded one.
constexpr uint16_t kUntouchedPrecision = 777;

// One table row for both number formats: a 16-bit SFLOAT sits in the low half of `word`. For
// special values the last two members are not compared.
struct NumberCase {
  uint32_t word;
  SpecialValue expected;
  double value;        // for SV_NUMBER
  uint16_t precision;  // for SV_NUMBER
};

// `decode` is any callable taking the word and two output references. Only a number may write to
// the outputs; for a special value both must keep what they were filled with.
template <typename Decoder>
void expectDecodes(const NumberCase& c, Decoder decode) {
  SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << c.word);
  double value = kUntouchedValue;
  uint16_t precision = kUntouchedPrecision;
  EXPECT_EQ(decode(c.word, value, precision), c.expected);
  if (c.expected == SV_NUMBER) {
    // Scaling by a power of ten may round, so this comparison allows a few units in the last
    // place. The untouched value below is compared exactly.
    EXPECT_DOUBLE_EQ(value, c.value);
    EXPECT_EQ(precision, c.precision);
  } else {
    EXPECT_EQ(value, kUntouchedValue);
    EXPECT_EQ(precision, kUntouchedPrecision);
  }
}

TEST(DecodeSfloat, SpecialValuesAndNumbers) {
  // The top 4 bits are a signed exponent and the low 12 a signed mantissa: 0xF2D5 is -1 and 0x2D5
  // = 725, giving 725 × 10^-1 = 72.5. Precision is the exponent without its sign. The special
  // patterns count only with exponent 0, so 0x17FF is the number 2047 × 10.
  const NumberCase cases[] = {
      {0x07FF, SV_NAN, 0, 0},
      {0x0800, SV_NRES, 0, 0},
      {0x07FE, SV_POSITIVE_INFINITY, 0, 0},
      {0x0802, SV_NEGATIVE_INFINITY, 0, 0},
      {0x0801, SV_RESERVED, 0, 0},
      {0xF2D5, SV_NUMBER, 72.5, 1},    // exponent -1, mantissa 725
      {0x0000, SV_NUMBER, 0.0, 0},
      {0x2001, SV_NUMBER, 100.0, 2},   // positive exponent still counts as precision
      {0x8001, SV_NUMBER, 1e-8, 8},    // lowest exponent
      {0xFFFF, SV_NUMBER, -0.1, 1},    // exponent -1, mantissa -1
      {0x0FFF, SV_NUMBER, -1.0, 0},    // exponent 0, mantissa -1
      {0x07FD, SV_NUMBER, 2045.0, 0},  // next to the special patterns
      {0x0803, SV_NUMBER, -2045.0, 0},
      {0x17FF, SV_NUMBER, 20470.0, 1},  // NaN mantissa with another exponent is a number
      {0x7FFF, SV_NUMBER, -1e7, 7},     // highest exponent
  };
  for (const NumberCase& c : cases) {
    expectDecodes(c, [](uint32_t w, double& v, uint16_t& p) {
      // `decodeSfloat` is given 16 bits; every word in this table fits, so the cast loses nothing.
      return decodeSfloat(static_cast<uint16_t>(w), v, p);
    });
  }
}

TEST(DecodeFloat, SpecialValuesAndNumbers) {
  // Here the exponent has 8 bits and the mantissa 24, both signed. 0xFF800000 is exponent -1 with
  // mantissa -8388608, giving -838860.8. As with SFLOAT, a special mantissa under a nonzero
  // exponent is an ordinary number.
  const NumberCase cases[] = {
      {0x007FFFFF, SV_NAN, 0, 0},
      {0x00800000, SV_NRES, 0, 0},
      {0x007FFFFE, SV_POSITIVE_INFINITY, 0, 0},
      {0x00800002, SV_NEGATIVE_INFINITY, 0, 0},
      {0x00800001, SV_RESERVED, 0, 0},
      {0xFE00A0E6, SV_NUMBER, 411.90, 2},  // exponent -2, mantissa 41190
      {0x00FFFFFF, SV_NUMBER, -1.0, 0},
      {0x007FFFFD, SV_NUMBER, 8388605.0, 0},
      {0x00000000, SV_NUMBER, 0.0, 0},
      {0x80000001, SV_NUMBER, 1e-128, 128},  // lowest exponent
      {0x7F000001, SV_NUMBER, 1e127, 127},   // highest exponent
      {0xFF800000, SV_NUMBER, -838860.8, 1},  // most negative mantissa
      {0x017FFFFF, SV_NUMBER, 83886070.0, 1},  // NaN mantissa with another exponent
  };
  for (const NumberCase& c : cases) expectDecodes(c, decodeFloat);
}

struct ReadCase {
  std::vector<uint8_t> bytes;
  uint32_t word;
};

TEST(ReadUnsigned32, ReadsBigEndianAndSkipsTheSignByte) {
  // With five bytes the first is dropped and the other four form the word. Two bytes give 0x0102,
  // without being shifted up to fill 32 bits, and an empty value gives 0.
  const ReadCase cases[] = {
      {{0xFE, 0x00, 0xA0, 0xE6}, 0xFE00A0E6},
      {{0x00, 0xFE, 0x00, 0xA0, 0xE6}, 0xFE00A0E6},  // zero put before a top-bit word
      {{0x00, 0x00, 0x00, 0x05}, 5},
      {{0x01, 0x02}, 0x0102},  // shorter values read only their own bytes
      {{}, 0},
  };
  for (const ReadCase& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    // An empty value is passed as a null pointer with size 0, so the reader has to go by the size
    // before it touches the bytes.
    IntegerValue value{bytes.empty() ? nullptr : bytes.data(), static_cast<int32_t>(bytes.size())};
    EXPECT_EQ(readUnsigned32(value), c.word) << "size " << bytes.size();
  }
}

TEST(ReadUnsigned32, FiveByteFloatDecodes) {
  uint8_t bytes[] = {0x00, 0xFE, 0x00, 0xA0, 0xE6};
  double value = 0;
  uint16_t precision = 0;
  // The whole path of a FLOAT that arrived with a leading zero byte: drop it, read 0xFE00A0E6,
  // then scale 41190 by 10^-2.
  ASSERT_EQ(decodeFloat(readUnsigned32(IntegerValue{bytes, 5}), value, precision), SV_NUMBER);
  EXPECT_DOUBLE_EQ(value, 411.9);
  EXPECT_EQ(precision, 2);
}

// The newline comes first and none follows, so the comparison has to include it at the front only.
constexpr const char* kTooSmall = "\nBIT_STRING_t argument is too small!";

TEST(BitStringValue, ReadsLeadingBytesBigEndian) {
  uint8_t bytes[] = {0x80, 0x01, 0x56, 0x78, 0x9A};
  uint16_t word16 = 0;
  uint32_t word32 = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(bitString16Value(BitStringValue{bytes, 2, 0}, word16), 0);
  // Five bytes are more than a 32-bit read needs; the last one, 0x9A, is ignored instead of being
  // an error.
  EXPECT_EQ(bitString32Value(BitStringValue{bytes, 5, 0}, word32), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(word16, 0x8001);
  EXPECT_EQ(word32, 0x80015678u);
}

TEST(BitStringValue, TooShortReportsAndLeavesResult) {
  uint8_t bytes[] = {0xAB, 0xCD, 0xEF};
  struct Case {
    int32_t size;
    bool wide;
  };
  // One byte short of each width, and empty. The empty cases also pass a null pointer, which must
  // give the same message and -1.
  const Case cases[] = {{1, false}, {0, false}, {3, true}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.wide ? "BITS-32" : "BITS-16") << " of " << c.size);
    BitStringValue value{c.size == 0 ? nullptr : bytes, c.size, 0};
    // Marker values: a short bit string must not leave a partly built word behind.
    uint16_t word16 = 0x1111;
    uint32_t word32 = 0x22222222;
    testing::internal::CaptureStderr();
    int32_t rc = c.wide ? bitString32Value(value, word32) : bitString16Value(value, word16);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kTooSmall);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(word16, 0x1111);
    EXPECT_EQ(word32, 0x22222222u);
  }
}

struct BitCase {
  std::vector<uint8_t> bytes;
  int32_t bit;
  int32_t expected;
};

TEST(TestBit, NumbersBitsFromTheTopOfTheFirstByte) {
  // Bit 0 is the highest bit of the first byte and bit 8 the highest of the second, so {0x00,
  // 0x01} has bit 15 set. A negative number, one past the value's bytes or one above 31 reads as
  // 0.
  const BitCase cases[] = {
      {{0x80, 0x00}, 0, 1},
      {{0x80, 0x00}, 15, 0},
      {{0x80, 0x00}, 32, 0},
      {{0x00, 0x01}, 15, 1},
      {{0x40}, 1, 1},
      {{0x40}, 0, 0},
      {{0x00, 0x80}, 8, 1},
      {{0xFF}, 8, 0},  // beyond the bytes of the value
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 31, 1},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 32, 0},  // above 31 even when the byte exists
      {{0xFF}, -1, 0},
      {{}, 0, 0},
  };
  for (const BitCase& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    BitStringValue value{bytes.empty() ? nullptr : bytes.data(), static_cast<int32_t>(bytes.size()),
                         0};
    EXPECT_EQ(testBit(value, c.bit), c.expected) << "bit " << c.bit << " of " << bytes.size();
  }
}

TEST(SpecialValueText, TextsOfEveryValue) {
  const std::pair<int32_t, const char*> cases[] = {
      {SV_NUMBER, "should not be displayed"},
      {SV_NAN, "Value is not a number"},
      {SV_NRES, "Over or underflow"},
      {SV_POSITIVE_INFINITY, "Value is +infinity"},
      {SV_NEGATIVE_INFINITY, "Value is -infinity"},
      {SV_RESERVED, "Value is Reserved"},
      {7, "Should not be Here"},
      {-1, "Should not be Here"},
  };
  // Compares the characters, as the function returns a C string. 7 and -1 lie outside the known
  // values and share one fallback text.
  for (const auto& [special, text] : cases) EXPECT_STREQ(specialValueText(special), text);
}

TEST(FormatNumbers, FixedIsWhatPrintfWrites) {
  // Picked for rounding and sign: 0.125 is an exact tie at two decimals, 2.675 has no exact binary
  // form, and -0.0 has to keep its minus.
  std::vector<double> values = {0.0, -0.0, 0.005, 0.015, 0.125, 2.675, -2.5, 1e-7, 62.400001525878906,
                                 120.0, 1e15, -1e300, 1e300, 4294967295.0, 0.1 + 0.2};
  // The seed is fixed, so each run tests the same values, and it must not be zero, because
  // xorshift never leaves zero.
  uint64_t state = 88172645463325252ull;  // xorshift: many finite doubles of every magnitude
  for (int i = 0; i < 2000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double value;
    // Takes the 64 random bits as a double. Some patterns are NaN or infinity, which the next line
    // leaves out.
    std::memcpy(&value, &state, sizeof value);
    if (std::isfinite(value)) values.push_back(value);
    // Random bit patterns are mostly huge or tiny, so this adds everyday values from -1000.000 to
    // 1000.000 in steps of 0.001.
    values.push_back(static_cast<double>(static_cast<int64_t>(state % 2000001) - 1000000) / 1000.0);
  }
  const struct {
    int decimals;
    size_t width;
  } forms[] = {{2, 5}, {3, 3}, {6, 0}};
  for (const auto& form : forms) {
    for (const double value : values) {
      // Room for the longest case: a double near 1e308 has 309 digits before the point, plus sign,
      // point, six decimals and the end byte.
      char expected[400];
      std::snprintf(expected, sizeof expected, "%*.*f", static_cast<int>(form.width), form.decimals, value);
      // ASSERT stops at the first mismatch, which keeps thousands of values from flooding the
      // output.
      ASSERT_EQ(formatFixed(value, form.decimals, form.width), expected) << form.decimals << " decimals";
    }
  }
}

TEST(FormatNumbers, ValueAndInteger) {
  // Two decimals, padded with blanks to at least five characters; longer results are not cut.
  EXPECT_EQ(formatValue(5), " 5.00");
  EXPECT_EQ(formatValue(72.5), "72.50");
  EXPECT_EQ(formatValue(-1), "-1.00");
  EXPECT_EQ(formatValue(411.9), "411.90");
  EXPECT_EQ(formatValue(1e-128), " 0.00");
  const std::string huge = formatValue(1e300);  // longer than any fixed first guess
  // 301 digits for 1e300 and three characters for ".00".
  EXPECT_EQ(huge.size(), 304u);
  EXPECT_EQ(huge.substr(0, 4), "1000");
  EXPECT_EQ(huge.substr(huge.size() - 3), ".00");

  EXPECT_EQ(formatInteger(0), "0");
  // Written as a subtraction because 2147483648 does not fit in an int before the minus is
  // applied.
  EXPECT_EQ(formatInteger(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(formatInteger(2147483647), "2147483647");
}

TEST(FormatAbsoluteTime, WritesBcdBytesAsHex) {
  // Members run from century down to fractions, each holding a BCD byte, so printing in hex gives
  // the decimal digits back: 0x20 and 0x10 become 2010.
  AbsoluteTimeFields time{0x20, 0x10, 0x03, 0x21, 0x14, 0x05, 0x09, 0x00};
  EXPECT_EQ(formatAbsoluteTime(time), "14:05:09.00 03/21/2010");
  time.minute = 0x3A;  // not BCD: shown as it is
  time.year = 0xBC;
  EXPECT_EQ(formatAbsoluteTime(time), "14:3a:09.00 03/21/20bc");
}

TEST(FormatAbsoluteTime, EveryByteOfEveryFieldIsWrittenAsPrintfWritesIt) {
  for (int field = 0; field < 8; ++field) {
    // Two hex digits are a minimum width, not a limit: 0x100 is written as 100 and -1 as ffffffff.
    for (int32_t value : {0x00, 0x09, 0x0A, 0x10, 0x7F, 0x80, 0xA5, 0xFF, 0x100, 0x1234, -1}) {
      AbsoluteTimeFields time{0x20, 0x10, 0x03, 0x21, 0x14, 0x05, 0x09, 0x00};
      // Lets the loop pick a member by index; the record is rebuilt for each value, so just one
      // field differs from the valid time.
      int32_t* fields[] = {&time.century, &time.year,   &time.month,  &time.day,
                           &time.hour,    &time.minute, &time.second, &time.sec_fractions};
      *fields[field] = value;
      char expected[96];
      std::snprintf(expected, sizeof expected, "%02x:%02x:%02x.%02x %02x/%02x/%02x%02x",
                    static_cast<unsigned>(time.hour), static_cast<unsigned>(time.minute),
                    static_cast<unsigned>(time.second), static_cast<unsigned>(time.sec_fractions),
                    static_cast<unsigned>(time.month), static_cast<unsigned>(time.day),
                    static_cast<unsigned>(time.century), static_cast<unsigned>(time.year));
      EXPECT_EQ(formatAbsoluteTime(time), expected) << "field " << field << " value " << value;
    }
  }
}

// A record laid out differently from AbsoluteTimeFields: the members are taken by name.
struct OtherTime {
  // The order is the reverse of `AbsoluteTimeFields`, so code that went by position would put the
  // fractions where the century belongs.
  int32_t sec_fractions, second, minute, hour, day, month, year, century;
};

TEST(FormatAbsoluteTime, AcceptsAnyRecordWithTheMemberNames) {
  OtherTime time{0x99, 0x59, 0x30, 0x23, 0x31, 0x12, 0x99, 0x19};
  EXPECT_EQ(formatAbsoluteTime(time), "23:30:59.99 12/31/1999");
}

TEST(FormatCurrentTime, MatchesCtimeOfNow) {
  // The clock may tick while the text is made, so the time is taken on both sides and a match with
  // any second in between is accepted.
  std::time_t before = std::time(nullptr);
  const std::string text = formatCurrentTime();
  std::time_t after = std::time(nullptr);
  // The 24 characters of a ctime text and its closing newline.
  ASSERT_EQ(text.size(), 25u);
  bool matched = false;
  for (std::time_t t = before; t <= after && !matched; ++t) {
    char reference[32];
    ASSERT_NE(ctime_r(&t, reference), nullptr);
    matched = text == reference;
  }
  EXPECT_TRUE(matched) << text;
}

}  // namespace
