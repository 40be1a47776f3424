#pragma once
// The drive's readiness pauses (5 s between polls) divided by ten for as
// long as the object lives, so a test whose NOT READY answers meet them
// does not wait minutes. No command time limit gets shorter: closing a
// DVD-R at the recorder's pace takes longer than a tenth of its limit.
#include "device/device_timing.h"

namespace script {

class ShortReadinessPauses {
 public:
  ShortReadinessPauses() : saved_(device::Timing()) {
    device::Timing().divisor = 10;
    device::Timing().limitFloorMs = 180000;
  }
  ~ShortReadinessPauses() { device::Timing() = saved_; }
  ShortReadinessPauses(const ShortReadinessPauses&) = delete;
  ShortReadinessPauses& operator=(const ShortReadinessPauses&) = delete;

 private:
  device::DeviceTiming saved_;
};

}  // namespace script
