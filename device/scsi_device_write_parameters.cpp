// The write parameters mode page (05h) for the disc at hand, and the
// probe of the write types a drive accepts.
#include <cstring>

#include "device/mmc_replies.h"
#include "device/scsi_device.h"

namespace {

constexpr uint8_t kWriteParametersPage = 0x05;
constexpr uint32_t kModeBufferLen = 512;
constexpr uint8_t kPageLength = 0x32;
constexpr uint16_t kAudioPause = 150;
constexpr size_t kModeHeaderLen = 8;

// Where page 05h starts in the mode sense reply: after the 8-byte header
// and an 8-byte block descriptor, or right after the header (a drive that
// sends no block descriptor); a short 7-byte header is taken only where
// the caller allows it.
size_t PageOffset(const uint8_t* reply, bool acceptShortHeader) {
  if (reply[16] == kWriteParametersPage) return 16;
  if (reply[8] == kWriteParametersPage) return 8;
  if (acceptShortHeader && reply[7] == kWriteParametersPage) return 7;
  return 8;
}

// MODE SELECT(10) parameter list: an empty 8-byte mode header, then the
// whole page (page length + 2 bytes): the 54 bytes kept here, and beyond
// them what the drive reported.
bool SendPage(TSCSIDevice& device, const mmc::WriteParametersPage& page, const uint8_t* reply, size_t h) {
  alignas(8) uint8_t list[kModeHeaderLen + 2 + 255] = {};
  const size_t pageBytes = size_t(page.PageLength) + 2;
  std::memcpy(list + kModeHeaderLen, reply + h, pageBytes <= kModeBufferLen - h ? pageBytes : kModeBufferLen - h);
  std::memcpy(list + kModeHeaderLen, &page, pageBytes < sizeof page ? pageBytes : sizeof page);
  return device.ModeSelect10(list, uint32_t(pageBytes + kModeHeaderLen));
}

void PutPacketSize(mmc::WriteParametersPage& p, uint32_t v) { mmc::PutBe32(p.PacketSize, v); }

bool IsDvdMinus(uint16_t discType) {
  return discType == dtDVDR || discType == dtDVDRW || discType == dtDVDRWRestricted || discType == dtDVDRWSequential ||
         discType == dtDVDRDL;
}
// DVD-R of either layer count: fixed packets, incremental.
bool IsDvdMinusR(uint16_t discType) { return discType == dtDVDR || discType == dtDVDRDL; }

// Write type, track mode, link size and packet size as the disc family
// asks: fixed packets of 16 blocks on DVD-R, track-at-once elsewhere, the
// DVD+ write type on DVD+R and DVD+RW.
void SetWriteType(mmc::WriteParametersPage& p, uint16_t discType, bool linkSizeQuirk) {
  if (IsDvdMinusR(discType)) {
    p.WriteType = 0x60;
    p.TrackMode = 0xE5;
    p.LinkSize = 0x10;
    PutPacketSize(p, 16);
  } else {
    p.WriteType = 0x01;
    p.TrackMode = 0x04;
    p.LinkSize = 0;
    PutPacketSize(p, 0);
  }
  p.DataBlockType = 0x08;
  if (discType == dtDVDPlusRW || IsDvdPlusR(discType)) {
    p.WriteType = 0x22;
    p.TrackMode |= 0xC0;
  }
  if (linkSizeQuirk) p.WriteType |= 0x20;
}

// The multi-session bits (byte 3, top two): always on for the DVD-R
// family and DVD+R; on CD a next session is allowed unless the disc is
// finalized or only tried.
void SetMultiSession(mmc::WriteParametersPage& p, uint16_t discType, bool testWrite, bool finalizeDisc) {
  if (IsDvdMinus(discType) || IsDvdPlusR(discType)) {
    p.TrackMode |= 0xE0;
  } else if (!testWrite && !finalizeDisc) {
    p.TrackMode |= 0xC0;  // next session allowed
  } else if ((p.TrackMode & 0xC0) == 0xC0) {
    p.TrackMode &= static_cast<uint8_t>(~0xC0);
  }
}

// Underrun protection and test write, each only when the drive has it and
// the recording asks for it.
void SetRecordingBits(mmc::WriteParametersPage& p, uint32_t capabilities, bool testWrite, bool underrunProtection) {
  if ((capabilities & cap::UnderrunProtection) && underrunProtection)
    p.WriteType |= 0x40;
  else
    p.WriteType &= static_cast<uint8_t>(~0x40);
  if ((capabilities & cap::TestWrite) && testWrite)
    p.WriteType |= 0x10;
  else
    p.WriteType &= static_cast<uint8_t>(~0x10);
}

// MODE SENSE of page 05h into reply (kModeBufferLen bytes); pageOffset
// says where the page starts.
bool SenseWriteParametersPage(TSCSIDevice& device, uint8_t* reply, bool acceptShortHeader, size_t& pageOffset) {
  if (!device.ModeSense10(kWriteParametersPage, reply, kModeBufferLen - 1, kModeBufferLen, false)) return false;
  pageOffset = PageOffset(reply, acceptShortHeader);
  return true;
}

// What the DVD media take in the end, over everything set before.
void ApplyDvdPage(mmc::WriteParametersPage& p, uint16_t discType) {
  if (IsDvdPlusR(discType)) {
    p.Byte6 = 0x10;
    PutPacketSize(p, 16);
  }
  if (discType == dtDVDRWRestricted || discType == dtDVDRWSequential) {
    // No underrun protection on DVD-RW; a test write keeps its bit (the
    // drive would record for real without it).
    p.WriteType = static_cast<uint8_t>(0x20 | (p.WriteType & 0x10));
    p.TrackMode = 0xC5;
    p.LinkSize = 0x10;
  }
  if (IsDvdPlusR(discType)) {
    p.TrackMode = 0xC4;
    p.Byte6 = 0;
  }
  if (discType == dtDVDPlusRW) {
    p.TrackMode = 0x04;
    p.LinkSize = 0x10;
  }
}

}  // namespace

