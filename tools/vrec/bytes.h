#pragma once
// Big-endian fields of CDBs and MMC replies, and MSF addresses.
#include <cstddef>
#include <cstdint>

namespace vrec {

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void PutBe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void PutBe24(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 16); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v); }
inline void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// A CD address as minute, second, frame; LBA 0 is 00:02:00.
struct Msf { uint8_t m, s, f; };
inline Msf MsfFromLba(int64_t lba) {
  int64_t v = lba + 150;
  if (v < 0) v = 0;
  return Msf{uint8_t(v / 4500), uint8_t(v / 75 % 60), uint8_t(v % 75)};
}
// The 4-byte address field of TOC and disc information replies.
inline void PutAddress(uint8_t* p, int64_t lba, bool msf) {
  if (msf) {
    Msf a = MsfFromLba(lba);
    p[0] = 0; p[1] = a.m; p[2] = a.s; p[3] = a.f;
  } else {
    PutBe32(p, static_cast<uint32_t>(lba));
  }
}

}  // namespace vrec
