#include "device/read_command.h"

#include "device/cdb.h"
#include "device/mmc_replies.h"

namespace device {
namespace {

constexpr uint8_t kAddressBySession = 0x02;

CommandOutcome OutcomeOf(const TSCSIDevice& device, bool completed) {
  CommandOutcome o;
  if (completed) {
    o.end = CommandEnd::Good;
    return o;
  }
  o.errorText = device.LastErrorText();
  // Only sense the drive sent (fixed or descriptor format) is a drive's answer.
  const uint8_t code = device.LastSense()[0] & 0x7F;
  if (code == 0x70 || code == 0x71) {
    o.end = CommandEnd::CheckCondition;
    o.senseKey = device.LastSenseKey();
    o.asc = device.LastAsc();
    o.ascq = device.LastAscq();
  }
  return o;
}

}  // namespace

CommandOutcome ReadBlocks(TSCSIDevice& device, uint32_t lba, uint16_t blocks, void* buf, uint32_t len) {
  return OutcomeOf(device, device.Read10(lba, blocks, buf, len));
}

uint32_t MaxTransferBytes(const TSCSIDevice& device) {
  const uint8_t* u = device.HostAdapterRecord().HA_Unique + 4;
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

CommandOutcome ReadSessionTrack(TSCSIDevice& device, uint16_t session, uint32_t& start, uint32_t& size) {
  alignas(8) uint8_t reply[sizeof(mmc::TrackInformation)] = {};
  cdb::Command c(cdb::READ_TRACK_INFORMATION, 10, kFlagsDataIn);
  c.Byte(1, kAddressBySession).Be32(2, session).Be16(7, sizeof reply).Data(reply, sizeof reply);
  device.ExecuteCommand(c.Srb(), cdb::kTrackInformationLimitMs);
  const bool completed = __atomic_load_n(&c.Srb().hdr.SRB_Status, __ATOMIC_ACQUIRE) == aspi::SS_COMP;
  CommandOutcome o = OutcomeOf(device, completed);
  if (o.Good()) {
    start = mmc::Be32(reply + 8);
    size = mmc::Be32(reply + 24);
  }
  return o;
}

}  // namespace device
