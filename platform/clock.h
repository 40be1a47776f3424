#pragma once
#include <cstdint>
#include <string>

namespace platform {

struct LocalTime {
  int year, month, day;           // month 1..12
  int hour, minute, second, millisecond;
  int weekday;                    // 0 = Sunday
};

LocalTime Now();
// "hh:nn:ss" with the regional time separator.
std::string TimeStamp();
// Minutes to add to local time to get UTC (Windows' Bias: UTC = local + bias),
// including the daylight part in effect now.
int TimeZoneBiasMinutes();
// Milliseconds from an arbitrary start, never going back.
uint64_t TickCountMs();

}  // namespace platform
