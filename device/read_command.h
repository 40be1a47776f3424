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

}  // namespace device
