// What the disc in the selected drive is and holds: type, status,
// sessions, erasability, used and free blocks, the ISO volume size, the
// combined disc description, and the wait for a drive that is busy.
#include <algorithm>
#include <cstring>

#include "device/cdb.h"
#include "device/device_timing.h"
#include "device/mmc_replies.h"
#include "device/sense_codes.h"
#include "device/scsi_device.h"
#include "device/texts.h"
#include "platform/threads.h"

namespace {

constexpr uint32_t kConfigurationLen = 114;
constexpr uint32_t kTocLen = 114;
constexpr uint32_t kAtipLen = sizeof(mmc::AtipReply);
constexpr uint32_t kNoAddress32 = 0xFFFFFFFFu;
constexpr uint8_t kInvisibleTrack = 0xFF;
constexpr uint32_t kBlockSize = 2048;
// READ FORMAT CAPACITIES with room for 31 format descriptors.
constexpr uint16_t kFormatListReplyLen = 4 + 8 + 30 * 8;

uint16_t DiscTypeOfProfile(uint16_t profile) {
  switch (profile) {
    case 0x08: return dtCDROM;
    case 0x09: return dtCDR;
    case 0x0A: return dtCDRW;
    case 0x10: return dtDVDROM;
    case 0x11: return dtDVDR;
    case 0x12: return dtDVDRAM;
    case 0x13: return dtDVDRWRestricted;
    case 0x14: return dtDVDRWSequential;
    case 0x1A: return dtDVDPlusRW;
    case 0x1B: return dtDVDPlusR;
    case 0x20: return dtDDCDROM;
    case 0x21: return dtDDCDR;
    case 0x22: return dtDDCDRW;
    case 0x2B: return dtDVDPlusRDL;
    case 0x15: return dtDVDRDL;
    case 0x41: return dtBDR;
    case 0x43: return dtBDRE;
    default: return dtUnknown;
  }
}

struct ProfileName {
  uint16_t profile;
  const char* name;
  bool erasable;
};
const ProfileName kProfileNames[] = {
    {0x01, "Non-removable disk", false},
    {0x02, "Removable disk", false},
    {0x03, "MO Eraseable", true},
    {0x04, "MO Write Once", false},
    {0x05, "AS-MO", false},
    {0x08, "CD-ROM", false},
    {0x09, "CD-R", false},
    {0x0A, "CD-RW", true},
    {0x10, "DVD-ROM", false},
    {0x11, "DVD-R", false},
    {0x12, "DVD-RAM", false},
    {0x13, "DVD-RW Restricted Overwrite", true},
    {0x14, "DVD-RW Sequential Recording", true},
    {0x1A, "DVD+RW", true},
    {0x1B, "DVD+R", false},
    {0x20, "DDCD-ROM", false},
    {0x21, "DDCD-R", false},
    {0x22, "DDCD-RW", true},
    {0x2B, "DVD+R DL", false},
    {0x15, "DVD-R DL", false},
    {0x41, "BD-R", false},
    {0x43, "BD-RE", true},
};

}  // namespace

// The reply is a 4-byte header and 8-byte descriptors, each with a block count followed by a type
// byte and a 3-byte length. The first three are examined, hence 28 bytes cleared (4 + 3 * 8).
bool TSCSIDevice::ReadFormatCapacities(uint32_t& blocks, uint32_t& blockLen) {
  uint8_t* b = smallBlock_.data();
  std::memset(b, 0, 28);
  cdb::Command c(cdb::READ_FORMAT_CAPACITIES, 10, kFlagsDataIn);
  c.Byte(8, 0xF8).Data(b, 248);
  if (!Send(c.Srb(), cdb::kDefaultLimitMs)) return false;
  const uint32_t count0 = mmc::Be32(b + 4), count1 = mmc::Be32(b + 12), count2 = mmc::Be32(b + 20);
  static const uint8_t k2048[4] = {0x00, 0x00, 0x08, 0x00};
  static const uint8_t kDvdPlusRwFormat[4] = {0x98, 0x00, 0x00, 0x00};  // format type 26h
  blockLen = kBlockSize;
  // The comparison includes the type byte, so 02 00 08 00 does not match although its length is
  // 2048. Such a first descriptor is used only if neither of the next two fits.
  if (std::memcmp(b + 8, k2048, 4) == 0)
    blocks = count0;
  else if (std::memcmp(b + 16, k2048, 4) == 0 || std::memcmp(b + 16, kDvdPlusRwFormat, 4) == 0)
    blocks = count1;
  else if (std::memcmp(b + 24, k2048, 4) == 0)
    blocks = count2;
  else
    blocks = count0;
  return true;
}

