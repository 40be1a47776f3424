/*
 * Gives names to the first byte of the command blocks sent to the drive, so that code which
 * dispatches on a command and code which logs it agree on the values. The constants are plain
 * uint8_t and can be compared with that byte directly or used as case labels.
 */
#pragma once
// Operation codes the drive answers, and their names for the command log.
#include <cstdint>

namespace vrec {
namespace op {
// The top three bits of an opcode give the length of its command block: 0x1B >> 5 is 0, six bytes;
// 0x28 >> 5 is 1, ten bytes; 0xBE >> 5 is 5, twelve bytes.
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRezeroUnit = 0x01;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kPreventAllow = 0x1E;
constexpr uint8_t kReadFormatCapacities = 0x23;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kSynchronizeCache = 0x35;
constexpr uint8_t kReadToc = 0x43;
constexpr uint8_t kReadHeader = 0x44;
constexpr uint8_t kGetConfiguration = 0x46;
constexpr uint8_t kGetEventStatusNotification = 0x4A;
constexpr uint8_t kReadDiscInformation = 0x51;
constexpr uint8_t kReadTrackInformation = 0x52;
constexpr uint8_t kReserveTrack = 0x53;
constexpr uint8_t kSendOpcInformation = 0x54;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kCloseTrackSession = 0x5B;
constexpr uint8_t kReadBufferCapacity = 0x5C;
constexpr uint8_t kSendCueSheet = 0x5D;
constexpr uint8_t kBlank = 0xA1;
constexpr uint8_t kGetPerformance = 0xAC;
constexpr uint8_t kReadDvdStructure = 0xAD;
constexpr uint8_t kSetStreaming = 0xB6;
constexpr uint8_t kReadCdMsf = 0xB9;
constexpr uint8_t kSetCdSpeed = 0xBB;
constexpr uint8_t kReadCd = 0xBE;
constexpr uint8_t kSendDvdStructure = 0xBF;
}  // namespace op

// "MODE SELECT(10)" and so on; the opcode in hex for others.
const char* OpcodeName(uint8_t opcode);

}  // namespace vrec
