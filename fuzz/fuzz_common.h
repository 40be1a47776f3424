#pragma once
// Helpers shared by the fuzz targets.
#include <cstdio>
#include <cstdlib>

#include "device/scsi_device.h"

// A property of the code under test that does not hold: a finding.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// The device object with its address switch reachable.
class FuzzDevice : public TSCSIDevice {
 public:
  using TSCSIDevice::Deselect;
  using TSCSIDevice::SelectAddress;
};

// The readers of drive replies that fuzz_drive_replies exercises, a bit of
// `select` each: 01 capabilities and speeds, 02 disc type and status, 04
// used and free blocks, 08 the disc description, 10 buffer and format
// capacities, capacity, sense, ISO volume size, 20 write parameters and the
// write-type probe, 40 TOC formats 0, 1, 4, configuration, track
// information. The seed maker records the recorder's real answers to the
// same calls, so a seed is read in the order it was written.
inline void AskReplyReaders(FuzzDevice& device, uint8_t select, uint8_t discType, bool testWrite, bool finalizeDisc,
                            bool underrunProtection) {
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
  if (select & 0x08) {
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
    const device::VolumeSearch volume = device.FindISOVolumeSize();
    // The search always answers, and only a found volume has a size.
    FUZZ_CHECK(volume.answer != device::VolumeAnswer::NotSearched);
    FUZZ_CHECK(volume.Found() || volume.VolumeBlocks() == 0);
  }
  if (select & 0x20) {
    device.TestWrite = testWrite;
    device.SetWriteParameters(testWrite, underrunProtection, discType, finalizeDisc);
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
}