device::CommandOutcome TSCSIDevice::ReadFormatCapacityList(std::vector<mmc::FormatCapacity>& formats,
                                                            mmc::FormatCapacity& current) {
  formats.clear();
  current = mmc::FormatCapacity();
  alignas(8) uint8_t reply[kFormatListReplyLen] = {};
  cdb::Command c(cdb::READ_FORMAT_CAPACITIES, 10, kFlagsDataIn);
  c.Be16(7, kFormatListReplyLen).Data(reply, kFormatListReplyLen);
  const device::CommandOutcome o = Send(c.Srb(), cdb::kDefaultLimitMs);
  if (!o) return o;
  // The list header (3 reserved bytes and the list length), then the
  // current or maximum capacity, then the formats the disc takes.
  const size_t listEnd = std::min<size_t>(4 + reply[3], kFormatListReplyLen);
  if (listEnd >= 12) {
    current.Blocks = mmc::Be32(reply + 4);
    current.Type = reply[8] & 0x03;
    current.Parameter = (uint32_t(reply[9]) << 16) | (uint32_t(reply[10]) << 8) | reply[11];
  }
  for (size_t at = 12; at + 8 <= listEnd; at += 8) {
    mmc::FormatCapacity f;
    f.Blocks = mmc::Be32(reply + at);
    f.Type = uint8_t(reply[at + 4] >> 2);
    f.Parameter = (uint32_t(reply[at + 5]) << 16) | (uint32_t(reply[at + 6]) << 8) | reply[at + 7];
    formats.push_back(f);
  }
  return o;
}

// Goes through up to four stages that share one time budget. Only the planned pauses are charged
// to it, not the time the commands take, so the real wait can be longer than totalMs.
bool TSCSIDevice::WaitUnitReady(int totalMs, int stepMs) {
  int remaining = totalMs;
  alignas(8) uint8_t reply[40] = {};
  // The ASC of the latest REQUEST SENSE reply: not ready until it says 0.
  uint8_t& marker = reply[sense::kAscByte];

  if (SlowReadyDrive || SlowReadyFamily) {
    device::CommandOutcome o;
    do {
      device::Pause(1500);
      remaining -= 1500;
      // Running out here ends this stage, not the wait. With totalMs 3000 the third pass reaches
      // -1500; on a disc other than DVD-RAM, disc information is then read once before false is
      // returned.
      if (remaining < 0) break;
      o = TestUnitReady(5000);
    } while (o.NotReady());
  }

  if (CurrentDiscType == dtDVDRAM) {
    // DVD-RAM skips the disc information poll. Setting the marker also blocks the early return
    // below, so such a disc has to pass the sense check as well.
    marker = sense::kAscNotReady;
  } else {
    device::CommandOutcome o;
    do {
      device::Pause(static_cast<unsigned>(stepMs));
      o = RefreshDiscInformation();
      remaining -= stepMs;
      if (remaining < 0) return false;
    } while (o.NotReady());
  }

  // For other discs the marker is still 0 from its initialisation, so one good answer is enough.
  if (TestUnitReady(5000) && marker == 0) return true;

  device::CommandOutcome ready;
  do {
    device::Pause(static_cast<unsigned>(stepMs));
    remaining -= stepMs;
    if (remaining < 0) return false;
    ready = TestUnitReady(5000);
  } while (ready.NotReady());

  do {
    // The reply is cleared on each round, since marker refers to a byte inside it and would
    // otherwise keep its old value.
    std::memset(reply, 0, sizeof reply);
    RequestSense(reply, sizeof reply);
    remaining -= stepMs;
    if (remaining < 0) return false;
    // A current error with a valid information field (F0h) is the drive
    // still at work, whatever its ASC says.
    if (reply[0] == sense::kCurrentErrorValid) marker = sense::kAscNotReady;
    if (marker == sense::kAscNotReady) device::Pause(static_cast<unsigned>(stepMs));
  } while (marker != 0);
  return true;
}

