// What the drive reports about itself and the disc beyond the TOC: event
// status, performance, DVD structures and CD block headers.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/vrec/bytes.h"
#include "tools/vrec/drive.h"

namespace vrec {
namespace {

// Notification classes the drive reports (bit numbers of the class mask).
constexpr int kClassOperational = 1, kClassPower = 2, kClassMedia = 4, kClassBusy = 6;
constexpr uint8_t kSupportedClasses = 1 << kClassOperational | 1 << kClassPower | 1 << kClassMedia | 1 << kClassBusy;

// The first physical sector of a DVD's data area.
constexpr uint32_t kDvdDataAreaStart = 0x030000;

// Book type and the layer type of the physical format information.
struct DvdBook {
  uint8_t bookType;
  uint8_t layerType;  // 1 embossed, 2 recordable, 4 rewritable
};

DvdBook BookOf(Medium m) {
  switch (m) {
    case Medium::DvdRom: return {0x0, 0x1};
    case Medium::DvdRam: return {0x1, 0x4};
    case Medium::DvdR: return {0x2, 0x2};
    case Medium::DvdRwRestricted:
    case Medium::DvdRwSequential: return {0x3, 0x4};
    case Medium::DvdPlusRw: return {0x9, 0x4};
    case Medium::DvdPlusR: return {0xA, 0x2};
    case Medium::DvdPlusRDl: return {0xE, 0x2};
    case Medium::DvdRDl: return {0x2, 0x2};
    default: return {0, 0};
  }
}

// The disc manufacturer's identification as recorded in the lead-in.
constexpr char kDvdManufacturer[] = "ARKVREC1";

}  // namespace

Reply Drive::GetEventStatusNotification(const Command& c) {
  if ((c.cdb[1] & 0x01) == 0) return Check(sense::kInvalidFieldInCdb);  // asynchronous events: not offered
  const uint8_t requested = c.cdb[4] & kSupportedClasses;
  const uint32_t allocation = Be16(c.cdb + 7);
  std::vector<uint8_t> d(4, 0);
  d[3] = kSupportedClasses;
  int cls = -1;
  for (int i = 0; i < 8 && cls < 0; ++i)
    if (requested & (1 << i)) cls = i;
  if (cls < 0) {
    d[2] = 0x80;  // no event available of the requested classes
    PutBe16(d.data(), uint32_t(d.size() - 2));
    return DataIn(c, d.data(), d.size(), allocation);
  }
  uint8_t e[4] = {};
  switch (cls) {
    case kClassOperational: break;  // no change
    case kClassPower: e[1] = 0x01; break;  // active
    case kClassMedia:
      e[1] = uint8_t((trayOpen ? 0x01 : 0) | (MediumPresent() ? 0x02 : 0));
      break;
    case kClassBusy: e[1] = longOp ? 0x01 : 0x00; break;
  }
  d[2] = uint8_t(cls);
  d.insert(d.end(), e, e + 4);
  PutBe16(d.data(), uint32_t(d.size() - 2));
  return DataIn(c, d.data(), d.size(), allocation);
}

Reply Drive::GetPerformance(const Command& c) {
  const uint8_t type = c.cdb[10];
  const bool write = (c.cdb[1] & 0x04) != 0;
  const bool except = (c.cdb[1] & 0x03) != 0;
  const uint32_t maxDescriptors = Be16(c.cdb + 8);
  const uint32_t allocation = 8 + maxDescriptors * 16;
  const Medium m = MediumPresent() ? disc.medium : Medium::None;
  const uint32_t end = m == Medium::None ? 0 : std::max(disc.capacity, disc.RecordedEnd());
  std::vector<uint8_t> d(8, 0);
  auto add = [&d](const uint8_t (&e)[16]) { d.insert(d.end(), e, e + 16); };
  if (type == 0x00) {
    if (except) return Check(sense::kInvalidFieldInCdb);  // no exceptions to report
    d[4] = write ? 0x02 : 0x00;
    // One nominal performance over the whole disc (constant angular speed is not played).
    const uint32_t speed = write ? CurrentWriteSpeed() : CurrentReadSpeed();
    if (m != Medium::None && speed) {
      uint8_t e[16] = {};
      PutBe32(e + 4, speed);
      PutBe32(e + 8, end ? end - 1 : 0);
      PutBe32(e + 12, speed);
      add(e);
    }
  } else if (type == 0x03) {
    for (uint16_t speed : WriteSpeeds(settings.kind, m)) {
      uint8_t e[16] = {};
      e[0] = 0x00;  // default rotation control
      PutBe32(e + 4, end);
      PutBe32(e + 8, CurrentReadSpeed());
      PutBe32(e + 12, speed);
      add(e);
    }
  } else {
    return Check(sense::kInvalidFieldInCdb);
  }
  PutBe32(d.data(), uint32_t(d.size() - 4));
  return DataIn(c, d.data(), d.size(), allocation);
}

// The BD structures: disc information (00h), spare area information of a
// formatted BD-RE (0Ah), the list (FFh).
Reply Drive::ReadBdStructure(const Command& c) {
  const uint8_t format = c.cdb[7];
  const uint32_t allocation = Be16(c.cdb + 8);
  std::vector<uint8_t> d(4, 0);
  const bool spares = MediumPresent() && disc.medium == Medium::BdRe && disc.formatted &&
                      disc.formattedBlocks < disc.capacity;
  if (format == 0xFF) {
    std::vector<std::pair<uint8_t, uint16_t>> formats = {{0x00, 4 + 112}};
    if (spares) formats.push_back({0x0A, 12});
    formats.push_back({0xFF, 0});
    for (const auto& [f, len] : formats) {
      uint8_t e[4] = {f, 0x40, 0, 0};  // readable
      PutBe16(e + 2, len);
      d.insert(d.end(), e, e + 4);
    }
    PutBe16(d.data(), uint32_t(d.size() - 2));
    return DataIn(c, d.data(), d.size(), allocation);
  }
  Reply r;
  if (!CheckReady(r)) return r;
  if (!IsBd(disc.medium)) return Check(sense::kCannotReadIncompatible);
  if (c.cdb[6] != 0) return Check(sense::kInvalidFieldInCdb);  // one layer
  switch (format) {
    case 0x00: {  // disc information: one unit of the first layer
      std::vector<uint8_t> u(112, 0);
      u[0] = 'D';
      u[1] = 'I';
      u[2] = 0x01;  // unit format 1
      u[3] = 0x08;  // one unit in the block, sequence 0
      u[4] = 0x00;
      u[5] = 112;   // unit length
      std::memcpy(u.data() + 8, disc.medium == Medium::BdRe ? "BDW" : "BDR", 3);
      u[11] = 0x01;  // 120 mm, class 0, version 1
      u[12] = 0x11;  // one layer, layer 0, 25 GB
      std::memcpy(u.data() + 100, kDvdManufacturer, 6);
      std::memcpy(u.data() + 106, disc.medium == Medium::BdRe ? "W01" : "R01", 3);
      d.insert(d.end(), u.begin(), u.end());
      break;
    }
    case 0x0A: {  // spare area information: free and allocated spare blocks
      if (!spares) return Check(sense::kInvalidFieldInCdb);
      uint8_t e[12] = {};
      const uint32_t spare = disc.capacity - disc.formattedBlocks;
      PutBe32(e + 4, spare);
      PutBe32(e + 8, spare);
      d.insert(d.end(), e, e + sizeof e);
      break;
    }
    default: return Check(sense::kInvalidFieldInCdb);
  }
  PutBe16(d.data(), uint32_t(d.size() - 2));
  return DataIn(c, d.data(), d.size(), allocation);
}

Reply Drive::ReadDvdStructure(const Command& c) {
  const uint8_t format = c.cdb[7];
  const uint32_t allocation = Be16(c.cdb + 8);
  const int mediaType = c.cdb[1] & 0x0F;
  if (mediaType == 1 && settings.kind == DriveKind::BdWriter) return ReadBdStructure(c);
  if (mediaType != 0) return Check(sense::kInvalidFieldInCdb);
  const bool dl = MediumPresent() && IsDoubleLayer(disc.medium);
  std::vector<uint8_t> d(4, 0);
  if (format == 0xFF) {
    // The list of structures this drive returns for the disc in it.
    std::vector<uint8_t> formats = {0x00, 0x01, 0x04, 0x0E, 0x11};
    if (dl) formats.push_back(0x20);
    formats.push_back(0xFF);
    for (uint8_t f : formats) {
      uint8_t e[4] = {f, 0x40, 0, 0};  // readable
      uint16_t len = f == 0x00 || f == 0x04 ? 2048 : f == 0x01 ? 4 : f == 0x0E ? 64 : f == 0x11 ? 256
                     : f == 0x20 ? 12 : 0;
      PutBe16(e + 2, len);
      if (f == 0x20) e[1] |= 0x80;  // and can be sent
      d.insert(d.end(), e, e + 4);
    }
    PutBe16(d.data(), uint32_t(d.size() - 2));
    return DataIn(c, d.data(), d.size(), allocation);
  }
  Reply r;
  if (!CheckReady(r)) return r;
  if (!IsDvd(disc.medium)) return Check(sense::kCannotReadIncompatible);
  const int layer = c.cdb[6];
  if (layer != 0 && !(dl && layer == 1)) return Check(sense::kInvalidFieldInCdb);
  const DvdBook book = BookOf(disc.medium);
  const bool plus = disc.medium == Medium::DvdPlusR || disc.medium == Medium::DvdPlusRw ||
                    disc.medium == Medium::DvdPlusRDl;
  const bool dash = disc.medium == Medium::DvdR || disc.medium == Medium::DvdRwSequential ||
                    disc.medium == Medium::DvdRwRestricted || disc.medium == Medium::DvdRDl;
  switch (format) {
    case 0x00: {  // physical format information
      std::vector<uint8_t> p(2048, 0);
      p[0] = uint8_t(book.bookType << 4 | (plus ? 0x1 : 0x2));  // book type, part version
      p[1] = 0x0F;                                           // 120 mm, maximum rate not specified
      // Layers, track path (a double-layer recordable disc runs opposite) and layer type.
      p[2] = uint8_t((dl ? 0x20 | 0x10 : 0x00) | book.layerType);
      p[3] = 0x10;                                           // 0.267 um/bit, 0.74 um/track
      PutBe32(p.data() + 4, kDvdDataAreaStart);
      const uint32_t last = disc.Info().sequential || disc.medium == Medium::DvdRom
                                ? std::max(disc.RecordedEnd(), disc.medium == Medium::DvdRom ? 1u : disc.capacity)
                                : disc.capacity;
      if (dl) {
        // Opposite track path: layer 1 counts on from the complement of
        // layer 0's last sector.
        const uint32_t layer0 = disc.Layer0Blocks();
        const uint32_t layer0End = kDvdDataAreaStart + layer0 - 1;
        const uint32_t layer1Start = 0xFFFFFF - layer0End;
        const uint32_t onLayer1 = last > layer0 ? last - layer0 : 0;
        PutBe32(p.data() + 8, onLayer1 ? layer1Start + onLayer1 - 1 : layer0End);
        PutBe32(p.data() + 12, layer0End);
      } else {
        PutBe32(p.data() + 8, kDvdDataAreaStart + last - 1);
        PutBe32(p.data() + 12, 0);
      }
      d.insert(d.end(), p.begin(), p.end());
      break;
    }
    case 0x01: {  // copyright information: no protection, all regions
      const uint8_t e[4] = {0x00, 0x00, 0, 0};
      d.insert(d.end(), e, e + 4);
      break;
    }
    case 0x04: {  // disc manufacturing information
      std::vector<uint8_t> p(2048, 0);
      d.insert(d.end(), p.begin(), p.end());
      break;
    }
    case 0x0E: {  // pre-recorded information of DVD-R/-RW: manufacturer in fields 3 and 4
      if (!dash) return Check(sense::kInvalidFieldInCdb);
      std::vector<uint8_t> p(64, 0);
      p[0] = 0x01;                                             // field 1: disc application code
      p[8] = 0x03;                                             // field 3: first half of the name
      std::memcpy(p.data() + 9, kDvdManufacturer, 6);
      p[16] = 0x04;                                            // field 4: second half
      std::memcpy(p.data() + 17, kDvdManufacturer + 6, 2);
      d.insert(d.end(), p.begin(), p.end());
      break;
    }
    case 0x11: {  // ADIP information of DVD+R/+RW: manufacturer and media type
      if (!plus) return Check(sense::kInvalidFieldInCdb);
      std::vector<uint8_t> p(256, 0);
      p[0] = uint8_t(book.bookType << 4 | 0x1);
      p[1] = 0x0F;
      p[2] = uint8_t((dl ? 0x20 | 0x10 : 0x00) | book.layerType);
      std::memcpy(p.data() + 19, kDvdManufacturer, 8);
      std::memcpy(p.data() + 27, disc.medium == Medium::DvdPlusRw ? "W01" : dl ? "D01" : "R01", 3);
      d.insert(d.end(), p.begin(), p.end());
      break;
    }
    case 0x20: {  // layer boundary information: layer 0's capacity, settable until the first write
      if (!dl) return Check(sense::kInvalidFieldInCdb);
      uint8_t e[8] = {};
      e[0] = disc.RecordedEnd() > 0 ? 0x80 : 0x00;
      PutBe32(e + 4, disc.Layer0Blocks());
      d.insert(d.end(), e, e + sizeof e);
      break;
    }
    default: return Check(sense::kInvalidFieldInCdb);
  }
  PutBe16(d.data(), uint32_t(d.size() - 2));
  return DataIn(c, d.data(), d.size(), allocation);
}

Reply Drive::ReadHeader(const Command& c) {
  Reply r;
  if (!CheckReady(r)) return r;
  if (!disc.Info().cd) return Check(sense::kCannotReadIncompatible);
  const bool msf = (c.cdb[1] & 0x02) != 0;
  const uint32_t lba = Be32(c.cdb + 2);
  const uint32_t allocation = Be16(c.cdb + 7);
  if (!disc.IsReadable(lba, 1)) return Check(sense::kLbaOutOfRange);
  uint8_t d[8] = {};
  d[0] = 0x01;  // data mode 1
  PutAddress(d + 4, lba, msf);
  return DataIn(c, d, sizeof d, allocation);
}

}  // namespace vrec
