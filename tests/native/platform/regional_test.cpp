/*
 * Checks number and time formatting under changeable regional settings, and the clock beneath the
 * time stamp. The settings are shared by the whole process: a test overrides them, formats, and
 * the fixture's TearDown puts the defaults back, so no override leaks into the next test. Patterns
 * are written with '.' and ',' whatever the separators in force; only the output uses the
 * settings.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/regional.h"

using namespace platform;

namespace {

class Regional : public ::testing::Test {
 protected:
  void TearDown() override { ResetRegionalSettings(); }
};

}  // namespace

TEST_F(Regional, FormatFloatPatterns) {
  struct Case { const char* decimal; const char* thousand; const char* pattern; double value; const char* text; };
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The double nearest 2.675 lies
  // slightly below it, yet 2.68 is expected, so rounding must not work on the exact binary value.
  // Rounding comes before grouping (999.995 becomes 1,000.00) and before the choice of section:
  // 0.2 rounds to 0 and takes the third one, "zero", while -0.2 loses its sign.
  const Case cases[] = {
      {".", ",", "0 KB/s", 4234.0, "4234 KB/s"},
      {".", ",", "0 KB/s", 0.0, "0 KB/s"},
      {",", " ", "#,##0.00 MB", 1234.5, "1 234,50 MB"},
      {".", ",", "#,##0.00 MB", 1234567.891, "1,234,567.89 MB"},
      {".", ",", "#,##0.00 MB", 0.004, "0.00 MB"},
      {".", ",", "#,##0.00 MB", 999.995, "1,000.00 MB"},
      {".", ",", "#,##0.00 MB", 2.675, "2.68 MB"},
      {".", ",", "0X ", 4234 / 176.4, "24X "},
      {".", ",", "0X ", 2.5, "3X "},
      {".", ",", "0X ", -2.5, "-3X "},
      {",", " ", "0.0X ", 5540 / 1385.0, "4,0X "},
      {".", ",", "0.0X ", 0.96, "1.0X "},
      {".", ",", "(#,##0 KB/s)", 4234.0, "(4,234 KB/s)"},
      {",", "\xC2\xA0", "(#,##0 KB/s)", 5540.0, "(5\xC2\xA0" "540 KB/s)"},
      {".", ",", "(#,##0 KB/s)", 176.0, "(176 KB/s)"},
      {".", ",", "X (#,##0 KB/s)", 11080.0, "X (11,080 KB/s)"},
      {".", ",", "0.0", 8.0, "8.0"},
      {".", ",", "0.##", 5.0, "5"},
      {".", ",", "0.##", 5.1, "5.1"},
      {".", ",", "#", 0.0, ""},
      {".", ",", "000", 7.0, "007"},
      {".", ",", "0", 123456789012.0, "123456789012"},
      {".", ",", "0 'KB/s'", 3.0, "3 KB/s"},
      {".", ",", "0;(0);zero", -4.0, "(4)"},
      {".", ",", "0;(0);zero", 0.2, "zero"},
      {".", ",", "0", -0.2, "0"},
  };
  for (const Case& c : cases) {
    OverrideRegionalSettings({c.decimal, c.thousand, ":"});
    EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.pattern << " " << c.value;
  }
}

TEST_F(Regional, DefaultsAndOverride) {
  // A copy taken before the override, so the later calls cannot change it.
  const RegionalSettings defaults = CurrentRegionalSettings();
  EXPECT_EQ(defaults.decimalSeparator, ".");
  EXPECT_EQ(defaults.thousandSeparator, ",");
  EXPECT_EQ(defaults.timeSeparator, ":");
  OverrideRegionalSettings({",", " ", "."});
  EXPECT_EQ(CurrentRegionalSettings().timeSeparator, ".");
  ResetRegionalSettings();
  EXPECT_EQ(CurrentRegionalSettings().decimalSeparator, ".");
}

TEST_F(Regional, TimeStampUsesTwoDigitsAndTheTimeSeparator) {
  OverrideRegionalSettings({",", " ", "."});
  const std::string stamp = TimeStamp();
  // Two digits, separator, two digits, separator, two digits: 8 characters, with the separators at
  // indexes 2 and 5.
  ASSERT_EQ(stamp.size(), 8u) << stamp;
  EXPECT_EQ(stamp[2], '.');
  EXPECT_EQ(stamp[5], '.');
  const int hours = std::stoi(stamp.substr(0, 2));
  EXPECT_GE(hours, 0);
  EXPECT_LE(hours, 23);
}

TEST(Clock, TickCountNeverGoesBack) {
  uint64_t last = TickCountMs();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = TickCountMs();
    // Equal readings are fine, since many calls fall within one millisecond.
    ASSERT_GE(now, last);
    last = now;
  }
  const LocalTime t = Now();
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_LT(t.millisecond, 1000);
}
