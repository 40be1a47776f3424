#pragma once
// The media the recorder can hold, with the figures of real discs.
#include <cstdint>
#include <string>

namespace vrec {

enum class Medium { None, CdRom, CdR, CdRw, DvdRom, DvdR, DvdRam, DvdRwRestricted, DvdRwSequential, DvdPlusRw, DvdPlusR };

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

const MediumInfo& InfoOf(Medium m);
// Parses a vrec medium name ("cd-r", "dvd+rw", ...); false when unknown.
bool MediumFromName(const std::string& name, Medium* out);
const char* NameOf(Medium m);
inline bool IsDvd(Medium m) { return m != Medium::None && !InfoOf(m).cd; }
inline bool IsRandomWritable(Medium m) {
  return m == Medium::DvdRam || m == Medium::DvdPlusRw || m == Medium::DvdRwRestricted;
}

}  // namespace vrec
