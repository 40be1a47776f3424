#pragma once
// The sense data values this system looks at: response codes, sense keys
// and additional sense codes (ASC/ASCQ) of fixed-format sense data.
#include <cstdint>

namespace sense {

// Response code (byte 0, without the valid bit 80h). 70h is a current
// error, 71h a deferred one; F0h is a current error whose information
// field is valid. Descriptor format (72h/73h) is not decoded here.
constexpr uint8_t kResponseCodeMask = 0x7F;
constexpr uint8_t kCurrentError = 0x70;
constexpr uint8_t kDeferredError = 0x71;
constexpr uint8_t kCurrentErrorValid = 0xF0;

// Sense keys (byte 2, low nibble).
constexpr uint8_t kKeyNotReady = 0x02;
constexpr uint8_t kKeyMediumError = 0x03;
constexpr uint8_t kKeyHardwareError = 0x04;
constexpr uint8_t kKeyIllegalRequest = 0x05;
constexpr uint8_t kKeyDataProtect = 0x07;
constexpr uint8_t kKeyVolumeOverflow = 0x0D;

// Additional sense codes (byte 12) and qualifiers (byte 13).
constexpr uint8_t kAscNoAdditionalSense = 0x00;
constexpr uint8_t kAscNotReady = 0x04;            // LOGICAL UNIT NOT READY
constexpr uint8_t kAscqBecomingReady = 0x01;
constexpr uint8_t kAscqLongWriteInProgress = 0x08;
constexpr uint8_t kAscLbaOutOfRange = 0x21;       // LOGICAL BLOCK ADDRESS OUT OF RANGE (ASCQ 00h)
constexpr uint8_t kAscIncompatibleMedium = 0x30;  // INCOMPATIBLE MEDIUM INSTALLED (e.g. not formatted)
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscWriteProtected = 0x27;

// Byte positions in fixed-format sense data.
constexpr int kKeyByte = 2;
constexpr int kAdditionalLengthByte = 7;
constexpr int kAscByte = 12;
constexpr int kAscqByte = 13;

// Fixed-format sense data, current or deferred, valid bit either way.
inline bool IsFixedFormat(uint8_t responseCode) {
  const uint8_t code = responseCode & kResponseCodeMask;
  return code == kCurrentError || code == kDeferredError;
}

}  // namespace sense
