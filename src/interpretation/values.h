// Numbers, bit strings and times as agents send them: decoding of the FLOAT-Type and
// SFLOAT-Type decimal formats, reading of words out of decoded BIT STRING values, and the
// text forms under which values are logged and stored.
//
// Every operation is pure and keeps no state, so any thread may call it. The only side
// effects are the clock read of formatCurrentTime and the message of the bit-string readers.
#pragma once

#include <cstdint>
#include <string>

#include "src/codec/descriptor.h"

// Classification returned by both number decoders.
enum SpecialValue : int32_t {
  SV_NUMBER = 0,             // an ordinary number
  SV_NAN = 1,                // not a number
  SV_NRES = 2,               // not at this resolution
  SV_POSITIVE_INFINITY = 3,
  SV_NEGATIVE_INFINITY = 4,
  SV_RESERVED = 5,           // reserved for future use
};

// Decodes a 16-bit SFLOAT-Type word (4-bit exponent, 12-bit mantissa, both two's
// complement). For SV_NUMBER writes mantissa * 10^exponent and the precision |exponent|;
// for a special value leaves both outputs untouched.
SpecialValue decodeSfloat(uint16_t word, double& value, uint16_t& precision);

// The same for a 32-bit FLOAT-Type word (8-bit exponent, 24-bit mantissa).
SpecialValue decodeFloat(uint32_t word, double& value, uint16_t& precision);

// The first two (four) bytes of a decoded BITS-16 (BITS-32) value, big-endian, so bit 0
// of the bit string is the result's top bit. Returns 0; when the value holds fewer bytes
// prints a message on standard error, leaves result untouched and returns -1.
int32_t bitString16Value(const BitStringValue& value, uint16_t& result);
int32_t bitString32Value(const BitStringValue& value, uint32_t& result);

// Text of a SpecialValue ("Value is not a number", ...); "Should not be Here" for a value
// outside 0..5. The text is static and never null.
const char* specialValueText(int32_t specialValue);

// The number as "%5.2f" (" 5.00", "72.50").
std::string formatValue(double value);

// The number as printf's "%<width>.<decimals>f" writes it, without printf's cost (this runs
// for every stored value).
std::string formatFixed(double value, int decimals, size_t width = 0);

// The number as "%lld".
std::string formatInteger(int32_t value);

// Absolute time as received: each member holds one byte of two BCD digits.
struct AbsoluteTimeFields {
  int32_t century;
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t sec_fractions;
};

// "hh:mm:ss.ff MM/DD/CCYY": every byte as two lower-case hex digits, which shows the BCD
// digits it holds ("14:05:09.00 03/21/2010"); bytes that are not BCD show as they are.
std::string formatAbsoluteTime(const AbsoluteTimeFields& time);

// Accepts any record with the eight members above (such as the decoded AbsoluteTime value).
template <typename Time>
  requires requires(const Time& t) {
    t.century; t.year; t.month; t.day; t.hour; t.minute; t.second; t.sec_fractions;
  }
std::string formatAbsoluteTime(const Time& time) {
  return formatAbsoluteTime(AbsoluteTimeFields{
      static_cast<int32_t>(time.century), static_cast<int32_t>(time.year),
      static_cast<int32_t>(time.month), static_cast<int32_t>(time.day),
      static_cast<int32_t>(time.hour), static_cast<int32_t>(time.minute),
      static_cast<int32_t>(time.second), static_cast<int32_t>(time.sec_fractions)});
}

// The current local time in the C library's ctime form: "Wed Jun 30 21:49:08 1993\n".
// Empty if the clock cannot be converted.
std::string formatCurrentTime();
