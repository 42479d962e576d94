// The agent's clock: wall-clock times with hundredths of a second, the absolute time stamps
// (BCD) made from them, and their text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace agent_sim {

struct WallTime {
  int year = 2000;  // four digits
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

// The local time now.
WallTime localNow();

// `time` moved on by `hundredths` (which may be negative), across days, months and years.
WallTime addHundredths(const WallTime& time, int64_t hundredths);

// Hundredths of a second from `from` to `to`.
int64_t hundredthsBetween(const WallTime& from, const WallTime& to);

// "YYYY-MM-DDTHH:MM:SS" or "YYYY-MM-DD HH:MM:SS"; empty when malformed or out of range.
std::optional<WallTime> parseWallTime(std::string_view text);

// The eight BCD bytes of an AbsoluteTime: century, year, month, day, hour, minute, second,
// sec-fractions.
std::array<uint8_t, 8> absoluteTimeBytes(const WallTime& time);

// An AbsoluteTime's eight BCD bytes back as a time; empty when a byte is not BCD.
std::optional<WallTime> wallTimeFromBcd(const uint8_t* bytes);

// "HH:MM:SS.ff MM/DD/YYYY", the form in which stored reports show time stamps.
std::string formatStamp(const WallTime& time);

}  // namespace agent_sim
