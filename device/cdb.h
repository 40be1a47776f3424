#pragma once
// The command descriptor blocks this system sends, and a small builder
// that fills the execute-command record: each command operation reads
// like its row of the command table (opcode, length, flags, the bytes it
// sets by index, the data buffer, the time limit).
#include <cstdint>
#include <cstring>

#include "device/aspi_records.h"
#include "platform/ptr32.h"

namespace cdb {

// Opcodes.
constexpr uint8_t TEST_UNIT_READY = 0x00;
constexpr uint8_t REZERO_UNIT = 0x01;
constexpr uint8_t REQUEST_SENSE = 0x03;
constexpr uint8_t FORMAT_UNIT = 0x04;
constexpr uint8_t INQUIRY = 0x12;
constexpr uint8_t START_STOP_UNIT = 0x1B;
constexpr uint8_t PREVENT_ALLOW_MEDIUM_REMOVAL = 0x1E;
constexpr uint8_t READ_FORMAT_CAPACITIES = 0x23;
constexpr uint8_t READ_CAPACITY = 0x25;
constexpr uint8_t READ_10 = 0x28;
constexpr uint8_t WRITE_10 = 0x2A;
constexpr uint8_t SYNCHRONIZE_CACHE = 0x35;
constexpr uint8_t READ_TOC = 0x43;
constexpr uint8_t GET_CONFIGURATION = 0x46;
constexpr uint8_t READ_DISC_INFORMATION = 0x51;
constexpr uint8_t READ_TRACK_INFORMATION = 0x52;
constexpr uint8_t RESERVE_TRACK = 0x53;
constexpr uint8_t SEND_OPC_INFORMATION = 0x54;
constexpr uint8_t MODE_SELECT_10 = 0x55;
constexpr uint8_t MODE_SENSE_10 = 0x5A;
constexpr uint8_t CLOSE_TRACK_SESSION = 0x5B;
constexpr uint8_t READ_BUFFER_CAPACITY = 0x5C;
constexpr uint8_t BLANK = 0xA1;
constexpr uint8_t SET_STREAMING = 0xB6;
constexpr uint8_t SET_CD_SPEED = 0xBB;
constexpr uint8_t SEND_DVD_STRUCTURE = 0xBF;

// Time limits in milliseconds.
constexpr int kDefaultLimitMs = 10000;
constexpr int kLoadEjectLimitMs = 20000;
constexpr int kModeSenseLimitMs = 20000;
constexpr int kGetConfigurationLimitMs = 30000;
constexpr int kTrackInformationLimitMs = 60000;
constexpr int kWriteLimitMs = 120000;
constexpr int kOpcLimitMs = 150000;
constexpr int kCloseLimitMs = 180000;
constexpr int kBlankLimitMs = 4800000;

// BLANK byte 1: return as soon as the drive has taken the command.
constexpr uint8_t kBlankImmed = 0x10;

// A zero-filled execute-command record with its CDB under construction.
// Only SRB_Flags, SRB_CDBLen, SRB_BufLen, SRB_BufPointer and the CDB are
// set here; ExecuteCommand fills the rest.
class Command {
 public:
  Command(uint8_t opcode, uint8_t cdbLen, uint8_t flags) {
    std::memset(&srb_, 0, sizeof srb_);
    srb_.hdr.SRB_Flags = flags;
    srb_.SRB_CDBLen = cdbLen;
    srb_.CDBByte[0] = opcode;
  }
  Command& Byte(int index, uint8_t value) {
    srb_.CDBByte[index] = value;
    return *this;
  }
  Command& Be16(int index, uint16_t value) {
    srb_.CDBByte[index] = uint8_t(value >> 8);
    srb_.CDBByte[index + 1] = uint8_t(value);
    return *this;
  }
  Command& Be32(int index, uint32_t value) {
    srb_.CDBByte[index] = uint8_t(value >> 24);
    srb_.CDBByte[index + 1] = uint8_t(value >> 16);
    srb_.CDBByte[index + 2] = uint8_t(value >> 8);
    srb_.CDBByte[index + 3] = uint8_t(value);
    return *this;
  }
  Command& Data(const void* buffer, uint32_t length) {
    srb_.SRB_BufPointer = platform::PackPointer(buffer);
    srb_.SRB_BufLen = length;
    return *this;
  }
  aspi::SRB_ExecSCSICmd& Srb() { return srb_; }

 private:
  aspi::SRB_ExecSCSICmd srb_;
};

}  // namespace cdb
