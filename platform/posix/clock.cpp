/*
 * Reads the local wall-clock time, the zone offset and a tick count from the system. The wall
 * clock can jump when it is set; the tick count cannot go back, so intervals are measured with it.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <chrono>
#include <ctime>

namespace platform {

LocalTime Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const time_t seconds = tv.tv_sec;
  tm parts{};
  localtime_r(&seconds, &parts);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                   parts.tm_sec, static_cast<int>(tv.tv_usec / 1000), parts.tm_wday};
}

int TimeZoneBiasMinutes() {
  const time_t now = time(nullptr);
  tm parts{};
  localtime_r(&now, &parts);
  // tm_gmtoff counts seconds east of UTC, so the sign is turned: UTC+3 gives 10800 and a bias of
  // -180.
  return static_cast<int>(-parts.tm_gmtoff / 60);
}

uint64_t TickCountMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace platform
