// Regional settings with the test override, FormatFloat and the log's time stamp.
#include "platform/regional.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/regional_system.h"

namespace platform {
namespace {

// Allocated once and never freed, so code that still runs during static destruction can lock it.
std::mutex& OverrideLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Touch it with OverrideLock held. An empty optional means no override is in force.
std::optional<RegionalSettings>& OverrideValue() {
  static auto* value = new std::optional<RegionalSettings>;
  return *value;
}

// One section of a pattern, split into what FormatFloat needs to know.
struct Section {
  std::string text;
  int intPlaceholders = 0;   // '0' and '#' before the decimal point
  int intMinimum = 0;        // placeholders from the first '0' up to the point
  int fracPlaceholders = 0;  // '0' and '#' after the point
  int fracMinimum = 0;       // up to the last '0' after the point
  bool hasPoint = false;
  bool grouping = false;
};

// Splits at ';' outside quotes: positive;negative;zero.
std::vector<std::string> SplitSections(const std::string& pattern) {
  // Starting with one element means sections[0] exists even for an empty pattern; "0;;" gives
  // three sections, the last two empty.
  std::vector<std::string> sections(1);
  char quote = 0;
  for (char ch : pattern) {
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == ';') {
      sections.emplace_back();
      continue;
    }
    // The quote characters stay in the section text, because Analyse and Render go through the
    // quoting again.
    sections.back() += ch;
  }
  return sections;
}

// Counts placeholders outside quotes. For "#,##0.0#" it yields intPlaceholders 4, intMinimum 1,
// fracPlaceholders 2, fracMinimum 1 and grouping on.
Section Analyse(const std::string& text) {
  Section s;
  s.text = text;
  char quote = 0;
  bool seenZero = false;
  int zerosAndAfter = 0;
  for (char ch : text) {
    if (quote) {
      if (ch == quote) quote = 0;
      continue;
    }
    if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '0' || ch == '#') {
      if (s.hasPoint) {
        ++s.fracPlaceholders;
        if (ch == '0') s.fracMinimum = s.fracPlaceholders;
      } else {
        ++s.intPlaceholders;
        if (ch == '0') seenZero = true;
        if (seenZero) ++zerosAndAfter;
      }
    } else if (ch == '.') {
      s.hasPoint = true;
    } else if (ch == ',') {
      s.grouping = true;
    }
  }
  s.intMinimum = zerosAndAfter;
  return s;
}

// The decimal digits of |value| rounded half away from zero to `decimals`
// places. The value is first taken to 15 significant digits, the precision
// a double holds, so 2.675 rounds to 2.68 as a reader expects.
void Digits(double value, int decimals, std::string& integerDigits, std::string& fractionDigits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
  // buffer: d.dddddddddddddde[+-]xx
  std::string mantissa;
  // For 2.675 the buffer is 2.67500000000000e+00: the digit before the point, 14 more from index
  // 2, the exponent from index 17. With two decimals keep is 3, the digit there is 5, and 267
  // becomes 268.
  mantissa += buffer[0];
  mantissa.append(buffer + 2, 14);
  const int exponent = std::atoi(buffer + 17);
  // All digits with the decimal point after `pointAt` of them.
  std::string all = mantissa;
  int pointAt = exponent + 1;
  if (pointAt <= 0) {
    // A small value needs the zeros between the point and its first digit: 0.05 has exponent -2
    // and pointAt -1, so one zero goes in front and the fraction reads 05.
    all.insert(0, static_cast<size_t>(-pointAt) + 0, '0');
    pointAt = 0;
  }
  if (static_cast<int>(all.size()) < pointAt + decimals + 1)
    all.append(static_cast<size_t>(pointAt + decimals + 1 - static_cast<int>(all.size())), '0');
  const int keep = pointAt + decimals;
  const bool roundUp = all[static_cast<size_t>(keep)] >= '5';
  all.resize(static_cast<size_t>(keep));
  if (roundUp) {
    // Carries leftwards through nines. 9.99 to one decimal keeps 99, which turns to 00; with no
    // digit left a 1 goes in front and the point moves, giving 10 and 0.
    int i = keep - 1;
    while (i >= 0 && all[static_cast<size_t>(i)] == '9') all[static_cast<size_t>(i--)] = '0';
    if (i >= 0) {
      ++all[static_cast<size_t>(i)];
    } else {
      all.insert(all.begin(), '1');
      ++pointAt;
    }
  }
  integerDigits = all.substr(0, static_cast<size_t>(pointAt));
  fractionDigits = all.substr(static_cast<size_t>(pointAt));
  // A zero integer part comes back empty; FormatFloat's zero test and Render's padding count on
  // that.
  const size_t firstNonZero = integerDigits.find_first_not_of('0');
  integerDigits = firstNonZero == std::string::npos ? std::string() : integerDigits.substr(firstNonZero);
}

