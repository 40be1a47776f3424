// GET CONFIGURATION: the profile list and the features of the drive, each
// marked current when the medium in the drive makes it so.
#include <vector>

#include "tools/vrec/bytes.h"
#include "tools/vrec/drive.h"

namespace vrec {
namespace {

// One feature before it is packed. GetConfiguration turns the first four fields into a 4-byte
// header and appends data unchanged, so data must already be in wire order and its size must fit
// the single length byte.
struct Feature {
  uint16_t code;
  uint8_t version;
  bool persistent;
  bool current;
  std::vector<uint8_t> data;
};

bool IsCd(Medium m) { return m == Medium::CdRom || m == Medium::CdR || m == Medium::CdRw; }

std::vector<Feature> Features(const Drive& d) {
  const DriveKind kind = d.settings.kind;
  const uint16_t profile = d.CurrentProfile();
  const Medium m = profile ? d.disc.medium : Medium::None;
  const bool writer = IsWriter(kind);
  const bool dvdDrive = ReadsDvd(kind);
  const bool dvdWriter = kind == DriveKind::DvdWriter || kind == DriveKind::BdWriter;
  const bool bdWriter = kind == DriveKind::BdWriter;
  const bool cdRecordable = m == Medium::CdR || m == Medium::CdRw;
  const bool dashSequential = m == Medium::DvdR || m == Medium::DvdRwSequential || m == Medium::DvdRDl;
  const bool plusR = m == Medium::DvdPlusR || m == Medium::DvdPlusRDl;

  std::vector<Feature> f;
  std::vector<uint8_t> profiles;
  for (uint16_t p : DriveProfiles(kind)) {
    uint8_t e[4] = {};
    PutBe16(e, p);
    e[2] = p == profile ? 0x01 : 0x00;
    profiles.insert(profiles.end(), e, e + 4);
  }
  f.push_back({0x0000, 0, true, true, profiles});
  f.push_back({0x0001, 1, true, true, {0, 0, 0, 2, 0x01, 0, 0, 0}});  // ATAPI
  f.push_back({0x0002, 1, true, true, {0x02, 0, 0, 0}});
  f.push_back({0x0003, 0, true, true, {0x29, 0, 0, 0}});  // tray, eject, lock
  std::vector<uint8_t> rr(8, 0);
  PutBe32(rr.data(), kBlockSize);
  PutBe16(rr.data() + 4, m == Medium::None ? 1 : BlockingOf(m));
  rr[6] = 0x01;
  f.push_back({0x0010, 0, false, m != Medium::None, rr});
  f.push_back({0x001D, 0, false, IsCd(m), {}});
  f.push_back({0x001E, 2, false, IsCd(m), {0, 0, 0, 0}});
  // DVD read, with the dual-layer DVD-R bit (MULTI110 and DVD-RW DL not played).
  if (dvdDrive) f.push_back({0x001F, 1, false, IsDvd(m), {0x00, 0, 0x01, 0}});
  const bool randomWritable =
      m == Medium::DvdRam || m == Medium::DvdRwRestricted || (m == Medium::BdRe && d.disc.formatted);
  if (dvdWriter) {
    std::vector<uint8_t> rw(12, 0);
    PutBe32(rw.data(), d.disc.formatted && d.disc.formattedBlocks ? d.disc.formattedBlocks - 1 : 0);
    PutBe32(rw.data() + 4, kBlockSize);
    PutBe16(rw.data() + 8, uint32_t(m == Medium::None ? kDvdEccBlock : BlockingOf(m)));
    f.push_back({0x0020, 0, false, randomWritable, rw});
  }
  if (writer) {
    const uint8_t link = IsDvd(m) ? kDvdEccBlock : 7;
    f.push_back({0x0021, 1, false, cdRecordable || dashSequential, {0x05, 0x00, 0x01, 0x01, link, 0, 0, 0}});
  }
  if (dvdWriter) {
    // Formattable: BD-RE takes full certification, quick certification and
    // no certification; BD-R is never formatted by this drive.
    const uint8_t formatBits = bdWriter ? 0x0B : 0x00;
    f.push_back({0x0023, 1, false,
                 m == Medium::DvdPlusRw || m == Medium::DvdRam || m == Medium::DvdRwRestricted ||
                     m == Medium::DvdRwSequential || m == Medium::BdRe,
                 {formatBits, 0, 0, 0, 0, 0, 0, 0}});
    f.push_back({0x0024, 1, false, m == Medium::DvdRam || (m == Medium::BdRe && d.disc.formatted),
                 {0x80, 0, 0, 0}});
    f.push_back({0x0026, 0, false, m == Medium::DvdRwRestricted, {}});
    f.push_back({0x002A, 0, false, m == Medium::DvdPlusRw, {0x01, 0x00, 0, 0}});
    f.push_back({0x002B, 0, false, plusR, {0x01, 0, 0, 0}});
  }
  if (writer) {
    f.push_back({0x002D, 2, false, cdRecordable, {0x46, 0, 0x00, 0x00}});
    // Session at once (cue sheets of mode 1 data tracks) with test write and
    // on CD-RW; no raw writing.
    f.push_back({0x002E, 0, false, cdRecordable, {0x66, 0x00, 0x0F, 0xFF}});
  }
  if (dvdWriter) {
    // DVD-R/-RW write with the dual-layer DVD-R bit; test write on the
    // single-layer media only.
    f.push_back({0x002F, 2, false, dashSequential, {uint8_t(m == Medium::DvdRDl ? 0x4A : 0x4E), 0, 0, 0}});
    f.push_back({0x003B, 0, false, m == Medium::DvdPlusRDl, {0x01, 0, 0, 0}});  // DVD+R DL, writes
  }
  if (bdWriter) {
    // BD read and write: class 0 of BD-RE (versions 1 to 3), BD-R (version 1) and BD-ROM.
    std::vector<uint8_t> read(28, 0);
    PutBe16(read.data() + 4, 0x000E);
    PutBe16(read.data() + 12, 0x0002);
    PutBe16(read.data() + 20, 0x0002);
    f.push_back({0x0040, 1, false, IsBd(m), read});
    std::vector<uint8_t> write(24, 0);
    PutBe16(write.data() + 4, 0x000E);
    PutBe16(write.data() + 12, 0x0002);
    f.push_back({0x0041, 1, false, IsBd(m), write});
  }
  f.push_back({0x0100, 0, true, true, {}});
  f.push_back({0x0105, 0, true, true, {0, 0, 0, 0}});
  if (writer) f.push_back({0x0107, 3, true, true, {0x0B, 0, 0, 0}});
  return f;
}

}  // namespace

// RT 0 lists the features from the starting code up, RT 1 just the current ones among them, RT 2
// the one with exactly that code. A code the drive lacks is no error with RT 2: the reply is then
// the bare 8-byte header.
Reply Drive::GetConfiguration(const Command& c) {
  if (settings.noGetConfiguration) return Check(sense::kInvalidOpcode);
  const int rt = c.cdb[1] & 0x03;
  const uint16_t startFeature = uint16_t(Be16(c.cdb + 2));
  const uint32_t allocation = Be16(c.cdb + 7);
  if (rt == 3) return Check(sense::kInvalidFieldInCdb);
  std::vector<uint8_t> d(8, 0);
  PutBe16(&d[6], CurrentProfile());
  for (const Feature& f : Features(*this)) {
    // With a DVD+RW current in a DVD writer, RT 1 from 0020h gives 0023h, 002Ah, 0100h, 0105h and
    // 0107h.
    const bool wanted = rt == 2 ? f.code == startFeature
                                : f.code >= startFeature && (rt == 0 || f.current);
    if (!wanted) continue;
    uint8_t h[4];
    PutBe16(h, f.code);
    // Version from bit 2 up, persistent in bit 1, current in bit 0: feature 0107h, version 3 and
    // both flags set, gives 0Fh.
    h[2] = uint8_t(f.version << 2 | (f.persistent ? 0x02 : 0) | (f.current ? 0x01 : 0));
    h[3] = uint8_t(f.data.size());
    d.insert(d.end(), h, h + 4);
    d.insert(d.end(), f.data.begin(), f.data.end());
  }
  // Filled in last, when the size is known. It leaves out its own four bytes and counts the whole
  // list, whatever the allocation length.
  PutBe32(&d[0], uint32_t(d.size() - 4));
  return DataIn(c, d.data(), d.size(), allocation);
}

}  // namespace vrec
