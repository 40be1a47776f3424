/*
 * Turns kB/s figures into the start texts of writes and erases, and turns a speed text back into a
 * 16-bit kB/s value. The start texts pick unit and pattern by disc type. The parser tries Max,
 * then a figure in parentheses, then a number before X, then a bare number, and throws when it
 * gets no number. Nothing is kept between calls.
 */
#include "recording/speed_text.h"

#include <cmath>

#include "device/scsi_device.h"
#include "platform/regional.h"

namespace recording {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The limits are tested before the cast, because a larger value would not fit 16 bits. Rounding is
// to the nearest: 24X on CD is 4233.6 and gives 4234.
uint16_t Clamp(double kBs) {
  if (kBs <= 0) return 0;
  if (kBs >= 65535) return 65535;
  return uint16_t(std::lround(kBs));
}

// Digits of text[from, to) with every separator between them dropped;
// false when there is no digit or something else than separators.
bool WholeNumber(const std::string& text, size_t from, size_t to, double& value) {
  bool any = false;
  value = 0;
  for (size_t i = from; i < to; ++i) {
    // Plain char may be signed, so the test for 0x80 and above needs the unsigned value.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsDigit(char(c))) {
      value = value * 10 + (c - '0');
      any = true;
    } else if (c == ' ' || c == ',' || c == '.' || c == '\'' || c >= 0x80) {
      // grouping: blank, comma, dot, apostrophe, no-break space (UTF-8)
    } else {
      return false;
    }
  }
  return any;
}

// A decimal number with "." or "," as the separator, blanks around it allowed.
bool DecimalNumber(std::string s, double& value) {
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.empty()) return false;
  bool digits = false, point = false;
  for (char& c : s) {
    if (IsDigit(c)) {
      digits = true;
    } else if ((c == ',' || c == '.') && !point) {
      // A lone comma is the decimal point here, so "2,4" becomes "2.4" for strtod. A second
      // separator is refused, which rules out "1,234.5".
      point = true;
      c = '.';
    } else {
      return false;
    }
  }
  if (!digits) return false;
  value = std::strtod(s.c_str(), nullptr);
  return true;
}

bool IsDvdForWrite(uint16_t discType) {
  return (discType >= 5 && discType <= 11) || discType == dtDVDPlusRDL || discType == dtDVDRDL;
}
// Narrower than the write range: types 5 and 11 get CD units in an erase text.
bool IsDvdForErase(uint16_t discType) { return discType >= 6 && discType <= 10; }

}  // namespace

double SpeedUnitOf(uint16_t discType) {
  if (IsBluRay(discType)) return kBdSpeedUnit;
  return IsCDFamily(discType) ? kCdSpeedUnit : kDvdSpeedUnit;
}

std::string WriteStartSpeedText(uint16_t discType, uint16_t speedKBs) {
  if (IsBluRay(discType))
    return platform::FormatFloat("0.0", speedKBs / kBdSpeedUnit) + platform::FormatFloat("X (#,##0 KB/s)", speedKBs);
  if (IsDvdForWrite(discType))
    return platform::FormatFloat("0.0", speedKBs / kDvdSpeedUnit) + platform::FormatFloat("X (#,##0 KB/s)", speedKBs);
  return platform::FormatFloat("0", speedKBs / kCdSpeedUnit) + platform::FormatFloat("X (#,##0 KB/s)", speedKBs);
}

std::string EraseStartSpeedText(uint16_t discType, uint16_t speedKBs) {
  if (discType == dtBDRE)
    return platform::FormatFloat("0.0X", speedKBs / kBdSpeedUnit) + platform::FormatFloat("(#,##0 KB/s)", speedKBs);
  if (IsDvdForErase(discType))
    return platform::FormatFloat("0.0X", speedKBs / kDvdSpeedUnit) + platform::FormatFloat("(#,##0 KB/s)", speedKBs);
  return platform::FormatFloat("0X", speedKBs / kCdSpeedUnit) + platform::FormatFloat("(#,##0 KB/s)", speedKBs);
}

uint16_t WriteSpeedFromText(const std::string& text, uint16_t discType) {
  std::string t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '"')) t.erase(t.begin());
  while (!t.empty() && (t.back() == ' ' || t.back() == '"')) t.pop_back();
  if (t == "Max" || t == "MAX" || t == "max") return 0;

  const size_t open = t.find('(');
  // The figure in parentheses wins over the number before X: "4,0X (5 540 KB/s)" gives 5540, as
  // the scan ends at the K. Without a digit there, the text is tried as the X form.
  if (open != std::string::npos) {
    size_t end = open + 1;
    while (end < t.size() && (IsDigit(t[end]) || t[end] == ' ' || t[end] == ',' || t[end] == '.' ||
                              t[end] == '\'' || static_cast<unsigned char>(t[end]) >= 0x80))
      ++end;
    double kBs;
    if (WholeNumber(t, open + 1, end, kBs)) return Clamp(kBs);
  }
  size_t x = t.find_first_of("Xx");
  if (x == std::string::npos) x = t.find("\xD0\xA5");  // Cyrillic capital Kha typed for X
  if (x == std::string::npos) x = t.find("\xD1\x85");  // Cyrillic small kha
  if (x != std::string::npos) {
    // "2,4X" on a DVD type gives 2.4 * 1385 = 3324. Once an X is found, a bad number before it
    // throws and the plain kB/s form is not tried.
    double times;
    if (DecimalNumber(t.substr(0, x), times))
      return Clamp(times * SpeedUnitOf(discType));
    throw BadSpeedText(text);
  }
  double kBs;
  if (DecimalNumber(t, kBs)) return Clamp(kBs);
  throw BadSpeedText(text);
}

}  // namespace recording
