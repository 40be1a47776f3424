/*
 * Reads blocks back and finds where a session's track lies by sending commands through the device
 * object, and decodes the adapter's transfer limit from its inquiry record.
 */
#include "device/read_command.h"

#include "device/cdb.h"
#include "device/mmc_replies.h"

namespace device {
namespace {

constexpr uint8_t kAddressBySession = 0x02;

}  // namespace

CommandOutcome ReadBlocks(TSCSIDevice& device, uint32_t lba, uint16_t blocks, void* buf, uint32_t len) {
  return device.Read10(lba, blocks, buf, len);
}

uint32_t MaxTransferBytes(const TSCSIDevice& device) {
  const uint8_t* u = device.HostAdapterRecord().HA_Unique + 4;
  // Little-endian, unlike the drive replies: bytes 00 00 FF 00 give 00FF0000h, or 16711680 bytes.
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

CommandOutcome ReadSessionTrack(TSCSIDevice& device, uint16_t session, uint32_t& start, uint32_t& size) {
  alignas(8) uint8_t reply[sizeof(mmc::TrackInformation)] = {};
  cdb::Command c(cdb::READ_TRACK_INFORMATION, 10, kFlagsDataIn);
  c.Byte(1, kAddressBySession).Be32(2, session).Be16(7, sizeof reply).Data(reply, sizeof reply);
  CommandOutcome o = device.ExecuteCommand(c.Srb(), cdb::kTrackInformationLimitMs);
  // start and size keep the caller's values when the command fails.
  if (o.Good()) {
    start = mmc::Be32(reply + 8);
    size = mmc::Be32(reply + 24);
  }
  return o;
}

}  // namespace device
