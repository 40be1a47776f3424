#include "recording/session_placement.h"

#include <cstring>

#include "device/mmc_replies.h"
#include "device/texts.h"

namespace recording {
namespace {

constexpr uint32_t kSystemAreaBlocks = 16;
// An answer beyond this block is no address: the session starts at 0.
constexpr uint32_t kBogusSessionStart = 0xFF000000u;
// Blocks 0-31 of an overwritable disc are the header's transfer, which
// shows a reader at block 0 the newest session (one 64 KiB write).
constexpr uint32_t kHeaderAreaBlocks = 32;
constexpr uint8_t kIncompleteTrack = 0xFF;  // READ TRACK INFORMATION: the invisible track
constexpr size_t kPathTableLocation = 140;  // type L path table of a primary descriptor
constexpr uint8_t kPrimaryDescriptor = 1;
constexpr uint8_t kSetTerminator = 255;

bool IsVolumeDescriptor(const uint8_t* block) { return std::memcmp(block + 1, "CD001", 5) == 0; }

// While the volume at block 16 is still the first session itself (laid
// out from block 0: its path table lies in the header's blocks), the new
// header would take its descriptors: they are kept for the new session's
// system area. Its path tables and folders lie after block 18, which the
// header leaves as they are.
std::vector<uint8_t> DescriptorsOfASessionAtBlockZero(TBurner& burner) {
  std::vector<uint8_t> kept;
  uint8_t block[2048];
  if (!burner.Read10(kSystemAreaBlocks, 1, block, sizeof block) || !IsVolumeDescriptor(block) ||
      block[0] != kPrimaryDescriptor || mmc::Le32(block + kPathTableLocation) >= kHeaderAreaBlocks)
    return kept;
  for (uint32_t lba = kSystemAreaBlocks; lba < 2 * kSystemAreaBlocks; ++lba) {
    if (!burner.Read10(lba, 1, block, sizeof block) || !IsVolumeDescriptor(block)) break;
    kept.insert(kept.end(), block, block + sizeof block);
    if (block[0] == kSetTerminator) break;
  }
  return kept;
}

// A new session of an overwritable disc follows the existing volume (the
// first one starts at block 0).
void FollowTheExistingVolume(TBurner& burner, TSessionPlacement& placement) {
  // The set at block 16 is the newest session's; descriptors of an
  // earlier, longer set may still follow its terminator.
  placement.Start = burner.FindISOVolumeSize();
  if (placement.Start != 0) placement.KeptDescriptors = DescriptorsOfASessionAtBlockZero(burner);
}

// True when the drive answered.
bool AskSessionStart(TBurner& burner, TSessionPlacement& placement) {
  burner.WaitUnitReady(10000, 500);
  const uint8_t type = burner.GetDiscType();
  // The write parameters page is built as for a finalized disc.
  burner.SetWriteParameters(burner.TestWrite, burner.UnderrunProtection, CurrentDiscType, true);
  burner.WaitUnitReady(10000, 500);

  if (type == dtDVDRAM || type == dtDVDPlusRW) {
    FollowTheExistingVolume(burner, placement);
    return true;
  }
  burner.RefreshDiscInformation();
  if (type == dtDVDRWRestricted) {
    const bool ok = burner.ReadTrackInformation(1);
    if (ok && burner.TrackInfo().NextWritableAddress != 0) {
      placement.Start = burner.TrackInfo().NextWritableAddress;
    } else {
      // A restricted-overwrite disc is one overwritable track with no next
      // writable address: as on DVD+RW the new session follows the existing
      // volume, or it would be written over the earlier backup at block 0.
      FollowTheExistingVolume(burner, placement);
    }
    return ok;
  }
  // A sequential DVD-RW may hold several tracks in a session: the new one
  // starts at the incomplete track.
  const uint8_t track =
      type == dtDVDRWSequential ? kIncompleteTrack : static_cast<uint8_t>(burner.GetSessionsCount() + 1);
  const bool ok = burner.ReadTrackInformation(track);
  if (ok) placement.Start = burner.TrackInfo().NextWritableAddress;
  return ok;
}

}  // namespace

TSessionPlacement SessionPlacementOnDisc(TBurner& burner) {
  burner.DoDebug = false;
  CurrentDiscType = burner.GetDiscType();
  TSessionPlacement placement;
  if (!AskSessionStart(burner, placement))
    burner.DebugMsg(std::string(">>> ") + device_text::kErrorGettingNextWritableAddress, 0);
  if (static_cast<uint32_t>(placement.Start) > kBogusSessionStart) placement.Start = 0;
  return placement;
}

}  // namespace recording
