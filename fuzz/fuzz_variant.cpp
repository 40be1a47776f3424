// The script value's conversions: text to number and date, number and date
// to text, comparisons, with either regional decimal separator; and the
// regional number formatting the query texts use.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstring>
#include <string>

#include "frame/variant.h"
#include "fuzz/fuzz_common.h"
#include "platform/regional.h"
#include "platform/text.h"

namespace {

// OLE's date range: 01.01.100 to 31.12.9999.
constexpr double kFirstOleDate = -657434.0;
constexpr double kEndOleDate = 2958466.0;

Variant MakeVariant(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return Variant();
    case 1: return Variant::Null();
    case 2: return Variant(in.ConsumeIntegral<int32_t>());
    case 3: return Variant(in.ConsumeBool());
    case 4: {
      double d;
      const uint64_t bits = in.ConsumeIntegral<uint64_t>();
      std::memcpy(&d, &bits, sizeof d);
      return Variant(d);
    }
    case 5: return Variant::Date(in.ConsumeFloatingPoint<double>());
    case 6: return Variant(in.ConsumeIntegral<int64_t>());
    default: return Variant(in.ConsumeRandomLengthString(64));
  }
}

template <typename F>
void Try(F f) {
  try {
    f();
  } catch (const VariantError&) {
  }
}

void CheckOne(const Variant& v) {
  Try([&] { (void)v.ToInteger(); });
  Try([&] { (void)v.ToDouble(); });
  Try([&] { (void)v.ToBoolean(); });
  Try([&] { (void)v.ToDate(); });
  Try([&] {
    const std::string text = v.ToText();
    switch (v.Type()) {
      case VariantType::Integer:
        FUZZ_CHECK(Variant(text).ToInteger() == v.RawInteger());
        break;
      case VariantType::Double:
        if (std::isfinite(v.RawDouble())) {
          const double back = Variant(text).ToDouble();
          FUZZ_CHECK(std::fabs(back - v.RawDouble()) <= 1e-13 * std::fabs(v.RawDouble()));
        }
        break;
      case VariantType::Date:
        // The text read back names the same moment (to the second).
        FUZZ_CHECK(v.RawDouble() >= kFirstOleDate && v.RawDouble() < kEndOleDate);
        Try([&] { FUZZ_CHECK(Variant::Date(Variant(text).ToDate()).ToText() == text); });
        break;
      default:
        break;
    }
  });
  if (!v.IsNull()) {
    Try([&] { FUZZ_CHECK(v.Equals(v)); });
  }
}

void CheckPair(const Variant& a, const Variant& b) {
  Try([&] {
    const int ab = a.Compare(b);
    FUZZ_CHECK(ab >= -1 && ab <= 1);
    int ba = 0;
    bool reverse = true;
    try {
      ba = b.Compare(a);
    } catch (const VariantError&) {
      reverse = false;
    }
    // Comparing the other way round gives the opposite answer, except where
    // a NaN makes both sides "equal" neither way.
    if (reverse) FUZZ_CHECK(ab == -ba || std::isnan(a.RawDouble()) || std::isnan(b.RawDouble()));
  });
  Try([&] { (void)(a == b); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const platform::RegionalSettings kSettings[] = {
      {".", ",", ":"}, {",", " ", ":"}, {",", "\xC2\xA0", "."}, {".", "'", ":"}};
  platform::OverrideRegionalSettings(kSettings[in.ConsumeIntegralInRange<int>(0, 3)]);

  const Variant a = MakeVariant(in);
  const Variant b = MakeVariant(in);
  CheckOne(a);
  CheckOne(b);
  CheckPair(a, b);

  // The formats of the query texts with any value, and any pattern.
  const double value = in.ConsumeFloatingPoint<double>();
  static const char* const kPatterns[] = {"#,##0.00 MB", "0 KB/s", "0X ", "0.0X ", "(#,##0 KB/s)", "0.0",
                                          "X (#,##0 KB/s)", "0.0X", "0X"};
  for (const char* pattern : kPatterns) (void)platform::FormatFloat(pattern, value);
  (void)platform::FormatFloat(in.ConsumeRandomLengthString(32), value);
  // The rest of the bytes as a text to convert, and through the text forms
  // a value takes to and from the host (UTF-16) and into ISO names (ANSI).
  const std::string text = in.ConsumeRandomLengthString(in.remaining_bytes());
  CheckOne(Variant(text));
  const std::u16string wide = platform::WideFromUtf8(text);
  const std::string clean = platform::Utf8FromWide(wide);  // invalid bytes are U+FFFD now
  FUZZ_CHECK(platform::WideFromUtf8(clean) == wide);
  FUZZ_CHECK(platform::Utf8FromWide(platform::WideFromUtf8(clean)) == clean);
  const std::string upper = platform::UpperCase(clean);
  FUZZ_CHECK(platform::Utf8FromWide(platform::WideFromUtf8(upper)) == upper);
  FUZZ_CHECK(platform::SameTextNoCase(clean, upper));
  FUZZ_CHECK(platform::UpperCase(upper) == upper);
  const std::string ansi = platform::AnsiFromUtf8(clean);
  FUZZ_CHECK(platform::AnsiFromUtf8(platform::Utf8FromAnsi(ansi)) == ansi);
  platform::ResetRegionalSettings();
  return 0;
}
