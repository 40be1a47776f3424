/*
 * Converts, formats and compares the script value Variant. Numeric conversions go through
 * NumberOf, which reads text with ParseNumber; ToText formats doubles and dates with FloatText and
 * DateText. Compare picks a common type for its two operands and uses those same conversions.
 * Number text follows the regional decimal separator in both directions. A conversion that cannot
 * be done throws VariantError instead of returning a substitute.
 */
#include "frame/variant.h"

#include <cmath>
#include <cstdio>
#include <locale>
#include <optional>
#include <sstream>

#include "platform/regional.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool EqualsAsciiNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  // Both strings have to end together, so neither tru nor truex matches true.
  return i == a.size() && b[i] == 0;
}

bool ParseHex(const std::string& digits, bool negative, double& out) {
  // Eight digits are the most a uint32_t holds, so the sum below cannot overflow; a ninth is
  // refused even if it is a leading zero.
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  // $FFFFFFFF is -1, as the class library reads a 32-bit hexadecimal integer.
  double value = static_cast<double>(static_cast<int32_t>(v));
  // The sign is applied after the 32-bit reading: -$10 is -16 and -$FFFFFFFF is 1.
  out = negative ? -value : value;
  return true;
}

// A number written as scripts write it: optional blanks around, a sign,
// digits with the regional decimal separator, an exponent; or $hex / 0xhex;
// or True / False.
bool ParseNumber(const std::string& text, double& out) {
  const std::string s = Trimmed(text);
  if (s.empty()) return false;
  if (EqualsAsciiNoCase(s, "true")) { out = -1; return true; }
  if (EqualsAsciiNoCase(s, "false")) { out = 0; return true; }

  size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') { negative = s[i] == '-'; ++i; }
  if (i < s.size() && s[i] == '$') return ParseHex(s.substr(i + 1), negative, out);
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X'))
    return ParseHex(s.substr(i + 2), negative, out);

  const std::string sep = platform::CurrentRegionalSettings().decimalSeparator;
  // Collects the number anew with a point as separator, so that the classic-locale stream below
  // can read it. With a regional comma, -1,5e3 becomes -1.5e3 and yields -1500, while 1.5 stops at
  // the point and is refused as having leftover text.
  std::string normal = negative ? "-" : "";
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') { normal += s[i++]; ++digits; }
  if (!sep.empty() && s.compare(i, sep.size(), sep) == 0) {
    i += sep.size();
    normal += '.';
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') { normal += s[i++]; ++digits; }
  }
  // Digits on both sides of the separator count together: with a comma, both ,5 and 5, pass, but a
  // lone sign or separator does not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    normal += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) normal += s[i++];
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') { normal += s[i++]; ++expDigits; }
    if (expDigits == 0) return false;
  }
  if (i != s.size()) return false;

  std::istringstream in(normal);
  in.imbue(std::locale::classic());
  double v = 0;
  in >> v;
  if (in.fail() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

int32_t RoundToInt32(double value, bool& ok) {
  const double r = std::nearbyint(value);  // half to even in the default rounding mode
  // Checked after rounding and before the cast, which is undefined for a value out of range:
  // 2147483647.4 still fits, 2147483647.5 rounds to 2147483648 and does not.
  ok = std::isfinite(r) && r >= -2147483648.0 && r <= 2147483647.0;
  return ok ? static_cast<int32_t>(r) : 0;
}

// The class library's FloatToStr: 15 significant digits, general format.
std::string FloatText(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s(buf);
  std::string out;
  const std::string sep = platform::CurrentRegionalSettings().decimalSeparator;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      out += sep;
    } else if (s[i] == 'E') {
      out += 'E';
      // printf writes a sign and at least two exponent digits. The plus and leading zeros are
      // dropped, so 1E+20 becomes 1E20 and 1E-05 becomes 1E-5; the loop condition keeps the last
      // digit.
      size_t j = i + 1;
      if (j < s.size() && s[j] == '-') out += s[j++];
      else if (j < s.size() && s[j] == '+') ++j;
      while (j + 1 < s.size() && s[j] == '0') ++j;
      out += s.substr(j);
      break;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Days since 30.12.1899 to a civil date (proleptic Gregorian).
void CivilFromOleDays(long long days, int& y, int& m, int& d) {
  // The count is moved to start at 01.03.0000. With years beginning in March the leap day comes
  // last in its year, and 400 years have 146097 days. For day 0, z is 693899, era 4, doe 109511,
  // yoe 299, doy 304 and mp 9, which gives 30.12.1899.
  long long z = days - 25569 + 719468;  // 25569: days from 30.12.1899 to 01.01.1970
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// Inverse of CivilFromOleDays, with the same March-based years. For 01.01.1900 y becomes 1899, era
// 4, yoe 299, doy 306 and doe 109513, and the result is 2.
long long OleDaysFromCivil(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25569;
}

// The dates OLE can show: 01.01.100 to 31.12.9999.
constexpr double kFirstOleDate = -657434.0;
constexpr double kEndOleDate = 2958466.0;  // 01.01.10000, the first date beyond

// A NaN fails both comparisons and so is out of range. DateText relies on this test, as it casts
// to integers without checking.
bool InOleDateRange(double oleDate) { return oleDate >= kFirstOleDate && oleDate < kEndOleDate; }

// dd.mm.yyyy, then " hh:nn:ss" when the time is not midnight. Before
// 30.12.1899 the whole part counts the days back and the fraction is still
// the time of that day, as OLE reads it: -1.25 is 29.12.1899 06:00.
std::string DateText(double oleDate) {
  const double whole = std::trunc(oleDate);
  long long days = static_cast<long long>(whole);
  // Rounded because many times of day have no exact binary fraction; cutting off could show a
  // second too few.
  long long seconds = std::llround(std::fabs(oleDate - whole) * 86400.0);
  if (seconds >= 86400) { days += oleDate < 0 ? -1 : 1; seconds -= 86400; }
  int y, m, d;
  CivilFromOleDays(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d, m, y);
  std::string out(buf);
  if (seconds != 0) {
    const std::string ts = platform::CurrentRegionalSettings().timeSeparator;
    std::snprintf(buf, sizeof buf, "%02lld", seconds / 3600);
    out += std::string(" ") + buf + ts;
    std::snprintf(buf, sizeof buf, "%02lld", seconds / 60 % 60);
    out += buf + ts;
    std::snprintf(buf, sizeof buf, "%02lld", seconds % 60);
    out += buf;
  }
  return out;
}

bool ParseDate(const std::string& text, double& out) {
  int d = 0, m = 0, y = 0, hh = 0, nn = 0, ss = 0;
  char tail = 0;
  const std::string s = Trimmed(text);
  int n = std::sscanf(s.c_str(), "%d.%d.%d %d:%d:%d%c", &d, &m, &y, &hh, &nn, &ss, &tail);
  // sscanf counts the fields it filled: 3 is a date alone, 4 to 6 add hours, minutes and seconds,
  // and those not given stay 0. A count of 7 means a character followed the seconds.
  if (n < 3 || n == 7) return false;
  if (m < 1 || m > 12 || d < 1 || d > 31 || hh < 0 || hh > 23 || nn < 0 || nn > 59 || ss < 0 || ss > 59)
    return false;
  if (y < 100 || y > 9999) return false;
  const long long days = OleDaysFromCivil(y, m, d);
  const double time = (hh * 3600 + nn * 60 + ss) / 86400.0;
  // Before day 0 the time is subtracted, to match what DateText reads: 29.12.1899 06:00 has days
  // -1 and time 0.25 and gives -1.25.
  out = days < 0 ? static_cast<double>(days) - time : static_cast<double>(days) + time;
  return true;
}

bool IsNumeric(VariantType t) {
  return t == VariantType::Integer || t == VariantType::Boolean || t == VariantType::Double ||
         t == VariantType::Date;
}

template <typename T>
int Sign(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

}  // namespace

Variant Variant::Null() {
  Variant v;
  v.type_ = VariantType::Null;
  return v;
}

Variant Variant::Date(double oleDate) {
  Variant v;
  v.type_ = VariantType::Date;
  v.number_ = oleDate;
  return v;
}

const char* Variant::TypeName() const {
  switch (type_) {
    case VariantType::Empty: return "Empty";
    case VariantType::Null: return "Null";
    case VariantType::Integer: return "Integer";
    case VariantType::Boolean: return "Boolean";
    case VariantType::Double: return "Double";
    case VariantType::Text: return "String";
    case VariantType::Date: return "Date";
  }
  return "Unknown";
}

void Variant::ThrowCannotConvert(const char* target) const {
  throw VariantError(std::string("Could not convert variant of type (") + TypeName() +
                     ") into type (" + target + ")");
}

namespace {

// The value as every numeric conversion reads it; nothing for Null and for
// a text that is no number.
std::optional<double> NumberOf(const Variant& value) {
  switch (value.Type()) {
    case VariantType::Empty: return 0.0;
    case VariantType::Integer: return value.RawInteger();
    case VariantType::Boolean: return value.RawBoolean() ? -1.0 : 0.0;
    case VariantType::Double:
    case VariantType::Date: return value.RawDouble();
    case VariantType::Text: {
      double v;
      if (ParseNumber(value.RawText(), v)) return v;
      return std::nullopt;
    }
    case VariantType::Null: break;
  }
  return std::nullopt;
}

}  // namespace

int32_t Variant::ToInteger() const {
  const std::optional<double> number = NumberOf(*this);
  if (!number) ThrowCannotConvert("Integer");
  bool ok = true;
  const int32_t r = RoundToInt32(*number, ok);
  if (!ok) throw VariantError("Arithmetic overflow");
  return r;
}

double Variant::ToDouble() const {
  const std::optional<double> number = NumberOf(*this);
  if (!number) ThrowCannotConvert("Double");
  return *number;
}

bool Variant::ToBoolean() const {
  const std::optional<double> number = NumberOf(*this);
  if (!number) ThrowCannotConvert("Boolean");
  // Text goes through its number too: the strings True and 5 are true, False and 0 are false, and
  // a word such as yes throws.
  return *number != 0;
}

std::string Variant::ToText() const {
  switch (type_) {
    case VariantType::Empty: return std::string();
    case VariantType::Integer: return std::to_string(integer_);
    case VariantType::Boolean: return bool_ ? "True" : "False";
    case VariantType::Double: return FloatText(number_);
    case VariantType::Date:
      if (!InOleDateRange(number_)) break;
      return DateText(number_);
    case VariantType::Text: return text_;
    case VariantType::Null: break;
  }
  ThrowCannotConvert("String");
}

double Variant::ToDate() const {
  double v;
  // Text is tried as a date first and as a number second: 30.12.1899 gives 0, and a plain 2 gives
  // 2, the day 01.01.1900.
  if (type_ == VariantType::Text && ParseDate(text_, v)) return v;
  const std::optional<double> number = NumberOf(*this);
  if (!number) ThrowCannotConvert("Date");
  return *number;
}

int Variant::Compare(const Variant& other) const {
  const VariantType a = type_, b = other.type_;
  if (a == VariantType::Null || b == VariantType::Null) throw VariantError("Invalid variant operation");
  if (a == VariantType::Empty && b == VariantType::Empty) return 0;
  const bool aText = a == VariantType::Text || a == VariantType::Empty;
  const bool bText = b == VariantType::Text || b == VariantType::Empty;
  // Empty acts as an empty string beside text, but as 0 beside a number or date. Two texts compare
  // byte by byte with case significant, so the text 10 sorts before the text 9.
  if (aText && bText) return Sign(ToText(), other.ToText());
  if (a == VariantType::Date && b == VariantType::Text) return Sign(number_, other.ToDate());
  if (a == VariantType::Text && b == VariantType::Date) return Sign(ToDate(), other.number_);
  const bool exact = (a == VariantType::Integer || a == VariantType::Boolean || a == VariantType::Empty) &&
                     (b == VariantType::Integer || b == VariantType::Boolean || b == VariantType::Empty);
  // True counts as -1 here, so it equals the integer -1 and not 1, and Empty equals False.
  if (exact) return Sign<long long>(ToInteger(), other.ToInteger());
  // Text beside a number is converted, so the text 10 is greater than the number 9, and text that
  // is no number throws.
  if (IsNumeric(a) || IsNumeric(b)) return Sign(ToDouble(), other.ToDouble());
  return Sign(ToText(), other.ToText());
}

bool Variant::Equals(const Variant& other) const {
  // Two Nulls are equal, and Null equals nothing else. The test has to precede Compare, which
  // throws on Null. Other pairs can still throw, for instance the text abc against the integer 1.
  if (type_ == VariantType::Null || other.type_ == VariantType::Null)
    return type_ == other.type_;
  return Compare(other) == 0;
}
