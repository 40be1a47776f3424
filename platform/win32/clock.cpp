#include "platform/clock.h"

#include <windows.h>

namespace platform {

LocalTime Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek};
}

int TimeZoneBiasMinutes() {
  TIME_ZONE_INFORMATION tz;
  const DWORD which = GetTimeZoneInformation(&tz);
  long bias = tz.Bias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += tz.DaylightBias;
  else if (which == TIME_ZONE_ID_STANDARD) bias += tz.StandardBias;
  return static_cast<int>(bias);
}

// The performance counter: GetTickCount64 is missing on the oldest
// systems the product supports and GetTickCount wraps after 49 days.
uint64_t TickCountMs() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? f.QuadPart : 1;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const LONGLONG ticks = now.QuadPart;
  return static_cast<uint64_t>((ticks / frequency) * 1000 + (ticks % frequency) * 1000 / frequency);
}

}  // namespace platform
