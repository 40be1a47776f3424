/*
 * Answers where a session lies by probing the disc afresh on each call. Look asks the drive for
 * its session count, or on overwritable media walks the volume chain through DriveBlocks;
 * SessionsOnDisc and FindSession both start from that one probe, so their numbering agrees.
 */
#include "recording/disc_sessions.h"

#include <algorithm>
#include <memory>

#include "device/read_command.h"
#include "image/burner.h"

namespace recording {
namespace {

constexpr uint16_t kReadBlocks = 32;

struct Probe {
  SessionFind state = SessionFind::NoDisc;
  bool overwritable = false;
  int32_t count = 0;
  image::VolumeChain chain;
  std::string failedRead;
};

Probe Look(TBurner& burner) {
  Probe p;
  if (!burner.TestUnitReady(5000)) return p;
  const uint16_t type = burner.GetDiscType();
  if (type == dtUnknown) return p;
  p.state = SessionFind::Found;
  p.overwritable = IsOverwritableDisc(type);
  if (!p.overwritable) {
    p.count = burner.GetSessionsCount();
    return p;
  }
  p.chain = image::OverwritableVolumes(DriveBlocks(burner, &p.failedRead));
  // The volumes found before the failed read stay counted, but SessionsOnDisc then answers 0 and
  // FindSession returns no volume.
  if (p.chain.readFailed) p.state = SessionFind::ReadFailed;
  p.count = int32_t(p.chain.volumes.size());
  return p;
}

}  // namespace

image::BlockSource DriveBlocks(TBurner& burner, std::string* failed) {
  // The burner and the string are held by reference and pointer, so both must outlive the returned
  // source.
  return [&burner, failed](int64_t lba, uint32_t blocks, uint8_t* out) {
    while (blocks > 0) {
      // 70 blocks go out as 32, 32 and 6.
      const uint16_t n = uint16_t(std::min<uint32_t>(blocks, kReadBlocks));
      const device::CommandOutcome o = device::ReadBlocks(burner, uint32_t(lba), n, out, uint32_t(n) * uint32_t(kBlockSize));
      if (!o.Good()) {
        if (failed) *failed = o.errorText;
        return false;
      }
      lba += n;
      blocks -= n;
      out += size_t(n) * kBlockSize;
    }
    return true;
  };
}

int32_t SessionsOnDisc(TBurner& burner) {
  const Probe p = Look(burner);
  return p.state == SessionFind::Found ? p.count : 0;
}

SessionFind FindSession(TBurner& burner, int32_t session, SessionOnDisc& found) {
  Probe p = Look(burner);
  // Set before any early return: ReadNewestSession reads it after NoSuchSession too.
  found.overwritable = p.overwritable;
  if (p.state == SessionFind::ReadFailed) {
    found.failedRead = p.failedRead;
    found.failedBlock = p.chain.failedBlock;
  }
  if (p.state != SessionFind::Found) return p.state;
  const int32_t n = session == 0 ? p.count : session;
  // With 3 sessions, 0 becomes 3, while 4 and -1 are refused.
  if (p.count == 0 || n < 1 || n > p.count) return SessionFind::NoSuchSession;
  found.number = n;
  if (p.overwritable) {
    found.volume = p.chain.volumes[size_t(n - 1)];
    return SessionFind::Found;
  }
  uint32_t trackStart = 0, trackSize = 0;
  if (!device::ReadSessionTrack(burner, uint16_t(n), trackStart, trackSize).Good()) return SessionFind::NoSuchSession;
  found.volume.start = trackStart;
  // Exclusive end: start 1000 and size 500 give 1500.
  found.volume.end = trackSize ? int64_t(trackStart) + trackSize : 0;
  found.volume.descriptors = int64_t(trackStart) + 16;
  return SessionFind::Found;
}

}  // namespace recording
