#pragma once
// Regional number and time formatting, as scripts see it.
#include <string>

namespace platform {

struct RegionalSettings {
  std::string decimalSeparator;   // UTF-8, usually "," or "."
  std::string thousandSeparator;  // UTF-8, may be a no-break space
  std::string timeSeparator;      // UTF-8, usually ":"
};

// From the user's locale on Windows; "." / "," / ":" by default elsewhere.
RegionalSettings CurrentRegionalSettings();
// Tests (and the stand-in host) fix the settings; cleared by ResetRegionalSettings.
void OverrideRegionalSettings(const RegionalSettings& settings);
void ResetRegionalSettings();

// The class library's FormatFloat: '0' digit, '#' optional digit, '.' the
// decimal separator, ',' turns on thousands grouping; other characters and
// quoted texts are copied; "positive;negative;zero" sections. Rounds half
// away from zero (at 15 significant digits, so 2.675 gives 2.68); a value
// that rounds to zero has no sign. No scientific notation.
std::string FormatFloat(const std::string& pattern, double value);

}  // namespace platform
