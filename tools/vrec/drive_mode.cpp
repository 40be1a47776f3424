// Mode pages: capabilities (2Ah), write parameters (05h), read error
// recovery (01h) and the optional vendor page 30h.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/vrec/bytes.h"
#include "tools/vrec/drive.h"

namespace vrec {
namespace {

// The values equal the top two bits of command byte 2, so ModeSense10 can compare and pass them on
// without a table.
enum PageControl { kCurrent = 0, kChangeable = 1, kDefault = 2, kSaved = 3 };

// Current and default values are the same, since ModeSelect10 accepts this page but stores nothing
// from it. For changeable values the page is a mask, with a set bit for what may be changed: here
// all of byte 2. The length byte, 0Ah, leaves out the two header bytes.
std::vector<uint8_t> ReadErrorRecoveryPage(int pc) {
  std::vector<uint8_t> p(12, 0);
  p[0] = 0x01;
  p[1] = 0x0A;
  if (pc != kChangeable) p[3] = 0x05;  // read retry count
  else p[2] = 0xFF;
  return p;
}

// The mask for changeable values stays zero, so the host sees that it cannot switch the protection
// off.
std::vector<uint8_t> VendorPage30(int pc) {
  std::vector<uint8_t> p(16, 0);
  p[0] = 0x30;
  p[1] = 0x0E;
  if (pc != kChangeable) p[2] = 0x01;  // buffer underrun protection on
  return p;
}

}  // namespace

namespace {

std::vector<uint8_t> CapabilitiesPage(const Drive& d, int pc) {
  const DriveKind kind = d.settings.kind;
  const Medium m = d.MediumPresent() ? d.disc.medium : Medium::None;
  const std::vector<uint16_t> speeds = WriteSpeeds(kind, m);
  const bool writer = IsWriter(kind);
  const bool dvd = ReadsDvd(kind);
  std::vector<uint8_t> p(32 + 4 * speeds.size(), 0);
  p[0] = 0x2A;
  p[1] = uint8_t(p.size() - 2);
  if (pc == kChangeable) return p;  // nothing in it can be changed
  p[2] = uint8_t(0x07 | (dvd ? 0x38 : 0));  // reads CD-R, CD-RW, method 2 (and DVD-ROM, -R, -RAM)
  if (kind == DriveKind::DvdWriter || kind == DriveKind::BdWriter) p[3] = 0x37;  // writes CD-R, CD-RW, test write, DVD-R, DVD-RAM
  else if (kind == DriveKind::CdWriter) p[3] = 0x07;  // writes CD-R, CD-RW, test write
  if (d.settings.noTestWrite) p[3] &= uint8_t(~0x04);
  p[4] = uint8_t((writer ? 0x80 : 0) | 0x71);  // BUF, multi-session, mode 2 form 1/2, audio play
  p[5] = 0x03;
  p[6] = uint8_t(0x29 | (d.removalPrevented ? 0x02 : 0));  // tray, eject, lock (and lock state)
  p[7] = 0x03;
  const uint16_t maxRead = MaxReadSpeed(kind, m);
  const uint16_t maxWrite = speeds.empty() ? 0 : speeds.front();
  const bool defaults = pc == kDefault;
  PutBe16(&p[8], maxRead);
  PutBe16(&p[10], 256);
  PutBe16(&p[12], ModelOf(kind).bufferKB);
  PutBe16(&p[14], defaults ? maxRead : d.CurrentReadSpeed());
  PutBe16(&p[18], maxWrite);
  PutBe16(&p[20], defaults ? maxWrite : d.CurrentWriteSpeed());
  PutBe16(&p[28], defaults ? maxWrite : d.CurrentWriteSpeed());
  PutBe16(&p[30], uint32_t(speeds.size()));
  for (size_t i = 0; i < speeds.size(); ++i) PutBe16(&p[32 + 4 * i + 2], speeds[i]);
  return p;
}

// Returns the stored page, the defaults or the mask of changeable bits. Saved values don't get
// here, as ModeSense10 refuses them first, so the last branch can only mean changeable.
std::vector<uint8_t> WriteParamsPage(const Drive& d, int pc) {
  std::vector<uint8_t> p(kWriteParamsPageLength, 0);
  if (pc == kCurrent) {
    std::copy(d.writeParams.begin(), d.writeParams.end(), p.begin());
  } else if (pc == kDefault) {
    const auto def = Drive::DefaultWriteParams();
    std::copy(def.begin(), def.end(), p.begin());
  } else {
    std::fill(p.begin() + 2, p.end(), 0xFF);
    p[2] = 0x7F;
    p[6] = 0x00;
    p[9] = 0x00;
  }
  // Written last because the two copies above also cover the header bytes.
  p[0] = 0x05;
  p[1] = 0x32;
  return p;
}

}  // namespace

// The reply is an 8-byte header, an optional block descriptor and the pages. Page 3Fh collects
// them in ascending order and leaves page 30h out when the drive lacks it, while a direct request
// for it then fails.
Reply Drive::ModeSense10(const Command& c) {
  const bool noDescriptors = (c.cdb[1] & 0x08) != 0;
  const int pc = c.cdb[2] >> 6;
  const int page = c.cdb[2] & 0x3F;
  const uint32_t allocation = Be16(c.cdb + 7);
  if (pc == kSaved) return Check(sense::kSavingNotSupported);
  std::vector<uint8_t> pages;
  auto add = [&pages](const std::vector<uint8_t>& p) { pages.insert(pages.end(), p.begin(), p.end()); };
  switch (page) {
    case 0x01: add(ReadErrorRecoveryPage(pc)); break;
    case 0x05: add(WriteParamsPage(*this, pc)); break;
    case 0x2A: add(CapabilitiesPage(*this, pc)); break;
    case 0x30:
      if (!settings.vendorPage30) return Check(sense::kInvalidFieldInCdb);
      add(VendorPage30(pc));
      break;
    case 0x3F:
      add(ReadErrorRecoveryPage(pc));
      add(WriteParamsPage(*this, pc));
      add(CapabilitiesPage(*this, pc));
      if (settings.vendorPage30) add(VendorPage30(pc));
      break;
    default: return Check(sense::kInvalidFieldInCdb);
  }
  // The host can suppress the descriptor but can't ask for one that the settings leave out.
  const size_t descriptorLen = settings.blockDescriptor && !noDescriptors ? 8 : 0;
  std::vector<uint8_t> d(8 + descriptorLen, 0);
  PutBe16(&d[6], uint32_t(descriptorLen));
  // The block length is the last three bytes of the descriptor, which starts at byte 8.
  if (descriptorLen) PutBe24(&d[8 + 5], kBlockSize);
  d.insert(d.end(), pages.begin(), pages.end());
  // Leaves out its own two bytes: page 01h without a descriptor makes 8 + 12 = 20 bytes and a
  // length of 18.
  PutBe16(&d[0], uint32_t(d.size() - 2));
  return DataIn(c, d.data(), d.size(), allocation);
}

namespace {

// Takes a value of four bits; 4 to 7, 14 and 15 are refused.
bool ValidBlockType(int t) { return t <= 3 || (t >= 8 && t <= 13); }

// Checks a write parameters page against the drive and the medium in it.
Sense ValidateWriteParams(const Drive& d, const uint8_t* p) {
  if (p[1] != 0x32 && p[1] != 0x36) return sense::kInvalidFieldInParameterList;
  const int writeType = p[2] & 0x0F;
  if (writeType > 4) return sense::kInvalidFieldInParameterList;
  if ((p[3] >> 6) == 2) return sense::kInvalidFieldInParameterList;  // reserved multi-session value
  if (!ValidBlockType(p[4] & 0x0F)) return sense::kInvalidFieldInParameterList;
  if (!d.MediumPresent()) return sense::kNone;
  const Medium m = d.disc.medium;
  if (InfoOf(m).cd) {
    if (writeType == 4) return sense::kInvalidFieldInParameterList;  // layer jump is for DVD
  } else if (m == Medium::DvdR || m == Medium::DvdRwSequential || m == Medium::DvdRwRestricted ||
             m == Medium::DvdRDl) {
    if (writeType != 0 && writeType != 2 && writeType != 4) return sense::kInvalidFieldInParameterList;
    if ((p[2] & 0x20) && p[5] != kDvdEccBlock) return sense::kInvalidFieldInParameterList;
  }
  // Double-layer and BD media have no simulated recording: a page asking
  // for it is refused rather than taken and then recorded for real.
  if ((p[2] & 0x10) && (IsDoubleLayer(m) || IsBd(m))) return sense::kInvalidFieldInParameterList;
  return sense::kNone;  // DVD+R, DVD+RW and DVD-RAM take any page and ignore it
}

}  // namespace

// Runs over the list twice, first to check and then to store, so an error in a later page leaves
// writeParams untouched. Pages other than 05h are accepted without effect.
Reply Drive::ModeSelect10(const Command& c) {
  Reply r;
  if ((c.cdb[1] & 0x10) == 0) return Check(sense::kInvalidFieldInCdb);  // PF must be set
  if (c.cdb[1] & 0x01) return Check(sense::kSavingNotSupported);
  const uint32_t len = Be16(c.cdb + 7);
  // Fewer bytes than the command announced is a fault of the transfer and not a sense error. An
  // announced length of 0 is valid and changes nothing.
  if (c.dataOutLen < len) {
    r.delivery = Delivery::DataLengthMismatch;
    return r;
  }
  if (len == 0) return r;
  if (len < 8) return Check(sense::kParameterListLength);
  const uint8_t* d = c.dataOut;
  const uint32_t descriptorLen = Be16(d + 6);
  if (descriptorLen != 0 && descriptorLen != 8) return Check(sense::kInvalidFieldInParameterList);
  uint32_t off = 8 + descriptorLen;
  if (off > len) return Check(sense::kParameterListLength);
  // Validate every page before taking any of them.
  std::vector<uint32_t> accepted;
  // Needs two bytes for code and length, so a single byte left at the end is ignored.
  while (off + 2 <= len) {
    const int code = d[off] & 0x3F;
    // The length byte leaves out the page header. Adding 2 also makes the loop move on when it is
    // 0.
    const uint32_t pageLen = d[off + 1] + 2u;
    if (off + pageLen > len) return Check(sense::kParameterListLength);
    if (code == 0x05) {
      const Sense s = ValidateWriteParams(*this, d + off);
      if (s != sense::kNone) return Check(s);
      accepted.push_back(off);
    } else if (code != 0x01 && code != 0x2A && !(code == 0x30 && settings.vendorPage30)) {
      return Check(sense::kInvalidFieldInParameterList);
    }
    off += pageLen;
  }
  // If the list holds page 05h more than once, they are stored in turn and the last one stays.
  for (uint32_t at : accepted) {
    const bool wasTest = (writeParams[2] & 0x10) != 0;
    std::copy(d + at, d + at + kWriteParamsPageLength, writeParams.begin());
    // The copy brought the host's header along. It may carry flag bits beside the code or the
    // longer length 36h, while the stored page has the length that WriteParamsPage reports.
    writeParams[0] = 0x05;
    writeParams[1] = 0x32;
    // Bit 4 is the test write bit. The shadow is dropped when it flips in either direction, and
    // kept when a page leaves it as it was.
    if (wasTest != ((writeParams[2] & 0x10) != 0)) testShadow_.reset();
    stateChanged = true;
  }
  return r;
}

}  // namespace vrec
