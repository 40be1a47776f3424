/*
 * Scales the device layer's command limits and pauses by one shared divisor, so both shrink
 * together.
 */
#include "device/device_timing.h"

#include "platform/threads.h"

namespace device {

DeviceTiming& Timing() {
  static DeviceTiming timing;
  return timing;
}

unsigned CommandLimitMs(int limitMs) {
  const DeviceTiming& t = Timing();
  const unsigned limit = limitMs > 0 ? unsigned(limitMs) : 0;
  if (t.divisor <= 1) return limit;
  const unsigned divided = limit / t.divisor;
  // With divisor 50 and floor 100, a limit of 3000 ms gives 60 and is raised to 100.
  return divided < t.limitFloorMs ? t.limitFloorMs : divided;
}

void Pause(unsigned ms) {
  const DeviceTiming& t = Timing();
  platform::SleepMs(t.divisor <= 1 ? ms : ms / t.divisor);
}

}  // namespace device