// Tries sources in falling order of detail: current profile, ATIP, erasable bit of the disc
// information, and finally mere readiness, which counts as CD-ROM. The later steps overwrite atip_
// and discInfo_. CurrentDiscType is not updated here.
uint8_t TSCSIDevice::GetDiscType() {
  alignas(8) uint8_t config[kConfigurationLen] = {};
  uint16_t type = dtUnknown;
  if (GetConfiguration(2, 0, config, sizeof config)) type = DiscTypeOfProfile(mmc::Be16(config + 6));
  if (type == dtUnknown) {
    std::memset(&atip_, 0, sizeof atip_);
    if (ReadTOC(4, &atip_, kAtipLen, 0, true, 0)) {
      // The top two bits decide: C0h set means CD-RW, 80h alone CD-R, and without 80h it is taken
      // as a pressed disc.
      const uint8_t kind = atip_.DiscKind;
      if ((kind & 0xC0) == 0xC0)
        type = dtCDRW;
      else if (kind & 0x80)
        type = dtCDR;
      else
        type = dtCDROM;
    }
  }
  if (type == dtUnknown && RefreshDiscInformation())
    type = (discInfo_.Status & mmc::kDiscErasableBit) ? dtCDRW : dtCDR;
  if (type == dtUnknown && TestUnitReady(5000)) type = dtCDROM;
  return static_cast<uint8_t>(type);
}

// Returns -1 when the drive gives no disc information, which callers must tell apart from status
// 0, an empty disc.
int16_t TSCSIDevice::GetDiscStatus() {
  if (!RefreshDiscInformation()) return -1;
  return mmc::DiscStatusOf(discInfo_);
}

std::vector<TSessionEntry> TSCSIDevice::GetSessionList() {
  std::vector<TSessionEntry> sessions;
  const uint16_t count = GetSessionsCount();
  for (uint32_t n = 1; n <= count; ++n) {
    ReadTrackInformation(static_cast<uint8_t>(n));  // a failure leaves the reply cleared
    sessions.push_back({trackInfo_.TrackStartAddress, trackInfo_.TrackSize});
  }
  return sessions;
}

// Counts sessions that hold data: three reported with the last one empty gives 2. A failed query
// and an empty disc both give 0. discInfo_ is refreshed as a side effect.
uint16_t TSCSIDevice::GetSessionsCount() {
  if (!RefreshDiscInformation()) return 0;
  if (mmc::DiscStatusOf(discInfo_) == 0) return 0;
  uint16_t n = discInfo_.SessionsLsb;
  // An empty last session is the open one waiting for data.
  if (mmc::LastSessionStateOf(discInfo_) == 0 && n > 0) --n;
  return n;
}

bool TSCSIDevice::IsDiscErasable() {
  if (RefreshDiscInformation()) return (discInfo_.Status & mmc::kDiscErasableBit) != 0;
  uint16_t t = GetDiscType();
  CurrentDiscType = t;
  return t == dtDVDRAM || t == dtDVDRWRestricted || t == dtDVDRWSequential || t == dtDVDPlusRW || t == dtBDRE;
}

namespace {

// A drive still spinning the disc up is waited for this long before the
// read is asked once more.
constexpr int kBecomingReadyWaitMs = 10000;
constexpr int kBecomingReadyStepMs = 500;

bool BecomingReady(const device::CommandOutcome& o) {
  return o.SenseKey() == sense::kKeyNotReady && o.Asc() == sense::kAscNotReady &&
         o.Ascq() == sense::kAscqBecomingReady;
}

bool LbaOutOfRange(const device::CommandOutcome& o) {
  return o.SenseKey() == sense::kKeyIllegalRequest && o.Asc() == sense::kAscLbaOutOfRange && o.Ascq() == 0;
}

}  // namespace

device::VolumeSearch TSCSIDevice::FindISOVolumeSize() {
  device::VolumeSearch search;
  bool reportedEmpty = false, emptyAsked = false;
  for (uint32_t lba = 16; lba <= 32; ++lba) {
    sector_.fill(0);
    device::CommandOutcome read = Read10(lba, 1, sector_.data(), kBlockSize);
    if (BecomingReady(read)) {
      WaitUnitReady(kBecomingReadyWaitMs, kBecomingReadyStepMs);
      sector_.fill(0);
      read = Read10(lba, 1, sector_.data(), kBlockSize);
    }
    if (!read) {
      // LOGICAL BLOCK ADDRESS OUT OF RANGE is how a drive answers for a
      // block past what it can read (a DVD+RW never formatted answers so
      // for every block); it tells that nothing is recorded there only
      // when the drive's other answers agree: the disc reported empty, or
      // a capacity that ends before the block. Any other failure (a medium
      // error, a drive not ready, no answer), and that one on a disc the
      // drive says holds the block, leave the disc unknown. A block that
      // reads good is believed whatever the disc is reported to be.
      if (LbaOutOfRange(read)) {
        if (!emptyAsked) {
          emptyAsked = true;
          reportedEmpty = RefreshDiscInformation() && mmc::DiscStatusOf(discInfo_) == mmc::kDiscStatusEmpty;
        }
        uint32_t lastLba = 0, blockLen = 0;
        if (reportedEmpty || (ReadCapacity(lastLba, blockLen) && lastLba < lba)) {
          search.answer = device::VolumeAnswer::NoVolume;
          return search;
        }
      }
      search.answer = device::VolumeAnswer::ReadFailed;
      search.failedBlock = lba;
      search.failure = read;
      return search;
    }
    const uint8_t* s = sector_.data();
    if (std::memcmp(s + 1, "CD001", 5) == 0 && (s[0] == 1 || s[0] == 2)) {
      search.answer = device::VolumeAnswer::Found;
      search.blocks = mmc::Le32(s + 80);
      return search;
    }
  }
  search.answer = device::VolumeAnswer::NoVolume;
  return search;
}

