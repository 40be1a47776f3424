#pragma once
// The additional-sense-code table behind mbconst::AscText (internal to
// mbConst): one row per (ASC, ASCQ) pair with a text, sorted by the pair.
#include <cstdint>

namespace mbconst {

struct AscEntry {
  uint8_t asc;
  uint8_t ascq;
  const char* text;
};

extern const AscEntry kAscTable[];
extern const int kAscTableSize;

}  // namespace mbconst
