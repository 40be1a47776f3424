/*
 * Turns a finished request record into an outcome by reading its status once, building the failure
 * text, then choosing the ending separately from the raw bytes.
 */
#include "device/command_outcome.h"

#include <cstring>

#include "device/texts.h"

namespace device {

CommandOutcome OutcomeOf(const aspi::SRB_ExecSCSICmd& srb) {
  CommandOutcome o;
  // Acquire ordering keeps the sense and status reads below from moving ahead of this load.
  const uint8_t status = __atomic_load_n(&srb.hdr.SRB_Status, __ATOMIC_ACQUIRE);
  if (status == aspi::SS_COMP) {
    o.end = CommandEnd::Good;
    return o;
  }
  if (status == aspi::SS_PENDING) return o;

  bool busy = false;
  std::string text = device_text::StatusText(status, srb.SRB_HaStat, srb.SRB_TargStat, busy);
  const uint8_t* s = srb.SenseArea;
  if (text == device_text::kCheckCondition) {
    // A zero first byte means no sense arrived, so the generic check-condition text is dropped.
    if (s[0] == 0)
      text.clear();
    else if (sense::IsFixedFormat(s[0]))
      text = device_text::SenseKeyText(s[sense::kKeyByte]);
    else
      text = device_text::kUnknown;
  }
  std::memcpy(o.sense.data(), s, o.sense.size());
  if (s[sense::kAdditionalLengthByte] != 0)
    text += " (" + device_text::AscTextOrCodes(s[sense::kAscByte], s[sense::kAscqByte]) + ")";
  o.errorText = text;

  // Fixed-format sense outranks busy; without either, SS_ERR with SRB_HaStat 0 is TargetStatus,
  // while SS_ABORTED falls through to TransportFailure.
  if (sense::IsFixedFormat(s[0]))
    o.end = CommandEnd::CheckCondition;
  else if (busy)
    o.end = CommandEnd::TargetBusy;
  else if (status == aspi::SS_ERR && srb.SRB_HaStat == 0)
    o.end = CommandEnd::TargetStatus;
  else
    o.end = CommandEnd::TransportFailure;
  return o;
}

}  // namespace device