uint32_t TSCSIDevice::VolumeBlocksInUse(uint32_t trackSize, device::VolumeSearch* volume) {
  const device::VolumeSearch search = FindISOVolumeSize();
  if (volume) *volume = search;
  if (!search.ReadFailed()) return search.VolumeBlocks();
  // Not known: the whole formatted area counts as in use, so that nothing
  // reads as room that may hold a backup.
  DebugMsg(device_text::DiscNotReadText(search.failedBlock, search.failure.errorText), 4);
  return trackSize;
}

uint32_t TSCSIDevice::BdReFormattedBlocks() {
  std::vector<mmc::FormatCapacity> formats;
  mmc::FormatCapacity current;
  if (!ReadFormatCapacityList(formats, current)) return 0;
  if (current.Type == mmc::kFormattedMedium) return current.Blocks;
  const mmc::FormatCapacity* format = mmc::PreferredBdReFormat(formats);
  return format ? format->Blocks : 0;
}

uint32_t TSCSIDevice::BdReArea(uint32_t trackSize) {
  // A BD-RE not formatted yet reports the unformatted maximum as its track:
  // what the first burn formats it to (less the spare areas) is the area.
  if (!RefreshDiscInformation() || mmc::DiscStatusOf(discInfo_) != mmc::kDiscStatusEmpty) return trackSize;
  const uint32_t blocks = BdReFormattedBlocks();
  return blocks != 0 ? blocks : trackSize;
}

uint32_t TSCSIDevice::GetDiscCapacityBlocks() {
  const uint16_t t = GetDiscType();
  if (t == dtBDRE) return BdReFormattedBlocks();
  const uint64_t total = uint64_t(GetDiscUsedBlocks()) + GetDiscFreeBlocks();
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
}

void TSCSIDevice::SendSpaceQueryWriteParameters() {
  // The space queries see the page of a finalizing write.
  SetWriteParameters(false, UnderrunProtection, CurrentDiscType, true);
}

uint32_t TSCSIDevice::GetDiscUsedBlocks(device::VolumeSearch* volume) {
  const uint16_t t = GetDiscType();
  SendSpaceQueryWriteParameters();
  RefreshDiscInformation();

  if (IsCDFamily(t)) {
    if (ReadTrackInformation(static_cast<uint8_t>(GetSessionsCount() + 1))) {
      uint32_t used = trackInfo_.NextWritableAddress;
      if (used == kNoAddress32) used = trackInfo_.TrackSize;
      if (t == dtCDROM || used != 0) return used;
    }
    uint32_t lastLba = 0, blockLen = 0;
    if (!ReadCapacity(lastLba, blockLen))
      return ReadTrackInformation(static_cast<uint8_t>(GetSessionsCount() + 1)) ? trackInfo_.FreeBlocks : 0;
    if (lastLba > 0x7F000000u) {
      uint32_t blocks = 0, len = 0;
      return ReadFormatCapacities(blocks, len) ? blocks : 0;
    }
    return lastLba;
  }

  if (!ReadTrackInformation(discInfo_.LastTrackLastSessionLsb) || trackInfo_.TrackSize == kNoAddress32) return 0;
  switch (t) {
    // Overwritable media: the drive reports the formatted area as one
    // complete track, so only the file system tells how much is in use.
    case dtDVDRAM:
    case dtDVDRWRestricted:
    case dtDVDPlusRW:
      return VolumeBlocksInUse(trackInfo_.TrackSize, volume);
    case dtBDRE:
      return VolumeBlocksInUse(BdReArea(trackInfo_.TrackSize), volume);
    // Sequential media (DVD-RW sequential like DVD-R): the incomplete
    // track starts where the written part ends.
    default:
      return trackInfo_.NextWritableAddress;
  }
}

