// The readers of drive replies on the device object: capabilities page 2Ah
// and its speeds, write parameters page 05h, disc and track information,
// READ TOC formats 0, 1 and 4, GET CONFIGURATION and its feature
// descriptors, READ BUFFER CAPACITY, READ FORMAT CAPACITIES, READ
// CAPACITY, REQUEST SENSE, the ISO volume size. The first byte chooses the
// queries (a bit each), the rest are the drive's answers.
#include <cstring>

#include "fuzz/fuzz_aspi.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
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

  if (select & 0x01) {
    if (device.ReadCapabilities()) {
      (void)device.GetMaxWriteSpeed();
      (void)device.GetMaxReadSpeed();
      (void)device.GetCurrentWriteSpeed();
    }
  }
  if (select & 0x02) {
    const uint8_t t = device.GetDiscType();
    FUZZ_CHECK(t < kDiscTypeCount);
    (void)device.GetDiscStatus();
    (void)device.GetSessionsCount();
    (void)device.IsDiscErasable();
  }
  if (select & 0x04) {
    (void)device.GetDiscUsedBlocks();
    (void)device.GetDiscFreeBlocks();
  }
  if ((select & 0x08) && !turFromBytes) {
    TDisc disc;
    device.GetDiscInfo(disc);
  }
  if (select & 0x10) {
    uint32_t a = 0, b = 0;
    device.ReadBufferCapacity(a, b);
    if (device.DeviceFreeBufferSize != 0 && b != 0xFFFFFFFFu) FUZZ_CHECK(device.DeviceFreeBufferSize == b);
    device.ReadFormatCapacities(a, b);
    device.ReadCapacity(a, b);
    alignas(8) uint8_t sense[40] = {};
    device.RequestSense(sense, sizeof sense);
    (void)device.FindISOVolumeSize();
  }
  if (select & 0x20) {
    device.TestWrite = select & 0x80;
    device.FinalizeDisc = data[1] & 0x80;
    device.SetWriteParameters(select & 0x80, data[1] & 0x40, discType);
    device.DetectWriteTypes();
  }
  if (select & 0x40) {
    alignas(8) uint8_t toc[256];
    device.ReadTOC(0, toc, 114, 0, false, 0);
    device.ReadTOC(1, toc, 4, 0, false, 0);
    device.ReadTOC(4, toc, 26, 0, true, 0);
    alignas(8) uint8_t config[256];
    device.GetConfiguration(2, 0x2A, config, 114);
    device.ReadTrackInformation(0xFF);
  }
  fuzzaspi::StopFeeding();
  fuzzaspi::SetOptions(fuzzaspi::Options{});
  return 0;
}
