#pragma once
// The device layer's own waits: the time limits of the commands and the
// pauses while a drive gets ready. They are the drives' figures; tests
// divide them, so that what takes a drive minutes runs in moments with the
// order of things unchanged. Changed only while no command is under way.
namespace device {

struct DeviceTiming {
  unsigned divisor = 1;          // every limit and pause divided by this
  unsigned limitFloorMs = 100;   // a divided command limit is never shorter
};

DeviceTiming& Timing();

// How long a command with this time limit is waited for.
unsigned CommandLimitMs(int limitMs);
// A pause of the device layer (between readiness polls).
void Pause(unsigned ms);

}  // namespace device