uint32_t TSCSIDevice::GetDiscFreeBlocks() {
  const uint16_t t = GetDiscType();
  SendSpaceQueryWriteParameters();
  RefreshDiscInformation();

  if (IsCDFamily(t)) {
    SendSpaceQueryWriteParameters();
    if (GetDiscStatus() == 2) return 0;
    RefreshDiscInformation();
    const uint8_t last = discInfo_.LastTrackLastSessionLsb;
    if (ReadTrackInformation(last) || ReadTrackInformation(last)) {
      return trackInfo_.FreeBlocks > trackInfo_.TrackSize ? trackInfo_.FreeBlocks : trackInfo_.TrackSize;
    }
    return 0;
  }

  if (!ReadTrackInformation(discInfo_.LastTrackLastSessionLsb)) return 0;
  const mmc::TrackInformation& ti = trackInfo_;
  if (IsOverwritableDisc(t)) {
    const uint32_t trackSize = t == dtBDRE ? BdReArea(ti.TrackSize) : ti.TrackSize;
    const uint32_t used = VolumeBlocksInUse(trackSize, nullptr);
    return trackSize > used ? trackSize - used : 0;
  }
  if (ti.TrackSize == kNoAddress32) return 0;
  if (ti.LastRecordedAddress == 0) return ti.TrackSize;
  return ti.FreeBlocks;
}

// Collects everything in a local record and copies it to out at the very end. Later sources
// override earlier ones: the table of contents comes first, then the profile, then the disc
// information.
void TSCSIDevice::GetDiscInfo(TDisc& out) {
  TDisc d;
  if (!TestUnitReady(5000)) {
    WaitUnitReady(3000, 5000);
    if (!TestUnitReady(5000)) return;  // no disc: the caller's record stays as it was
  }
  d.Ready = true;

  alignas(8) uint8_t buf[kTocLen] = {};
  if (ReadTOC(0, buf, kTocLen, 0, false, 0)) {
    alignas(8) uint8_t sessions[4] = {};
    if (ReadTOC(1, sessions, sizeof sessions, 0, false, 0)) {
      // In this reply bytes 2 and 3 hold the first and last session numbers.
      d.FirstSession = sessions[2];
      d.LastSession = sessions[3];
    }
    std::memset(&atip_, 0, sizeof atip_);
    // The ATIP lead-out start, given in minutes, seconds and frames, marks the end of the
    // recordable area and so gives the capacity. Without an ATIP it stays 0 for the steps below to
    // fill.
    d.Capacity = ReadTOC(4, &atip_, kAtipLen, 0, true, 0)
                     ? MSFToBlocks(0, atip_.LeadOutStart[0], atip_.LeadOutStart[1], atip_.LeadOutStart[2])
                     : 0;
    d.TypeName = "CD-ROM";
  }

  std::memset(buf, 0, sizeof buf);
  if (GetConfiguration(2, 0, buf, kConfigurationLen)) {
    const uint16_t profile = mmc::Be16(buf + 6);
    // Stays in place for a profile the table does not know, replacing the CD-ROM name set above.
    d.TypeName = "???????";
    for (const ProfileName& p : kProfileNames) {
      if (p.profile == profile) {
        d.TypeName = p.name;
        if (p.erasable) d.Erasable = true;
        break;
      }
    }
    d.Profile = profile;
    if (ReadTrackInformation(GetDiscType() >= 4 ? 1 : kInvisibleTrack)) {
      d.Size = trackInfo_.NextWritableAddress;
      // What is written plus what is free gives the total: 1000 used and 5000 free make 6000
      // blocks.
      d.Capacity = trackInfo_.NextWritableAddress + trackInfo_.FreeBlocks;
      d.BlockSize = kBlockSize;
      RefreshDiscInformation();
    } else if (ReadFormatCapacities(d.Size, d.BlockSize) && d.Size > d.Capacity) {
      d.Capacity = d.Size;
    }
  }

  if (RefreshDiscInformation()) {
    d.LastSessionState = mmc::LastSessionStateOf(discInfo_);
    d.Erasable = (discInfo_.Status & mmc::kDiscErasableBit) != 0;
    d.DiscStatus = mmc::DiscStatusOf(discInfo_);
  } else {
    // Without disc information the size comes from the capacity query, whose first value is the
    // last block address.
    ReadCapacity(d.Size, d.BlockSize);
    if (ReadTrackInformation(0)) d.TypeName = "CD-ROM";
  }
  // Keeps the record consistent whichever sources answered: the capacity is never below the size.
  if (d.Size > d.Capacity) d.Capacity = d.Size;
  out = d;
}
