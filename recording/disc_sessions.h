#pragma once
// The sessions of the disc in the drive as a script numbers them (from
// 1, 0 for the last): the drive's session table on write-once media and
// sequential DVD-RW; on overwritable media, which keeps none, the volumes
// laid out one after another (image/volume_chain.h). SessionsCount,
// SessionInfo, VerifyDisc and RestoreSession all count them this way.
// Main thread, between commands (nothing else may use the drive).
#include <cstdint>
#include <string>

#include "image/session_records.h"
#include "image/volume_chain.h"

class TBurner;

namespace recording {

enum class SessionFind { Found, NoDisc, NoSuchSession, ReadFailed };

struct SessionOnDisc {
  int32_t number = 0;         // from 1
  image::VolumeOnDisc volume;  // where its volume is read (end: the track's end, 0 when unknown)
  bool overwritable = false;
  std::string failedRead;     // ReadFailed: the drive's answer
  int64_t failedBlock = -1;
};

// The number of sessions; 0 with no disc or when the disc cannot be read.
int32_t SessionsOnDisc(TBurner& burner);
SessionFind FindSession(TBurner& burner, int32_t n, SessionOnDisc& found);

// The blocks of the disc through the drive, READ(10) in transfers of up
// to 32 blocks; `failed` (when given) receives the answer of a read that
// failed.
image::BlockSource DriveBlocks(TBurner& burner, std::string* failed = nullptr);

}  // namespace recording
