// The command operations: one SCSI command each, built from its row of the
// command table and sent through ExecuteCommand. Each returns its outcome,
// or True exactly when the command completed (SRB_Status 01h).
#include <cstdio>
#include <cstring>
#include <string>

#include "device/cdb.h"
#include "device/passthrough_emulation.h"
#include "device/scsi_device.h"

using cdb::Command;

// The one way from the operations in this class file to ExecuteCommand; the time limit is in
// milliseconds.
device::CommandOutcome TSCSIDevice::Send(aspi::SRB_ExecSCSICmd& srb, int timeoutMs) {
  return ExecuteCommand(srb, timeoutMs);
}

device::CommandOutcome TSCSIDevice::TestUnitReady(int timeoutMs) {
  Command c(cdb::TEST_UNIT_READY, 6, kFlagsNoData);
  return Send(c.Srb(), timeoutMs);
}

void TSCSIDevice::RezeroUnit() {
  Command c(cdb::REZERO_UNIT, 6, kFlagsNoData);
  Send(c.Srb(), cdb::kDefaultLimitMs);
}

// The same len is the allocation length and the transfer size, so buf must hold at least that many
// bytes.
bool TSCSIDevice::RequestSense(void* buf, uint8_t len) {
  Command c(cdb::REQUEST_SENSE, 6, kFlagsDataIn);
  c.Byte(4, len).Data(buf, len);
  return Send(c.Srb(), cdb::kDefaultLimitMs).Good();
}

// The 6-byte command has no length field for the parameter list, so len reaches the pass-through
// only as the transfer size.
device::CommandOutcome TSCSIDevice::FormatUnit(uint8_t byte1, const void* data, uint32_t len) {
  Command c(cdb::FORMAT_UNIT, 6, kFlagsDataOut);
  c.Byte(1, byte1).Data(data, len);
  return Send(c.Srb(), cdb::kDefaultLimitMs);
}

// The Immed flag lets the drive answer before blanking ends: a good outcome means it has started,
// and the caller has to wait for the drive to become ready.
device::CommandOutcome TSCSIDevice::Blank(uint8_t blankingType) {
  Command c(cdb::BLANK, 12, kFlagsNoData);
  c.Byte(1, uint8_t(blankingType | cdb::kBlankImmed));
  return Send(c.Srb(), cdb::kBlankLimitMs);
}

bool TSCSIDevice::Inquiry() {
  Command c(cdb::INQUIRY, 6, kFlagsDataIn);
  // 80h is 128, the same as the transfer size; the two have to change together.
  c.Byte(4, 0x80).Data(inquiry_.data(), 128);
  return Send(c.Srb(), cdb::kDefaultLimitMs).Good();
}

bool TSCSIDevice::LoadEject(bool eject) {
  // Set before the command is sent, so the switch is already on while the tray moves.
  spti::SetReleaseHandle(true);
  Command c(cdb::START_STOP_UNIT, 6, kFlagsNoData);
  // Bit 1 moves the tray and bit 0 starts the disc: 02h ejects, 03h loads and spins up.
  c.Byte(4, eject ? 0x02 : 0x03);
  bool ok = Send(c.Srb(), cdb::kLoadEjectLimitMs).Good();
  // From here on the pass-through handle stays open across commands until
  // someone sets the release switch again.
  spti::SetReleaseHandle(false);
  return ok;
}

bool TSCSIDevice::AllowMediumRemoval(bool allow) {
  // Only unlocking turns the switch on beforehand; locking leaves it as it was. Both turn it off
  // afterwards, whether or not the command succeeded.
  if (allow) spti::SetReleaseHandle(true);
  Command c(cdb::PREVENT_ALLOW_MEDIUM_REMOVAL, 6, kFlagsNoData);
  c.Byte(4, allow ? 0x00 : 0x01);
  bool ok = Send(c.Srb(), cdb::kDefaultLimitMs).Good();
  spti::SetReleaseHandle(false);
  return ok;
}

