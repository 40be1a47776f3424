#pragma once
// What the search for the ISO 9660 volume at the start of an overwritable
// disc found: a volume and its size, good reads that show there is none,
// or the read that failed, with how it ended. A failed read is no answer
// about the disc: whoever decides from the search (where a session goes,
// whether a format may run, how much is in use) tells the three apart.
#include <cstdint>

#include "device/command_outcome.h"

namespace device {

enum class VolumeAnswer {
  NotSearched,  // nothing was asked of the drive
  Found,        // a primary or supplementary descriptor gave the volume's size
  NoVolume,     // the drive answered that nothing is recorded there, or every block read good without one
  ReadFailed,   // a read failed: what the disc holds is not known
};

struct VolumeSearch {
  VolumeAnswer answer = VolumeAnswer::NotSearched;
  uint32_t blocks = 0;       // Found: the volume space size
  uint32_t failedBlock = 0;  // ReadFailed: the block whose read failed
  CommandOutcome failure;    // ReadFailed: how that read ended

  bool Found() const { return answer == VolumeAnswer::Found; }
  bool NoVolume() const { return answer == VolumeAnswer::NoVolume; }
  bool ReadFailed() const { return answer == VolumeAnswer::ReadFailed; }
  // The blocks the volume takes from block 0: 0 when there is none. Only
  // meaningful for a good answer (Found or NoVolume).
  uint32_t VolumeBlocks() const { return Found() ? blocks : 0; }
};

}  // namespace device
