#pragma once
// The backups of an overwritable disc (DVD+RW, DVD-RAM, restricted-
// overwrite DVD-RW), which keeps no session table: the ISO 9660 volumes
// this component lays out one after another. The first one starts at
// block 0; each later one starts where the volume before it ends, and
// block 0 carries the newest one's descriptors (the header). The header
// takes the first volume's own descriptors; the second volume keeps a copy
// of them at its start, in its system area, which is where the first
// volume is then read from.
//
// A disc of another program answers at least its newest volume: the one
// that block 16 describes. The blocks come from the caller; nothing here
// sends a command.
#include <cstdint>
#include <string>
#include <vector>

#include "image/session_records.h"

namespace image {

// One volume: its system area starts at `start` (its descriptors are read
// 16 blocks after it, through VolumeView), its blocks end before `end`;
// `descriptors` is where its descriptor set actually lies.
struct VolumeOnDisc {
  int64_t start = 0;
  int64_t end = 0;
  int64_t descriptors = 16;
};

struct VolumeChain {
  std::vector<VolumeOnDisc> volumes;  // oldest first; empty: no volume at block 16
  bool readFailed = false;            // block 16 could not be read: nothing is known
  int64_t failedBlock = -1;
};

VolumeChain OverwritableVolumes(const BlockSource& read);

// The volume's blocks as ReadSessionRecords(view, volume.start) reads
// them: its descriptor set at start + 16, wherever it lies on the disc.
BlockSource VolumeView(const BlockSource& read, const VolumeOnDisc& volume);

}  // namespace image
