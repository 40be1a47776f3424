#pragma once
// The recorder inside a native test process: as the built-in library
// "WNASPI32.DLL" (found by platform::Library::Load) and as fake CD-ROM drive
// letters answering the pass-through control codes. One Recorder per
// folder is shared by both ways in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/vrec/recorder.h"

namespace vrec {

// Registers "WNASPI32.DLL" for the recorder in `dir`; replaces an earlier one.
std::shared_ptr<Recorder> InstallInProcess(const std::string& dir, std::string* error = nullptr);
void UninstallInProcess();
std::shared_ptr<Recorder> InProcessRecorder();

struct ScsiAddress {
  uint8_t port = 0, path = 0, target = 0, lun = 0;
};
// Makes `letter` a CD-ROM drive answering IOCTL_SCSI_PASS_THROUGH_DIRECT from
// the recorder in `dir`; IOCTL_SCSI_GET_ADDRESS answers `address`, or fails
// when there is none (a unit without a SCSI address).
std::shared_ptr<Recorder> InstallFakeDriveLetter(char letter, const std::string& dir,
                                                 std::optional<ScsiAddress> address,
                                                 std::string* error = nullptr);
void UninstallFakeDriveLetter(char letter);
// Both of the above, for every letter; the platform keeps no provider.
void UninstallAll();

// A pass-through request that never completes is failed after its
// TimeOutValue, but not later than this (tests keep it short).
void SetPassThroughHangLimitMs(unsigned ms);

}  // namespace vrec
