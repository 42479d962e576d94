// Decoding of agent numbers and bit strings, and the text forms of values and times.
#include "src/interpretation/values.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "src/common/result_codes.h"

namespace {

// Both decoders compute 10^exponent first and then multiply by the mantissa, so every
// caller gets the same rounding for the same word.
double scaled(int32_t mantissa, int32_t exponent) {
  return std::pow(10.0, exponent) * static_cast<double>(mantissa);
}

// Takes the magnitude of the exponent: -1 and 1 both give 1.
uint16_t precisionOf(int32_t exponent) {
  return static_cast<uint16_t>(exponent < 0 ? -exponent : exponent);
}

// One write, so the message never interleaves with another thread's output.
void reportTooSmall() {
  static constexpr char kMessage[] = "\nBIT_STRING_t argument is too small!";
  // The length leaves out the terminating null. The result is dropped, as a lost diagnostic must
  // not change the caller's outcome.
  ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  static_cast<void>(written);
}

bool holdsBytes(const BitStringValue& value, int32_t count) {
  // Longer strings pass too; the callers read only the leading `count` bytes.
  return value.buf != nullptr && value.size >= count;
}

// snprintf into a string, growing it once when the first guess is short.
template <typename... Args>
std::string formatted(const char* format, Args... args) {
  std::string text(32, '\0');
  // The size passed is one more than the string's length because std::string has room for the
  // terminator. snprintf returns the full length needed, even when it cut the text.
  int length = std::snprintf(text.data(), text.size() + 1, format, args...);
  if (length < 0) return {};
  // A 40-character result is cut to 32 at first, then the string grows to 40 and is formatted
  // again; exactly 32 characters already fit.
  if (static_cast<size_t>(length) > text.size()) {
    text.resize(static_cast<size_t>(length));
    std::snprintf(text.data(), text.size() + 1, format, args...);
  } else {
    text.resize(static_cast<size_t>(length));
  }
  return text;
}

}  // namespace

// The outputs are written only for SV_NUMBER, so callers must check the result first. Example:
// 0xF16D has exponent 0xF, which becomes -1, and mantissa 0x16D, which is 365, giving 36.5 with
// precision 1.
SpecialValue decodeSfloat(uint16_t word, double& value, uint16_t& precision) {
  // The whole word is compared, so these mantissas are special only with exponent 0: 0x17FF
  // decodes as 2047 times 10.
  switch (word) {
    case 0x07FF: return SV_NAN;
    case 0x0800: return SV_NRES;
    case 0x07FE: return SV_POSITIVE_INFINITY;
    case 0x0802: return SV_NEGATIVE_INFINITY;
    case 0x0801: return SV_RESERVED;
    default: break;
  }
  int32_t exponent = word >> 12;
  // Sign-extends four bits by hand: 0x8 to 0xF become -8 to -1. The mantissa gets the same
  // treatment for twelve bits.
  if (exponent >= 0x8) exponent -= 0x10;
  int32_t mantissa = word & 0x0FFF;
  if (mantissa >= 0x800) mantissa -= 0x1000;
  value = scaled(mantissa, exponent);
  precision = precisionOf(exponent);
  return SV_NUMBER;
}

// Same scheme with an 8-bit exponent and a 24-bit mantissa: 0xFF00016D gives exponent -1 and
// mantissa 365, so 36.5. The outputs again stay untouched for special values.
SpecialValue decodeFloat(uint32_t word, double& value, uint16_t& precision) {
  switch (word) {
    case 0x007FFFFF: return SV_NAN;
    case 0x00800000: return SV_NRES;
    case 0x007FFFFE: return SV_POSITIVE_INFINITY;
    case 0x00800002: return SV_NEGATIVE_INFINITY;
    case 0x00800001: return SV_RESERVED;
    default: break;
  }
  int32_t exponent = static_cast<int32_t>(word >> 24);
  if (exponent >= 0x80) exponent -= 0x100;
  int32_t mantissa = static_cast<int32_t>(word & 0x00FFFFFF);
  if (mantissa >= 0x800000) mantissa -= 0x1000000;
  value = scaled(mantissa, exponent);
  precision = precisionOf(exponent);
  return SV_NUMBER;
}

