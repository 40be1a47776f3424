#pragma once
// How one SCSI command ended, as the device object returns it: the class
// of the ending, the sense bytes the transport handed back, and the text
// the report shows for a failure.
#include <array>
#include <cstdint>
#include <string>

#include "device/aspi_records.h"
#include "device/sense_codes.h"

namespace device {

enum class CommandEnd {
  Good,            // the drive completed the command
  CheckCondition,  // the drive answered with fixed-format sense data (response code 70h or 71h)
  TargetBusy,      // the drive answered BUSY, without sense data
  // The drive answered another status without usable sense data:
  // RESERVATION CONFLICT, QUEUE FULL, or a check condition whose sense is
  // empty or not in fixed format.
  TargetStatus,
  // No answer of the drive: nothing was sent (no transport, no drive
  // selected), the transport refused the request, the host adapter
  // failed, or the command's time limit ran out.
  TransportFailure,
};

struct CommandOutcome {
  CommandEnd end = CommandEnd::TransportFailure;
  // What the transport left in the sense area of a failed request; zeros
  // after a success, a refusal or a time-out.
  std::array<uint8_t, aspi::kSenseAreaLen> sense{};
  std::string errorText;  // empty when Good

  bool Good() const { return end == CommandEnd::Good; }
  explicit operator bool() const { return Good(); }
  bool HasSense() const { return end == CommandEnd::CheckCondition; }
  // Sense key, ASC and ASCQ of a check condition; 0 for any other ending.
  uint8_t SenseKey() const { return HasSense() ? uint8_t(sense[sense::kKeyByte] & 0x0F) : 0; }
  uint8_t Asc() const { return HasSense() ? sense[sense::kAscByte] : 0; }
  uint8_t Ascq() const { return HasSense() ? sense[sense::kAscqByte] : 0; }
  // LOGICAL UNIT NOT READY: the drive is still at work (formatting,
  // closing, writing out its buffer).
  bool NotReady() const { return HasSense() && Asc() == sense::kAscNotReady; }
  bool NoMedium() const {
    return HasSense() && SenseKey() == sense::kKeyNotReady && Asc() == sense::kAscMediumNotPresent;
  }
};

// The outcome of a request record as the transport finished it: by
// SRB_Status, then the host adapter and target status, then the sense
// area. A record still pending (never completed) counts as a transport
// failure with no text.
CommandOutcome OutcomeOf(const aspi::SRB_ExecSCSICmd& srb);

}  // namespace device
