// The readers of drive replies on the device object: capabilities page 2Ah
// and its speeds, write parameters page 05h, disc and track information,
// READ TOC formats 0, 1 and 4, GET CONFIGURATION and its feature
// descriptors, READ BUFFER CAPACITY, READ FORMAT CAPACITIES, READ
// CAPACITY, REQUEST SENSE, the ISO volume size. The first byte chooses the
// queries (a bit each), the rest are the drive's answers.
#include <cstring>

#include "device/device_timing.h"
#include "fuzz/fuzz_aspi.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The volume search waits for a drive that answers a read BECOMING
  // READY: the pauses are cut short, the order of commands stays.
  device::Timing().divisor = 1000;
  fuzzaspi::Install();
  fuzzaspi::SetOptions(fuzzaspi::Options{});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t select = data[0];
  const uint8_t discType = data[1] % kDiscTypeCount;
  // Byte 1 bit 4: TEST UNIT READY answers from the bytes too (then the disc
  // description, whose wait for a drive becoming ready takes seconds, is
  // left out); bit 5: the wait for a ready unit with a short time limit,
  // which reads REQUEST SENSE for a deferred error.
  const bool turFromBytes = data[1] & 0x10;
  fuzzaspi::Options options;
  options.testUnitReadyGood = !turFromBytes;
  fuzzaspi::SetOptions(options);
  FuzzDevice device;
  device.SelectAddress(0, 1, 0);
  fuzzaspi::Feed(data + 2, size - 2);

  if (data[1] & 0x20) {
    CurrentDiscType = discType;
    (void)device.WaitUnitReady(40, 2);
    CurrentDiscType = 0;
  }

  // The disc description waits seconds for a drive becoming ready when
  // TEST UNIT READY answers from the bytes: left out then.
  const uint8_t asked = turFromBytes ? uint8_t(select & ~0x08) : select;
  AskReplyReaders(device, asked, discType, select & 0x80, data[1] & 0x80, data[1] & 0x40);
  fuzzaspi::StopFeeding();
  fuzzaspi::SetOptions(fuzzaspi::Options{});
  return 0;
}
