/*
 * Keeps one constant table of disc types and looks rows up by enumerator or by the name used on
 * the command line. Both look-ups scan the table in order, and NameOf goes through InfoOf, so a
 * new medium needs one row here besides its enumerator.
 */
#include "tools/vrec/media.h"

namespace vrec {
namespace {

//  medium                     name          profile capacity        cd     wr     eras   seq    fmt    test
const MediumInfo kMedia[] = {
    {Medium::None,            "none",        0x0000, 0,               false, false, false, false, false, false},
    {Medium::CdRom,           "cd-rom",      0x0008, kCd80Blocks,     true,  false, false, false, false, false},
    {Medium::CdR,             "cd-r",        0x0009, kCd80Blocks,     true,  true,  false, true,  false, true},
    {Medium::CdRw,            "cd-rw",       0x000A, kCd80Blocks,     true,  true,  true,  true,  false, true},
    {Medium::DvdRom,          "dvd-rom",     0x0010, kDvdRomBlocks,   false, false, false, false, false, false},
    {Medium::DvdR,            "dvd-r",       0x0011, kDvdMinusBlocks, false, true,  false, true,  false, true},
    {Medium::DvdRam,          "dvd-ram",     0x0012, kDvdRamBlocks,   false, true,  true,  false, true,  false},
    {Medium::DvdRwRestricted, "dvd-rw-ro",   0x0013, kDvdMinusBlocks, false, true,  true,  false, true,  true},
    {Medium::DvdRwSequential, "dvd-rw-seq",  0x0014, kDvdMinusBlocks, false, true,  true,  true,  true,  true},
    {Medium::DvdPlusRw,       "dvd+rw",      0x001A, kDvdPlusBlocks,  false, true,  true,  false, true,  false},
    {Medium::DvdPlusR,        "dvd+r",       0x001B, kDvdPlusBlocks,  false, true,  false, true,  false, false},
    {Medium::DvdPlusRDl,      "dvd+r-dl",    0x002B, kDvdPlusDlBlocks, false, true, false, true,  false, false},
    {Medium::DvdRDl,          "dvd-r-dl",    0x0015, kDvdMinusDlBlocks, false, true, false, true, false, false},
    {Medium::BdR,             "bd-r",        0x0041, kBdBlocks,       false, true,  false, true,  false, false},
    {Medium::BdRe,            "bd-re",       0x0043, kBdBlocks,       false, true,  true,  false, true,  false},
};

}  // namespace

// The reference points into static storage and stays valid for the whole run. Rows are matched by
// their medium field, so their order need not follow the enum.
const MediumInfo& InfoOf(Medium m) {
  for (const MediumInfo& i : kMedia)
    if (i.medium == m) return i;
  // A value without a row gets the figures of the first one, so Medium::None must stay at the top.
  return kMedia[0];
}

bool MediumFromName(const std::string& name, Medium* out) {
  for (const MediumInfo& i : kMedia) {
    // The comparison is exact and case-sensitive: "CD-R" is not found, while "none" succeeds and
    // yields Medium::None.
    if (name == i.name) {
      *out = i.medium;
      return true;
    }
  }
  // *out is left as it was.
  return false;
}

const char* NameOf(Medium m) { return InfoOf(m).name; }

}  // namespace vrec
