/*
 * Sends the commands through the caller's device object and hands each outcome back unchanged,
 * keeping nothing between calls. The shorter ReadSessionTrack runs the fuller one and picks two
 * fields from it. MaxTransferBytes sends nothing: it only decodes the adapter record the device
 * already holds.
 */
#include "device/read_command.h"

#include "device/cdb.h"
#include "device/mmc_replies.h"

namespace device {
namespace {

constexpr uint8_t kAddressBySession = 0x02;
// Track information byte 6 bit 6 (Blank), byte 7 bits 1 (LRA_V) and 0 (NWA_V).
constexpr uint8_t kTrackBlank = 0x40;
constexpr uint8_t kLastRecordedValid = 0x02;
constexpr uint8_t kNextWritableValid = 0x01;

}  // namespace

CommandOutcome ReadBlocks(TSCSIDevice& device, uint32_t lba, uint16_t blocks, void* buf, uint32_t len) {
  return device.Read10(lba, blocks, buf, len);
}

uint32_t MaxTransferBytes(const TSCSIDevice& device) {
  // The limit sits in bytes 4 to 7 of HA_Unique, lowest byte first: 00 00 01 00 gives 65536.
  const uint8_t* u = device.HostAdapterRecord().HA_Unique + 4;
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

CommandOutcome ReadSessionTrack(TSCSIDevice& device, uint16_t session, SessionTrack& track) {
  alignas(8) uint8_t reply[sizeof(mmc::TrackInformation)] = {};
  cdb::Command c(cdb::READ_TRACK_INFORMATION, 10, kFlagsDataIn);
  c.Byte(1, kAddressBySession).Be32(2, session).Be16(7, sizeof reply).Data(reply, sizeof reply);
  CommandOutcome o = device.ExecuteCommand(c.Srb(), cdb::kTrackInformationLimitMs);
  // After a failure the caller's track keeps its earlier values, so the outcome has to be tested
  // before a field is used.
  if (o.Good()) {
    track.start = mmc::Be32(reply + 8);
    track.size = mmc::Be32(reply + 24);
    track.blank = (reply[6] & kTrackBlank) != 0;
    track.nextWritableValid = (reply[7] & kNextWritableValid) != 0;
    track.nextWritable = mmc::Be32(reply + 12);
    track.lastRecordedValid = (reply[7] & kLastRecordedValid) != 0;
    track.lastRecorded = mmc::Be32(reply + 28);
  }
  return o;
}

CommandOutcome ReadSessionTrack(TSCSIDevice& device, uint16_t session, uint32_t& start, uint32_t& size) {
  SessionTrack track;
  CommandOutcome o = ReadSessionTrack(device, session, track);
  if (o.Good()) {
    start = track.start;
    size = track.size;
  }
  return o;
}

}  // namespace device
