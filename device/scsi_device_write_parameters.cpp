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

// Where page 05h starts in the mode sense reply.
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

}  // namespace

bool TSCSIDevice::SetWriteParameters(bool testWrite, bool underrunProtection, uint16_t discType) {
  return SetWriteParameters(testWrite, underrunProtection, discType, FinalizeDisc);
}

bool TSCSIDevice::SetWriteParameters(bool testWrite, bool underrunProtection, uint16_t discType, bool finalizeDisc) {
  if (discType == dtDVDRAM) return true;  // written like a hard disk: no page

  static_assert(kDataAreaSize >= 2 * kModeBufferLen, "two mode buffers fit the data area");
  alignas(8) uint8_t reply[kModeBufferLen];
  if (!ModeSense10(kWriteParametersPage, reply, kModeBufferLen - 1, kModeBufferLen, false)) return false;
  size_t h = PageOffset(reply, true);
  std::memcpy(&writePage_, reply + h, sizeof writePage_);

  mmc::WriteParametersPage& p = writePage_;
  p.PageLength = kPageLength;
  if (discType == dtDVDR) {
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
  if (discType == dtDVDPlusRW || discType == dtDVDPlusR) {
    p.WriteType = 0x22;
    p.TrackMode |= 0xC0;
  }
  if (LinkSizeQuirk) p.WriteType |= 0x20;

  switch (discType) {
    case dtDVDR:
    case dtDVDRW:
    case dtDVDRWRestricted:
    case dtDVDRWSequential:
    case dtDVDPlusR:
      p.TrackMode |= 0xE0;
      break;
    default:
      if (!testWrite && !finalizeDisc)
        p.TrackMode |= 0xC0;  // next session allowed
      else if ((p.TrackMode & 0xC0) == 0xC0)
        p.TrackMode &= static_cast<uint8_t>(~0xC0);
      break;
  }

  if ((capabilityMask_ & cap::UnderrunProtection) && underrunProtection)
    p.WriteType |= 0x40;
  else
    p.WriteType &= static_cast<uint8_t>(~0x40);
  if ((capabilityMask_ & cap::TestWrite) && testWrite)
    p.WriteType |= 0x10;
  else
    p.WriteType &= static_cast<uint8_t>(~0x10);

  p.Byte6 = 0;
  p.ApplicationCode = 0;
  p.SessionFormat = 0;
  p.Reserved9 = 0;

  if (discType == dtDVDPlusR) {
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
  if (discType == dtDVDPlusR) {
    p.TrackMode = 0xC4;
    p.Byte6 = 0;
  }
  if (discType == dtDVDPlusRW) {
    p.TrackMode = 0x04;
    p.LinkSize = 0x10;
  }
  mmc::PutBe16(p.AudioPause, kAudioPause);

  return SendPage(*this, p, reply, h);
}

bool TSCSIDevice::TryWriteType(uint8_t mode) {
  alignas(8) uint8_t reply[kModeBufferLen];
  if (!ModeSense10(kWriteParametersPage, reply, kModeBufferLen - 1, kModeBufferLen, false)) return false;
  size_t h = PageOffset(reply, false);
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