bool TSCSIDevice::ReadCapacity(uint32_t& lastLba, uint32_t& blockLen) {
  // smallBlock_ is shared with ReadBufferCapacity and the format capacity query, so its contents
  // last only until the next of these calls.
  std::memset(smallBlock_.data(), 0, sizeof(mmc::CapacityReply));
  Command c(cdb::READ_CAPACITY, 10, kFlagsDataIn);
  c.Data(smallBlock_.data(), sizeof(mmc::CapacityReply));
  if (!Send(c.Srb(), cdb::kDefaultLimitMs).Good()) return false;
  // This is the address of the last block, not a count: a disc of 1000 blocks gives 999. On
  // failure neither output is written.
  lastLba = mmc::Be32(&smallBlock_[0]);
  blockLen = mmc::Be32(&smallBlock_[4]);
  return true;
}

// Nothing here checks blocks against len. The caller keeps them in step, as FindISOVolumeSize does
// with 1 block and 2048 bytes.
device::CommandOutcome TSCSIDevice::Read10(uint32_t lba, uint16_t blocks, void* buf, uint32_t len) {
  Command c(cdb::READ_10, 10, kFlagsDataIn);
  c.Be32(2, lba).Be16(7, blocks).Data(buf, len);
  return Send(c.Srb(), cdb::kDefaultLimitMs);
}

// The caller supplies the request flags, which go into the request block and not into the command
// bytes.
device::CommandOutcome TSCSIDevice::Write10(uint32_t lba, uint16_t blocks, const void* buf, uint32_t len,
                                            uint8_t flags) {
  Command c(cdb::WRITE_10, 10, flags);
  c.Be32(2, lba).Be16(7, blocks).Data(buf, len);
  return Send(c.Srb(), cdb::kWriteLimitMs);
}

device::CommandOutcome TSCSIDevice::SynchronizeCache(int timeoutMs, bool immed) {
  Command c(cdb::SYNCHRONIZE_CACHE, 10, kFlagsNoData);
  // With this bit the drive answers at once, so a good outcome no longer means that the cache has
  // been written out.
  if (immed) c.Byte(1, 0x02);
  return Send(c.Srb(), timeoutMs);
}

bool TSCSIDevice::ReadTOC(uint8_t format, void* dest, uint32_t len, uint8_t number, bool msf, uint8_t control) {
  // The allocation length is one byte here; a longer request would ask the
  // drive for less than the caller expects, so it is refused.
  if (len > 255) return false;
  Command c(cdb::READ_TOC, 10, kFlagsDataIn);
  // Asks for addresses as minutes, seconds and frames instead of block numbers.
  if (msf) c.Byte(1, 0x02);
  c.Byte(2, format).Byte(6, number).Byte(8, uint8_t(len)).Byte(9, control).Data(dest, len);
  return Send(c.Srb(), cdb::kDefaultLimitMs).Good();
}

bool TSCSIDevice::GetConfiguration(uint8_t rt, uint16_t feature, void* dest, uint32_t len) {
  Command c(cdb::GET_CONFIGURATION, 10, kFlagsDataIn);
  // Only the low bytes of feature and len are sent: 002Fh goes out as 2Fh and 114 as 72h. Both
  // arguments must therefore stay below 100h.
  c.Byte(1, rt).Byte(3, uint8_t(feature)).Byte(8, uint8_t(len)).Data(dest, len);
  return Send(c.Srb(), cdb::kGetConfigurationLimitMs).Good();
}

device::CommandOutcome TSCSIDevice::ReadDiscInformation(void* buf, uint32_t len) {
  Command c(cdb::READ_DISC_INFORMATION, 10, kFlagsDataIn);
  // The allocation length is one byte here too, so len must not exceed 255.
  c.Byte(8, uint8_t(len)).Data(buf, len);
  return Send(c.Srb(), cdb::kDefaultLimitMs);
}

device::CommandOutcome TSCSIDevice::RefreshDiscInformation() {
  // Cleared first so that a failed read does not leave the previous disc's data for callers that
  // ignore the outcome.
  std::memset(&discInfo_, 0, sizeof discInfo_);
  device::CommandOutcome o = ReadDiscInformation(&discInfo_, sizeof discInfo_);
  // The reply is read straight into the structure, so the big-endian length is converted in place,
  // and only after a good read.
  if (o) discInfo_.DataLength = mmc::Be16(reinterpret_cast<const uint8_t*>(&discInfo_));
  return o;
}

