/*
 * Converts wall-clock times to a count of seconds and back, and reads and writes them as text and
 * as BCD bytes. Shifting a time and measuring a difference both go through that count, so the C
 * library does the carries across days, months and years. Both parsers end in the same range check
 * and return empty rather than a date that does not exist. No state is kept, and only localNow
 * looks at the system clock and time zone.
 */
#include "tools/agent_sim/sim_time.h"

#include <cstdio>
#include <ctime>

namespace agent_sim {

namespace {

// Calendar arithmetic goes through timegm/gmtime_r on the naive wall-clock fields, so a
// daylight-saving change never shifts the agent's time stamps.
int64_t toSeconds(const WallTime& time) {
  std::tm fields{};
  fields.tm_year = time.year - 1900;
  fields.tm_mon = time.month - 1;
  fields.tm_mday = time.day;
  fields.tm_hour = time.hour;
  fields.tm_min = time.minute;
  fields.tm_sec = time.second;
  return static_cast<int64_t>(::timegm(&fields));
}

WallTime fromSeconds(int64_t seconds, int hundredths) {
  const std::time_t value = static_cast<std::time_t>(seconds);
  std::tm fields{};
  ::gmtime_r(&value, &fields);
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
          fields.tm_min,         fields.tm_sec,     hundredths};
}

// Tens go into the high nibble and units into the low one, so 59 becomes 0x59. A hundreds digit
// would be dropped, so values must lie in 0 to 99.
uint8_t bcd(int value) { return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)); }

// Returns -1 when either nibble is above 9: 0x1A is refused, 0x59 gives 59.
int fromBcd(uint8_t byte) {
  const int high = byte >> 4;
  const int low = byte & 0x0F;
  return high > 9 || low > 9 ? -1 : high * 10 + low;
}

int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool valid(const WallTime& t) {
  // The month is tested before the day because daysIn indexes its table with month - 1; && stops
  // before an index outside 0 to 11 is used.
  return t.year >= 1900 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= daysIn(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59 && t.hundredths >= 0 &&
         t.hundredths <= 99;
}

}  // namespace

WallTime localNow() {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm fields{};
  ::localtime_r(&now.tv_sec, &fields);
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
          fields.tm_min,         fields.tm_sec,     static_cast<int>(now.tv_nsec / 10000000)};
}

WallTime addHundredths(const WallTime& time, int64_t hundredths) {
  int64_t total = toSeconds(time) * 100 + time.hundredths + hundredths;
  int64_t seconds = total / 100;
  int64_t rest = total % 100;
  // Division truncates towards zero, so a negative total leaves a negative rest: -250 gives -2 and
  // -50, which becomes second -3 with 50 hundredths.
  if (rest < 0) {
    rest += 100;
    seconds -= 1;
  }
  return fromSeconds(seconds, static_cast<int>(rest));
}

int64_t hundredthsBetween(const WallTime& from, const WallTime& to) {
  return (toSeconds(to) - toSeconds(from)) * 100 + (to.hundredths - from.hundredths);
}

std::optional<WallTime> parseWallTime(std::string_view text) {
  if (text.size() != 19) return std::nullopt;
  const std::string copy(text);
  WallTime time;
  char dateSeparator1 = 0, dateSeparator2 = 0, middle = 0, colon1 = 0, colon2 = 0;
  int consumed = 0;
  const int fields = std::sscanf(copy.c_str(), "%4d%c%2d%c%2d%c%2d%c%2d%c%2d%n", &time.year,
                                 &dateSeparator1, &time.month, &dateSeparator2, &time.day, &middle,
                                 &time.hour, &colon1, &time.minute, &colon2, &time.second,
                                 &consumed);
  // %n does not count as a field, so a full match gives 11; consumed stays 0 if scanning stops
  // early.
  if (fields != 11 || consumed != 19 || dateSeparator1 != '-' || dateSeparator2 != '-' ||
      (middle != 'T' && middle != ' ') || colon1 != ':' || colon2 != ':') {
    return std::nullopt;
  }
  // sscanf's %d also accepts signs and leading blanks, such as "+1" for a month, so each digit
  // position is checked by itself.
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  if (!valid(time)) return std::nullopt;
  return time;
}

std::array<uint8_t, 8> absoluteTimeBytes(const WallTime& time) {
  return {bcd(time.year / 100), bcd(time.year % 100), bcd(time.month),  bcd(time.day),
          bcd(time.hour),       bcd(time.minute),     bcd(time.second), bcd(time.hundredths)};
}

std::optional<WallTime> wallTimeFromBcd(const uint8_t* bytes) {
  int digits[8];
  for (int i = 0; i < 8; ++i) {
    digits[i] = fromBcd(bytes[i]);
    if (digits[i] < 0) return std::nullopt;
  }
  // Century and year are separate bytes: 0x20 and 0x24 give 20 * 100 + 24 = 2024.
  const WallTime time{digits[0] * 100 + digits[1], digits[2], digits[3], digits[4],
                      digits[5],                   digits[6], digits[7]};
  if (!valid(time)) return std::nullopt;
  return time;
}

std::string formatStamp(const WallTime& time) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d %02d/%02d/%04d", time.hour, time.minute,
                time.second, time.hundredths, time.month, time.day, time.year);
  return text;
}

}  // namespace agent_sim
