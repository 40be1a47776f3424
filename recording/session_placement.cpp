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
// header leaves as they are. False (with the refusal) when a read fails:
// a block not read may be one of the descriptors that first session has.
bool DescriptorsOfASessionAtBlockZero(TBurner& burner, std::vector<uint8_t>& kept, std::string& refusal) {
  kept.clear();
  alignas(8) uint8_t block[2048];
  device::CommandOutcome read = burner.Read10(kSystemAreaBlocks, 1, block, sizeof block);
  if (!read) {
    refusal = device_text::DiscNotReadText(kSystemAreaBlocks, read.errorText);
    return false;
  }
  if (!IsVolumeDescriptor(block) || block[0] != kPrimaryDescriptor ||
      mmc::Le32(block + kPathTableLocation) >= kHeaderAreaBlocks)
    return true;
  for (uint32_t lba = kSystemAreaBlocks; lba < 2 * kSystemAreaBlocks; ++lba) {
    read = burner.Read10(lba, 1, block, sizeof block);
    if (!read) {
      kept.clear();
      refusal = device_text::DiscNotReadText(lba, read.errorText);
      return false;
    }
    if (!IsVolumeDescriptor(block)) break;
    kept.insert(kept.end(), block, block + sizeof block);
    if (block[0] == kSetTerminator) break;
  }
  return true;
}

// A new session of an overwritable disc follows the existing volume (the
// first one starts at block 0). The set at block 16 is the newest
// session's; descriptors of an earlier, longer set may still follow its
// terminator. False (with the refusal) when a read failed.
bool FollowTheExistingVolume(TBurner& burner, SessionPlace& place) {
  place.volume = burner.FindISOVolumeSize();
  if (place.volume.ReadFailed()) {
    place.refusal = DiscNotReadText(place.volume);
    return false;
  }
  place.placement.Start = place.volume.VolumeBlocks();
  if (place.placement.Start == 0) return true;
  return DescriptorsOfASessionAtBlockZero(burner, place.placement.KeptDescriptors, place.refusal);
}

// A restricted-overwrite disc is one overwritable track: the new session
// follows the existing volume, or it would be written over the earlier
// backup at block 0. A next writable address the drive gives besides (a
// disc whose last border is intermediate) is taken only when it is marked
// valid and lies at or after the end of that volume; any other address is
// a drive answer that cannot be trusted with the disc, and stops the burn.
void PlaceOnRestrictedOverwrite(TBurner& burner, SessionPlace& place, bool trackRead) {
  const mmc::TrackInformation track = burner.TrackInfo();
  if (!FollowTheExistingVolume(burner, place)) return;
  const uint32_t nwa = trackRead ? track.NextWritableAddress : 0;
  if (nwa == 0) return;
  if (!mmc::NextWritableValid(track)) {
    place.refusal = device_text::NextWritableNotValidText(nwa);
  } else if (int64_t(nwa) < place.placement.Start) {
    place.refusal = device_text::NextWritableInsideVolumeText(nwa, place.placement.Start);
  } else {
    place.placement.Start = nwa;
  }
}

// True when the drive answered.
bool AskSessionStart(TBurner& burner, SessionPlace& place) {
  TSessionPlacement& placement = place.placement;
  burner.WaitUnitReady(10000, 500);
  const uint8_t type = burner.GetDiscType();
  // The write parameters page is built as for a finalized disc.
  burner.SetWriteParameters(burner.TestWrite, burner.UnderrunProtection, CurrentDiscType, true);
  burner.WaitUnitReady(10000, 500);

  if (type == dtDVDRAM || type == dtDVDPlusRW || type == dtBDRE) {
    FollowTheExistingVolume(burner, place);
    return true;
  }
  burner.RefreshDiscInformation();
  if (type == dtDVDRWRestricted) {
    const bool ok = burner.ReadTrackInformation(1);
    PlaceOnRestrictedOverwrite(burner, place, ok);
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

std::string DiscNotReadText(const device::VolumeSearch& search) {
  return device_text::DiscNotReadText(search.failedBlock, search.failure.errorText);
}

SessionPlace SessionPlacementOnDisc(TBurner& burner) {
  burner.DoDebug = false;
  CurrentDiscType = burner.GetDiscType();
  SessionPlace place;
  if (!AskSessionStart(burner, place))
    burner.DebugMsg(std::string(">>> ") + device_text::kErrorGettingNextWritableAddress, 0);
  if (place.Refused()) {
    burner.DebugMsg(">>> " + place.refusal, 4);
    place.placement = TSessionPlacement();
    return place;
  }
  if (static_cast<uint32_t>(place.placement.Start) > kBogusSessionStart) place.placement.Start = 0;
  return place;
}

}  // namespace recording
