/*
 * Models a SCSI sense result as one comparable value, so a condition can be stored, returned or
 * matched whole instead of byte by byte. The named constants are constexpr, so several sources can
 * include this header without duplicate definitions. SenseScript fills the same type from its
 * text, so a Sense need not equal one of the names.
 */
#pragma once
// Sense keys and the additional sense codes this drive reports.
#include <cstdint>

namespace vrec {

// The three bytes default to zero, so a Sense left unset equals sense::kNone.
struct Sense {
  uint8_t key = 0, asc = 0, ascq = 0;
  bool operator==(const Sense& o) const { return key == o.key && asc == o.asc && ascq == o.ascq; }
  bool operator!=(const Sense& o) const { return !(*this == o); }
};

namespace key {
constexpr uint8_t kNoSense = 0x0, kNotReady = 0x2, kMediumError = 0x3, kIllegalRequest = 0x5,
                  kUnitAttention = 0x6, kDataProtect = 0x7;
}

namespace sense {
constexpr Sense kNone{0x0, 0x00, 0x00};
// The four 02/04 entries differ only in ASCQ: a test on key and ASC alone cannot tell becoming
// ready (01) from a long write in progress (08).
constexpr Sense kBecomingReady{0x2, 0x04, 0x01};
constexpr Sense kNotReadyCause{0x2, 0x04, 0x00};
constexpr Sense kFormatInProgress{0x2, 0x04, 0x04};
constexpr Sense kLongWriteInProgress{0x2, 0x04, 0x08};
constexpr Sense kMediumNotFormatted{0x2, 0x30, 0x10};
constexpr Sense kNoMediumTrayClosed{0x2, 0x3A, 0x01};
constexpr Sense kNoMediumTrayOpen{0x2, 0x3A, 0x02};
constexpr Sense kWriteError{0x3, 0x0C, 0x00};
constexpr Sense kUnrecoveredReadError{0x3, 0x11, 0x00};
constexpr Sense kParameterListLength{0x5, 0x1A, 0x00};
constexpr Sense kInvalidOpcode{0x5, 0x20, 0x00};
constexpr Sense kLbaOutOfRange{0x5, 0x21, 0x00};
constexpr Sense kInvalidAddressForWrite{0x5, 0x21, 0x02};
constexpr Sense kInvalidFieldInCdb{0x5, 0x24, 0x00};
constexpr Sense kInvalidFieldInParameterList{0x5, 0x26, 0x00};
constexpr Sense kCommandSequenceError{0x5, 0x2C, 0x00};
constexpr Sense kProgramAreaEmpty{0x5, 0x2C, 0x04};
constexpr Sense kIncompatibleMedium{0x5, 0x30, 0x00};
constexpr Sense kCannotReadIncompatible{0x5, 0x30, 0x02};
constexpr Sense kCannotWriteIncompatible{0x5, 0x30, 0x05};
constexpr Sense kCannotFormatIncompatible{0x5, 0x30, 0x06};
constexpr Sense kSavingNotSupported{0x5, 0x39, 0x00};
constexpr Sense kRemovalPrevented{0x5, 0x53, 0x02};
constexpr Sense kIllegalModeForTrack{0x5, 0x64, 0x00};
constexpr Sense kNoMoreReservations{0x5, 0x72, 0x05};
constexpr Sense kMediumMayHaveChanged{0x6, 0x28, 0x00};
constexpr Sense kWriteProtected{0x7, 0x27, 0x00};
}  // namespace sense

}  // namespace vrec
