#pragma once
// Speeds as texts: the start messages of the write and erase threads, and
// the way back from a speed text a script passes to the kB/s value the
// drive takes. CD speeds count 176.4 kB/s per "X", DVD speeds 1385 kB/s,
// BD speeds 4495 kB/s.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace recording {

constexpr double kCdSpeedUnit = 176.4;
constexpr double kDvdSpeedUnit = 1385.0;
constexpr double kBdSpeedUnit = 4495.0;

// The kB/s of "1X" on the disc type: CD for the CD family and unknown
// discs, BD for BD-R and BD-RE, DVD for the rest (DDCD included).
double SpeedUnitOf(uint16_t discType);

// "8.0X (11,080 KB/s)" for the recordable DVD types (5 to 11, the double
// layer ones) and BD ("6.0X (26,970 KB/s)"), "24X (4,234 KB/s)" for the
// others; regional separators.
std::string WriteStartSpeedText(uint16_t discType, uint16_t speedKBs);
// "4.0X(5,540 KB/s)" for the disc types 6 to 10 and BD-RE (in BD's unit),
// "24X(4,234 KB/s)" for the others (no blank between the parts).
std::string EraseStartSpeedText(uint16_t discType, uint16_t speedKBs);

// A speed text that names no speed.
class BadSpeedText : public std::invalid_argument {
 public:
  explicit BadSpeedText(const std::string& text) : std::invalid_argument("bad speed text: " + text) {}
};

// The kB/s value of a speed text: 0 for "Max" (the drive's maximum); the
// figure in parentheses of an offered text ("24X (4,234 KB/s)", "4,0X
// (5 540 KB/s)", any separators); else the number before "X" times the
// unit of the disc type ("16X", "2,4X"); else a plain number taken as kB/s.
// Values above 65535 give 65535. Throws BadSpeedText for anything else.
uint16_t WriteSpeedFromText(const std::string& text, uint16_t discType);

}  // namespace recording
