// READ CD and READ CD MSF of mode 1 data: user data with the header and
// sync the disc carries in front of it. EDC/ECC, C2 errors and
// sub-channels are not given out (05h/24h/00h), audio and mode 2 sectors
// are not recorded (05h/64h/00h).
#include <cstring>
#include <vector>

#include "tools/vrec/bytes.h"
#include "tools/vrec/drive.h"

namespace vrec {
namespace {

constexpr uint8_t kSync = 0x80, kHeader = 0x20, kUserData = 0x10;
// Expected sector types: any, or CD-ROM mode 1.
constexpr int kAnySector = 0, kMode1Sector = 2;

uint8_t Bcd(uint8_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

int64_t LbaOfMsf(const uint8_t* p) { return (int64_t(p[0]) * 60 + p[1]) * 75 + p[2] - 150; }

}  // namespace

Reply Drive::ReadCdBlocks(const Command& c, int64_t lba, int64_t count) {
  Reply r;
  if (!CheckReady(r)) return r;
  if (!disc.Info().cd) return Check(sense::kCannotReadIncompatible);
  const int type = (c.cdb[1] >> 2) & 0x07;
  if (type != kAnySector && type != kMode1Sector) return Check(sense::kIllegalModeForTrack);
  const uint8_t select = c.cdb[9];
  const int headerCodes = (select >> 5) & 0x03;
  if ((select & 0x0F) != 0 || c.cdb[10] != 0 || headerCodes > 1 || ((select & kSync) && !(select & kUserData)))
    return Check(sense::kInvalidFieldInCdb);
  if (lba < 0 || count < 0) return Check(sense::kLbaOutOfRange);
  if (count == 0) return r;
  const size_t perBlock = ((select & kSync) ? 12 : 0) + ((select & kHeader) ? 4 : 0) + ((select & kUserData) ? kBlockSize : 0);
  if (uint64_t(c.dataInCap) < perBlock * uint64_t(count)) {
    r.delivery = Delivery::DataLengthMismatch;
    return r;
  }
  if (!disc.IsReadable(uint32_t(lba), uint32_t(count))) return Check(sense::kLbaOutOfRange);
  if (settings.mediumErrorLba >= lba && settings.mediumErrorLba < lba + count) {
    r = Check(sense::kUnrecoveredReadError);
    r.information = settings.mediumErrorLba;
    return r;
  }
  std::vector<uint8_t> data(kBlockSize);
  uint8_t* out = c.dataIn;
  for (int64_t b = lba; b < lba + count; ++b) {
    if (select & kSync) {
      std::memset(out, 0xFF, 12);
      out[0] = out[11] = 0x00;
      out += 12;
    }
    if (select & kHeader) {
      const Msf a = MsfFromLba(b);
      out[0] = Bcd(a.m);
      out[1] = Bcd(a.s);
      out[2] = Bcd(a.f);
      out[3] = 0x01;  // mode 1
      out += 4;
    }
    if (select & kUserData) {
      if (!store_ || !store_->Read(uint64_t(b) * kBlockSize, out, kBlockSize)) return Check(sense::kUnrecoveredReadError);
      out += kBlockSize;
    }
  }
  r.dataInLen = uint32_t(out - c.dataIn);
  return r;
}

Reply Drive::ReadCd(const Command& c) { return ReadCdBlocks(c, Be32(c.cdb + 2), Be24(c.cdb + 6)); }

Reply Drive::ReadCdMsf(const Command& c) {
  const int64_t start = LbaOfMsf(c.cdb + 3), end = LbaOfMsf(c.cdb + 6);
  if (end < start) return Check(sense::kInvalidFieldInCdb);
  return ReadCdBlocks(c, start, end - start);
}

}  // namespace vrec