bool TSCSIDevice::ReadTrackInformation(uint8_t track) {
  std::memset(&trackInfo_, 0, sizeof trackInfo_);
  Command c(cdb::READ_TRACK_INFORMATION, 10, kFlagsDataIn);
  // The 01h in byte 1 makes byte 5 a track number; FFh there stands for the invisible track.
  c.Byte(1, 0x01).Byte(5, track).Byte(8, 0x28).Data(&trackInfo_, sizeof trackInfo_);
  if (!Send(c.Srb(), cdb::kTrackInformationLimitMs).Good()) return false;
  // raw points into the structure being changed. Each field is converted from its own bytes, so
  // the offsets must match the layout and each conversion may run once: 00 00 08 00 at byte 24
  // becomes a track size of 2048.
  const auto* raw = reinterpret_cast<const uint8_t*>(&trackInfo_);
  mmc::TrackInformation& t = trackInfo_;
  t.DataLength = mmc::Be16(raw + 0);
  t.TrackStartAddress = mmc::Be32(raw + 8);
  t.NextWritableAddress = mmc::Be32(raw + 12);
  t.FreeBlocks = mmc::Be32(raw + 16);
  t.FixedPacketSize = mmc::Be32(raw + 20);
  t.TrackSize = mmc::Be32(raw + 24);
  t.LastRecordedAddress = mmc::Be32(raw + 28);
  return true;
}

bool TSCSIDevice::ReserveTrack(uint32_t blocks) {
  Command c(cdb::RESERVE_TRACK, 10, kFlagsNoData);
  // The reservation size is counted in blocks, not bytes, and fills bytes 5 to 8.
  c.Be32(5, blocks);
  return Send(c.Srb(), cdb::kDefaultLimitMs).Good();
}

bool TSCSIDevice::SendOPCInformation() {
  Command c(cdb::SEND_OPC_INFORMATION, 10, kFlagsNoData);
  // Has the drive run its own power calibration, so no parameter list is sent.
  c.Byte(1, 0x01);
  return Send(c.Srb(), cdb::kOpcLimitMs).Good();
}

bool TSCSIDevice::ModeSelect10(const void* data, uint32_t len) {
  if (len > kDataAreaSize) return false;
  // The caller may have built the list inside the shared area, perhaps not at its start, so the
  // copy has to allow for overlap.
  if (data != DataArea()) std::memmove(DataArea(), data, len);
  // The parameter list length is bytes 7-8: a drive page longer than 245
  // bytes makes a list above 255 bytes, which one byte would cut short.
  Command c(cdb::MODE_SELECT_10, 10, kFlagsDataOut);
  c.Byte(1, 0x10).Be16(7, uint16_t(len)).Data(DataArea(), len);
  return Send(c.Srb(), cdb::kDefaultLimitMs).Good();
}

// Reads through the shared data area and copies to dest on success. Of dest, clearLen + 1 bytes
// are cleared even when the call fails, so it must hold that many and also len: a clearLen of 255
// needs 256 bytes.
bool TSCSIDevice::ModeSense10(uint8_t page, void* dest, uint32_t clearLen, uint32_t len, bool defaults) {
  std::memset(dest, 0, clearLen + 1);
  if (len > kDataAreaSize) return false;
  // A short reply must not leave an older page behind in the shared area.
  std::memset(DataArea(), 0, len);
  Command c(cdb::MODE_SENSE_10, 10, kFlagsDataIn);
  // The top two bits of this byte choose which values are returned. 80h selects the defaults, so
  // page 2Ah is requested as AAh.
  c.Byte(2, uint8_t(defaults ? (page | 0x80) : page)).Be16(7, uint16_t(len)).Data(DataArea(), len);
  if (!Send(c.Srb(), cdb::kModeSenseLimitMs).Good()) return false;
  // Copies len bytes however few the drive sent; the rest are the zeros set above.
  std::memcpy(dest, DataArea(), len);
  return true;
}

device::CommandOutcome TSCSIDevice::CloseTrackSession(bool closeTrack, bool immed, bool finalizePlus) {
  Command c(cdb::CLOSE_TRACK_SESSION, 10, kFlagsNoData);
  if (immed) c.Byte(1, 0x01);
  // finalizePlus takes precedence over closeTrack. Without it, 1 closes a track and 2 closes the
  // session.
  c.Byte(2, finalizePlus ? 0x05 : closeTrack ? 0x01 : 0x02);
  if (closeTrack) c.Byte(5, 0xFF);
  return Send(c.Srb(), cdb::kCloseLimitMs);
}

