#pragma once
// The additional-sense-code table behind device_text::AscText (internal to
// texts): one row per (ASC, ASCQ) pair with a text, sorted by the pair.
#include <cstdint>

namespace device_text {

struct AscEntry {
  uint8_t asc;
  uint8_t ascq;
  const char* text;
};

extern const AscEntry kAscTable[];
extern const int kAscTableSize;

}  // namespace device_text