int32_t bitString16Value(const BitStringValue& value, uint16_t& result) {
  if (!holdsBytes(value, 2)) {
    reportTooSmall();
    return RESULT_FAILED;
  }
  // The first byte is the high one: 0x12, 0x34 gives 0x1234. On failure `result` is not written.
  result = static_cast<uint16_t>((value.buf[0] << 8) | value.buf[1]);
  return 0;
}

int32_t bitString32Value(const BitStringValue& value, uint32_t& result) {
  if (!holdsBytes(value, 4)) {
    reportTooSmall();
    return RESULT_FAILED;
  }
  // Each byte is widened before shifting; a plain byte promotes to signed int, where 0x80 shifted
  // by 24 does not fit.
  result = (uint32_t{value.buf[0]} << 24) | (uint32_t{value.buf[1]} << 16) |
           (uint32_t{value.buf[2]} << 8) | uint32_t{value.buf[3]};
  return 0;
}

const char* specialValueText(int32_t specialValue) {
  switch (specialValue) {
    case SV_NUMBER: return "should not be displayed";
    case SV_NAN: return "Value is not a number";
    case SV_NRES: return "Over or underflow";
    case SV_POSITIVE_INFINITY: return "Value is +infinity";
    case SV_NEGATIVE_INFINITY: return "Value is -infinity";
    case SV_RESERVED: return "Value is Reserved";
    default: return "Should not be Here";
  }
}

std::string formatFixed(double value, int decimals, size_t width) {
  char buffer[64];
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // Reached when the text exceeds the 64-byte buffer, such as 1e100 with two decimals; formatted
  // grows as needed.
  if (written.ec != std::errc()) return formatted("%*.*f", static_cast<int>(width), decimals, value);
  // to_chars writes no terminator, so the length comes from the end pointer.
  const size_t length = static_cast<size_t>(written.ptr - buffer);
  std::string text(width > length ? width - length : 0, ' ');
  text.append(buffer, length);
  return text;
}

std::string formatValue(double value) { return formatFixed(value, 2, 5); }

std::string formatInteger(int32_t value) { return std::to_string(value); }

std::string formatAbsoluteTime(const AbsoluteTimeFields& time) {
  // The order is that of the output and must match kAfter below.
  const int32_t fields[] = {time.hour,  time.minute, time.second,  time.sec_fractions,
                            time.month, time.day,    time.century, time.year};
  bool bytes = true;
  // The digit table is indexed by half-bytes, so one field outside 0 to 255 sends the whole time
  // to the printf form.
  for (const int32_t field : fields) bytes = bytes && field >= 0 && field <= 0xFF;
  if (bytes) {
    // Each field one byte, as received: two hex digits each, without printf (this runs for every
    // observation of a segment).
    static constexpr char kDigits[] = "0123456789abcdef";
    // A null character means no separator, so century and year run together: bytes 0x20 and 0x24
    // print as 2024.
    static constexpr char kAfter[] = {':', ':', '.', ' ', '/', '/', '\0', '\0'};
    std::string text;
    // Sixteen digits plus six separators.
    text.reserve(22);
    for (size_t i = 0; i < 8; ++i) {
      text += kDigits[fields[i] >> 4];
      text += kDigits[fields[i] & 0xF];
      if (kAfter[i] != '\0') text += kAfter[i];
    }
    return text;
  }
  // %x expects an unsigned argument. A field above 0xFF prints with more than two digits here.
  auto hex = [](int32_t field) { return static_cast<unsigned int>(field); };
  return formatted("%02x:%02x:%02x.%02x %02x/%02x/%02x%02x", hex(time.hour), hex(time.minute),
                   hex(time.second), hex(time.sec_fractions), hex(time.month), hex(time.day),
                   hex(time.century), hex(time.year));
}

std::string formatCurrentTime() {
  // The asctime layout with fixed English names, independent of the process locale;
  // localtime_r keeps it free of shared state.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The weekday and month index the name tables, so they are checked first; a failed conversion
  // gives an empty string.
  if (localtime_r(&now, &local) == nullptr || local.tm_wday < 0 || local.tm_wday > 6 ||
      local.tm_mon < 0 || local.tm_mon > 11) {
    return {};
  }
  // The day is padded to three places and the text ends in a newline, as in "Tue Mar  5 09:07:03
  // 2024". tm_year counts from 1900.
  return formatted("%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[local.tm_wday], kMonths[local.tm_mon],
                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                   local.tm_year + 1900);
}