// For close functions that CloseTrackSession does not offer; the caller fills in bytes 2 to 5
// directly.
device::CommandOutcome TSCSIDevice::CloseTrackSessionRaw(bool immed, uint8_t function, uint8_t b3, uint8_t b4, uint8_t b5) {
  Command c(cdb::CLOSE_TRACK_SESSION, 10, kFlagsNoData);
  if (immed) c.Byte(1, 0x01);
  c.Byte(2, function).Byte(3, b3).Byte(4, b4).Byte(5, b5);
  return Send(c.Srb(), cdb::kCloseLimitMs);
}

device::CommandOutcome TSCSIDevice::ReadBufferCapacity(uint32_t& size, uint32_t& free) {
  std::memset(smallBlock_.data(), 0, sizeof(mmc::BufferCapacity));
  Command c(cdb::READ_BUFFER_CAPACITY, 10, kFlagsDataIn);
  c.Byte(8, 0x20).Data(smallBlock_.data(), sizeof(mmc::BufferCapacity));
  device::CommandOutcome o = Send(c.Srb(), cdb::kDefaultLimitMs);
  if (!o) {
    // After a failure the free size reads as zero, so no stale room is reported, while
    // DeviceBufferSize and both outputs keep their values.
    DeviceFreeBufferSize = 0;
    return o;
  }
  size = mmc::Be32(&smallBlock_[4]);
  free = mmc::Be32(&smallBlock_[8]);
  DeviceBufferSize = size;
  // FFFFFFFFh is taken as no usable figure, and the whole buffer counts as free. The caller's free
  // still receives the raw value.
  DeviceFreeBufferSize = free == 0xFFFFFFFFu ? size : free;
  return o;
}

bool TSCSIDevice::SetStreaming(const void* data, uint32_t len) {
  Command c(cdb::SET_STREAMING, 12, kFlagsDataOut);
  // The list length has 16 bits in the command, so len must stay below 65536.
  c.Be16(9, uint16_t(len)).Data(data, len);
  return Send(c.Srb(), cdb::kDefaultLimitMs).Good();
}

bool TSCSIDevice::SetCDSpeed(uint16_t readSpeed, uint16_t writeSpeed) {
  Command c(cdb::SET_CD_SPEED, 12, kFlagsNoData);
  // A speed of 0 is sent as FFFFh, which asks the drive for its highest speed.
  c.Be16(2, readSpeed == 0 ? 0xFFFF : readSpeed).Be16(4, writeSpeed == 0 ? 0xFFFF : writeSpeed);
  return Send(c.Srb(), cdb::kDefaultLimitMs).Good();
}

bool TSCSIDevice::SendDVDStructure(uint8_t format, const void* data, uint32_t len) {
  Command c(cdb::SEND_DVD_STRUCTURE, 12, kFlagsDataOut);
  c.Byte(7, format).Be16(8, uint16_t(len)).Data(data, len);
  return Send(c.Srb(), cdb::kDefaultLimitMs).Good();
}

bool TSCSIDevice::SendDVDTimeStamp(const platform::LocalTime& when) {
  alignas(8) uint8_t list[22] = {};
  // The length field does not count its own two bytes: 22 - 2 = 20, or 14h.
  mmc::PutBe16(list, 0x0014);
  char stamp[24];
  // The remainders keep each number within its width, so the text has 14 digits: hour 7 and minute
  // 5 become 0705.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", when.year % 10000, when.month % 100,
                when.day % 100, when.hour % 100, when.minute % 100, when.second % 100);
  // The digits fill bytes 8 to 21, the end of the list, and the terminating zero is left out.
  std::memcpy(list + 8, stamp, 14);
  return SendDVDStructure(0x0F, list, sizeof list);
}

// The setting lasts only until the next LoadEject or AllowMediumRemoval, which both turn it off
// when they finish.
void TSCSIDevice::SetReleaseHandle(bool value) { spti::SetReleaseHandle(value); }
