#pragma once
// The commands of the read-back of a written session, returning how
// the command ended: completed, answered with CHECK CONDITION (the sense
// bytes and the drive's error text), or never answered by the drive (the
// transport failed, the request timed out, or no drive is selected).
#include <cstdint>
#include <string>

#include "device/scsi_device.h"

namespace device {

enum class CommandEnd { Good, CheckCondition, TransportFailure };

struct CommandOutcome {
  CommandEnd end = CommandEnd::TransportFailure;
  uint8_t senseKey = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  std::string errorText;  // the device's text of the failure; empty when Good
  bool Good() const { return end == CommandEnd::Good; }
  bool NoMedium() const { return end == CommandEnd::CheckCondition && senseKey == kSenseNotReady && asc == kAscNoMedium; }

  static constexpr uint8_t kSenseNotReady = 0x02;
  static constexpr uint8_t kSenseMediumError = 0x03;
  static constexpr uint8_t kAscNoMedium = 0x3A;
};

// READ(10) of `blocks` 2048-byte blocks from `lba` into buf (len bytes).
CommandOutcome ReadBlocks(TSCSIDevice& device, uint32_t lba, uint16_t blocks, void* buf, uint32_t len);

// The longest transfer the host adapter takes, in bytes, as its inquiry
// record gives it (0 when it does not say).
uint32_t MaxTransferBytes(const TSCSIDevice& device);

// READ TRACK INFORMATION addressed by session number (type 10b): the first
// track of that session, its start block and its size in blocks.
CommandOutcome ReadSessionTrack(TSCSIDevice& device, uint16_t session, uint32_t& start, uint32_t& size);

}  // namespace device