bool TSCSIDevice::SetWriteParameters(bool testWrite, bool underrunProtection, uint16_t discType, bool finalizeDisc) {
  // DVD-RAM is written like a hard disk, and BD takes no write parameters
  // page: how a session is recorded is the medium's own. No page is sent.
  if (discType == dtDVDRAM || IsBluRay(discType)) return true;

  static_assert(kDataAreaSize >= 2 * kModeBufferLen, "two mode buffers fit the data area");
  alignas(8) uint8_t reply[kModeBufferLen];
  size_t h = 0;
  if (!SenseWriteParametersPage(*this, reply, true, h)) return false;
  std::memcpy(&writePage_, reply + h, sizeof writePage_);

  mmc::WriteParametersPage& p = writePage_;
  p.PageLength = kPageLength;
  SetWriteType(p, discType, LinkSizeQuirk);
  SetMultiSession(p, discType, testWrite, finalizeDisc);
  SetRecordingBits(p, capabilityMask_, testWrite, underrunProtection);
  p.Byte6 = 0;
  p.ApplicationCode = 0;
  p.SessionFormat = 0;
  p.Reserved9 = 0;
  ApplyDvdPage(p, discType);
  mmc::PutBe16(p.AudioPause, kAudioPause);

  return SendPage(*this, p, reply, h);
}

bool TSCSIDevice::TryWriteType(uint8_t mode) {
  alignas(8) uint8_t reply[kModeBufferLen];
  size_t h = 0;
  if (!SenseWriteParametersPage(*this, reply, false, h)) return false;
  std::memcpy(&writePage_, reply + h, sizeof writePage_);

  mmc::WriteParametersPage& p = writePage_;
  p.DataBlockType = 0;
  if (mode == 2) {
    p.WriteType = 0x01;  // track-at-once
  } else if (mode == 1) {
    p.WriteType = 0x02;  // session-at-once
  } else if (mode == 0) {
    p.DataBlockType = 0x01;
    p.WriteType = 0x03;  // raw
  }
  p.TrackMode = 0;
  p.SessionFormat = 0;
  p.Reserved9 = 0;
  mmc::PutBe16(p.AudioPause, kAudioPause);

  return SendPage(*this, p, reply, h);
}

void TSCSIDevice::DetectWriteTypes() {
  TryWriteType(0);
  TryWriteType(1);
  TryWriteType(2);
}
