#pragma once
// The commands of the read-back of a written session, returning how
// the command ended.
#include <cstdint>

#include "device/command_outcome.h"
#include "device/scsi_device.h"

namespace device {

// READ(10) of `blocks` 2048-byte blocks from `lba` into buf (len bytes).
CommandOutcome ReadBlocks(TSCSIDevice& device, uint32_t lba, uint16_t blocks, void* buf, uint32_t len);

// The longest transfer the host adapter takes, in bytes, as its inquiry
// record gives it (0 when it does not say).
uint32_t MaxTransferBytes(const TSCSIDevice& device);

// READ TRACK INFORMATION addressed by session number (type 10b): the first
// track of that session, its start block and its size in blocks.
CommandOutcome ReadSessionTrack(TSCSIDevice& device, uint16_t session, uint32_t& start, uint32_t& size);

// The same reply with what it says of the blocks recorded in the track.
struct SessionTrack {
  uint32_t start = 0;
  uint32_t size = 0;              // the track's size (on overwritable media: the formatted area)
  bool blank = false;             // nothing recorded in the track yet
  bool nextWritableValid = false;  // NWA_V: the track is open for writing
  uint32_t nextWritable = 0;
  bool lastRecordedValid = false;  // LRA_V
  uint32_t lastRecorded = 0;
};
CommandOutcome ReadSessionTrack(TSCSIDevice& device, uint16_t session, SessionTrack& track);

}  // namespace device
