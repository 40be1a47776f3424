#pragma once
// The media the recorder can hold, with the figures of real discs.
#include <cstdint>
#include <string>

namespace vrec {

enum class Medium {
  None, CdRom, CdR, CdRw, DvdRom, DvdR, DvdRam, DvdRwRestricted, DvdRwSequential, DvdPlusRw, DvdPlusR,
  DvdPlusRDl, DvdRDl, BdR, BdRe
};

struct MediumInfo {
  Medium medium;
  const char* name;       // as the vrec command spells it
  uint16_t profile;       // MMC current profile
  uint32_t capacity;      // user blocks of 2048 bytes
  bool cd;
  bool writable;          // the drive can record on it at all
  bool erasable;          // disc information "erasable" bit
  bool sequential;        // written at the next writable address, closed by sessions
  bool formattable;       // FORMAT UNIT applies
  bool testWrite;         // the medium supports simulated recording
};

// 80-minute CD: ATIP lead-out start 79:59:72, i.e. LBA 359,847.
constexpr uint32_t kCd80Blocks = 359847;
constexpr uint32_t kDvdMinusBlocks = 2298496;   // DVD-R / DVD-RW 4.7 GB
constexpr uint32_t kDvdPlusBlocks = 2295104;    // DVD+R / DVD+RW 4.7 GB
constexpr uint32_t kDvdRamBlocks = 2236704;     // DVD-RAM 4.7 GB, formatted with spares
constexpr uint32_t kDvdRomBlocks = 2295104;
constexpr uint32_t kDvdPlusDlBlocks = 4173824;  // DVD+R DL 8.5 GB, 2,086,912 per layer
constexpr uint32_t kDvdMinusDlBlocks = 4171712; // DVD-R DL 8.5 GB, 2,085,856 per layer
constexpr uint32_t kBdBlocks = 12219392;        // BD-R / BD-RE single layer 25 GB, no spare areas
// BD-RE formatted with the default spare areas (12,288 clusters of 32 blocks).
constexpr uint32_t kBdCluster = 32;
constexpr uint32_t kBdDefaultSpareClusters = 0x3000;
constexpr uint32_t kBdReDefaultBlocks = kBdBlocks - kBdDefaultSpareClusters * kBdCluster;  // 11,826,176
// The spare sizes (clusters) a BD-RE offers for FORMAT UNIT type 30h: default, large, small.
constexpr uint32_t kBdReSpareChoices[] = {0x3000, 0x5000, 0x1000};

const MediumInfo& InfoOf(Medium m);
// Parses a vrec medium name ("cd-r", "dvd+rw", ...); false when unknown.
bool MediumFromName(const std::string& name, Medium* out);
const char* NameOf(Medium m);
inline bool IsBd(Medium m) { return m == Medium::BdR || m == Medium::BdRe; }
inline bool IsDvd(Medium m) { return m != Medium::None && !InfoOf(m).cd && !IsBd(m); }
inline bool IsDoubleLayer(Medium m) { return m == Medium::DvdPlusRDl || m == Medium::DvdRDl; }
inline bool IsRandomWritable(Medium m) {
  return m == Medium::DvdRam || m == Medium::DvdPlusRw || m == Medium::DvdRwRestricted || m == Medium::BdRe;
}
// Media without write types: the drive ignores the write parameters page
// (and takes no test write on them).
inline bool IgnoresWritePage(Medium m) {
  return m == Medium::DvdPlusR || m == Medium::DvdPlusRDl || IsBd(m);
}
// Blocks of one ECC block (DVD) or cluster (BD); 1 on CD.
inline uint32_t BlockingOf(Medium m) { return IsBd(m) ? kBdCluster : InfoOf(m).cd || m == Medium::None ? 1 : 16; }

}  // namespace vrec