std::string Render(const Section& s, double value, bool withSign, const RegionalSettings& rs) {
  std::string intDigits, fracDigits;
  Digits(value, s.fracPlaceholders, intDigits, fracDigits);
  while (static_cast<int>(fracDigits.size()) > s.fracMinimum && fracDigits.back() == '0') fracDigits.pop_back();
  if (static_cast<int>(intDigits.size()) < s.intMinimum)
    intDigits.insert(0, static_cast<size_t>(s.intMinimum - static_cast<int>(intDigits.size())), '0');
  // Judged on the rounded digits, so -0.001 under "0.00" gives 0.00 without a minus.
  const bool allZero = intDigits.find_first_not_of('0') == std::string::npos &&
                       fracDigits.find_first_not_of('0') == std::string::npos;
  const bool negative = withSign && value < 0 && !allZero;
  const int intCount = static_cast<int>(intDigits.size());

  std::string out;
  // The minus waits for the first placeholder or point, so leading literals stay ahead of it: -5
  // under "$0" gives $-5.
  bool signDone = !negative;
  auto sign = [&] {
    if (!signDone) out += '-';
    signDone = true;
  };
  // Digit at position p counted from the units (0) leftwards.
  auto emitIntDigit = [&](int p) {
    out += intDigits[static_cast<size_t>(intCount - 1 - p)];
    if (s.grouping && p > 0 && p % 3 == 0) out += rs.thousandSeparator;
  };
  int intIndex = 0;
  int fracIndex = 0;
  bool pointDone = false;
  char quote = 0;
  for (char ch : s.text) {
    if (quote) {
      if (ch == quote) quote = 0; else out += ch;
      continue;
    }
    if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if ((ch == '0' || ch == '#') && !pointDone) {
      sign();
      const int p = s.intPlaceholders - 1 - intIndex;
      if (intIndex == 0) {
        // The first placeholder also writes the digits the pattern has no room for: 1234 under
        // "00" writes 1, 2 and 3 here and the 4 at the second placeholder.
        for (int q = intCount - 1; q >= p; --q) emitIntDigit(q);
      } else if (p < intCount) {
        emitIntDigit(p);
      }
      ++intIndex;
    } else if (ch == '0' || ch == '#') {
      if (fracIndex < static_cast<int>(fracDigits.size())) out += fracDigits[static_cast<size_t>(fracIndex)];
      ++fracIndex;
    } else if (ch == '.') {
      if (pointDone) continue;
      pointDone = true;
      sign();
      // With no integer placeholder the whole part goes out at the point: 12.5 under ".00" gives
      // 12.50.
      if (s.intPlaceholders == 0) {
        for (int q = intCount - 1; q >= 0; --q) emitIntDigit(q);
      }
      if (!fracDigits.empty()) out += rs.decimalSeparator;
    } else if (ch == ',') {
      // grouping switch, never copied
    } else {
      out += ch;
    }
  }
  // Reached when the section has neither placeholder nor point, so the sign was still pending.
  if (!signDone && !out.empty()) out.insert(0, "-");
  return out;
}

}  // namespace

RegionalSettings CurrentRegionalSettings() {
  {
    std::lock_guard<std::mutex> guard(OverrideLock());
    if (OverrideValue()) return *OverrideValue();
  }
  return SystemRegionalSettings();
}

void OverrideRegionalSettings(const RegionalSettings& settings) {
  std::lock_guard<std::mutex> guard(OverrideLock());
  OverrideValue() = settings;
}

void ResetRegionalSettings() {
  std::lock_guard<std::mutex> guard(OverrideLock());
  OverrideValue().reset();
}

std::string FormatFloat(const std::string& pattern, double value) {
  // Digits parses numeric text, so NaN and infinities must leave first.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  const RegionalSettings rs = CurrentRegionalSettings();
  const std::vector<std::string> sections = SplitSections(pattern);
  const Section positive = Analyse(sections[0]);
  // The zero section applies to a value that rounds to zero in the
  // positive section's precision.
  if (sections.size() >= 3 && !sections[2].empty()) {
    std::string i, f;
    Digits(value, positive.fracPlaceholders, i, f);
    // Passing 0.0 keeps a more precise zero section from showing the remainder: 0.4 under
    // "0;-0;0.00" gives 0.00.
    if (i.empty() && f.find_first_not_of('0') == std::string::npos) return Render(Analyse(sections[2]), 0.0, false, rs);
  }
  // The negative section carries its own mark: -5 under "0;(0)" gives (5). If it is missing or
  // empty, the positive section is used with a minus.
  if (value < 0 && sections.size() >= 2 && !sections[1].empty()) return Render(Analyse(sections[1]), value, false, rs);
  return Render(positive, value, true, rs);
}

std::string TimeStamp() {
  // One clock reading supplies all three parts, so they belong to the same instant.
  const LocalTime t = Now();
  const std::string sep = CurrentRegionalSettings().timeSeparator;
  char part[8];
  std::string out;
  std::snprintf(part, sizeof part, "%02d", t.hour);
  out += part;
  out += sep;
  std::snprintf(part, sizeof part, "%02d", t.minute);
  out += part;
  out += sep;
  std::snprintf(part, sizeof part, "%02d", t.second);
  out += part;
  return out;
}

}  // namespace platform
