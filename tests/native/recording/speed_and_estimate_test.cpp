// Speed texts both ways and the erase estimates.
#include <gtest/gtest.h>

#include "device/scsi_device.h"
#include "platform/regional.h"
#include "recording/erase_estimate.h"
#include "recording/speed_text.h"

using namespace recording;

namespace {

// Overrides the regional settings until the end of the block. The destructor resets them instead
// of restoring an earlier override, so an outer scope is no longer in force once an inner one has
// ended.
struct RegionalScope {
  explicit RegionalScope(const platform::RegionalSettings& s) { platform::OverrideRegionalSettings(s); }
  ~RegionalScope() { platform::ResetRegionalSettings(); }
};

const platform::RegionalSettings kEnglish{".", ",", ":"};
// The thousands separator is a no-break space, two bytes in UTF-8.
const platform::RegionalSettings kRussian{",", "\xC2\xA0", ":"};

}  // namespace

TEST(StartSpeedText, WriteAndEraseMessagesFollowTheirPatterns) {
  RegionalScope english(kEnglish);
  // DVD factors keep one decimal (11080 / 1385 = 8.0), while CD factors are whole numbers (4234 /
  // 176.4 = 24.002, shown as 24X).
  EXPECT_EQ(WriteStartSpeedText(5, 11080), "8.0X (11,080 KB/s)");
  EXPECT_EQ(WriteStartSpeedText(11, 5540), "4.0X (5,540 KB/s)");
  EXPECT_EQ(WriteStartSpeedText(2, 4234), "24X (4,234 KB/s)");
  EXPECT_EQ(WriteStartSpeedText(6, 2770), "2.0X (2,770 KB/s)");
  EXPECT_EQ(WriteStartSpeedText(12, 4234), "24X (4,234 KB/s)");  // DDCD counts as CD
  // Erase texts have no space before the bracket, unlike write texts.
  EXPECT_EQ(EraseStartSpeedText(10, 5540), "4.0X(5,540 KB/s)");
  EXPECT_EQ(EraseStartSpeedText(3, 1764), "10X(1,764 KB/s)");
  EXPECT_EQ(EraseStartSpeedText(11, 5540), "31X(5,540 KB/s)");  // DVD+R erases count in CD units
  RegionalScope russian(kRussian);
  // The literal is split after \xA0 because a hex escape takes in every hex digit that follows,
  // here 540.
  EXPECT_EQ(WriteStartSpeedText(9, 5540), "4,0X (5\xC2\xA0" "540 KB/s)");
}

// The double-layer DVDs count in DVD's 1X (1385 kB/s), BD in its own
// (4495 kB/s), both ways: the start messages and the texts a script passes.
TEST(StartSpeedText, NewMediaCountInTheirOwnUnit) {
  RegionalScope english(kEnglish);
  const struct {
    uint16_t discType;
    uint16_t kBs;
    const char* write;
    const char* erase;
  } cases[] = {
      {dtDVDPlusRDL, 3324, "2.4X (3,324 KB/s)", nullptr},  // write-once: never erased
      {dtDVDRDL, 5540, "4.0X (5,540 KB/s)", nullptr},
      {dtBDR, 26970, "6.0X (26,970 KB/s)", nullptr},
      {dtBDRE, 8990, "2.0X (8,990 KB/s)", "2.0X(8,990 KB/s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.discType);
    EXPECT_EQ(WriteStartSpeedText(c.discType, c.kBs), c.write);
    // A null erase text marks a type to skip; it must not reach the string comparison.
    if (c.erase) EXPECT_EQ(EraseStartSpeedText(c.discType, c.kBs), c.erase);
    EXPECT_EQ(WriteSpeedFromText(c.write, c.discType), c.kBs);
  }
  EXPECT_EQ(SpeedUnitOf(dtBDR), 4495.0);
  EXPECT_EQ(SpeedUnitOf(dtBDRE), 4495.0);
  EXPECT_EQ(SpeedUnitOf(dtDVDPlusRDL), 1385.0);
  EXPECT_EQ(SpeedUnitOf(dtCDRW), 176.4);
  EXPECT_EQ(WriteSpeedFromText("4X", dtBDR), 17980);
  // A decimal comma is accepted even under the English settings, and the half rounds up.
  EXPECT_EQ(WriteSpeedFromText("2,5x", dtBDRE), 11238);  // 2.5 x 4495 = 11237.5
  EXPECT_EQ(WriteSpeedFromText("8X", dtDVDRDL), 11080);
}

// The texts CheckSpeeds offers come back as the kB/s values they show,
// whatever separators the regional settings used.
TEST(SpeedFromText, OfferedTextsGiveTheirKilobytesPerSecond) {
  struct Case {
    const char* text;
    uint16_t discType;
    // The result is 16 bits wide: 100000 is held at 65535 and does not wrap to 34464. "Max" gives
    // 0.
    uint16_t expected;
  } cases[] = {
      {"Max", 2, 0},
      {"Max", 9, 0},
      {"24X (4,234 KB/s)", 2, 4234},
      {"4,0X (5\xC2\xA0" "540 KB/s)", 9, 5540},
      {"4.0X (5,540 KB/s)", 11, 5540},
      {"8,0X (11 080 KB/s)", 5, 11080},
      {"1X (176 KB/s)", 3, 176},
      {"16X", 2, 2822},      // 16 x 176.4
      {"2,4X", 10, 3324},    // 2.4 x 1385
      {"8x", 6, 11080},
      {"4234", 2, 4234},     // a plain number is kB/s
      {" \"24X (4,234 KB/s)\" ", 2, 4234},
      {"100000", 2, 65535},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteSpeedFromText(c.text, c.discType), c.expected) << c.text;
}

TEST(SpeedFromText, TextsThatNameNoSpeedAreRefused) {
  // These must throw, since a returned 0 would look the same as "Max".
  for (const char* text : {"", "fast", "X", "abcX", "(KB/s)", "1.2.3X"})
    EXPECT_THROW(WriteSpeedFromText(text, 2), BadSpeedText) << text;
}

// Type 0 with blanking 7 still gets an estimate, the same 4500 seconds as type 3 with blanking 0.
TEST(EraseEstimate, SecondsByFamilyAndBlankingType) {
  struct Case {
    uint16_t discType;
    uint8_t blanking;
    uint16_t seconds;
  } cases[] = {
      {3, 0, 4500}, {3, 1, 150}, {3, 2, 4500}, {0, 7, 4500},
      {9, 0, 4440}, {8, 1, 600}, {9, 2, 8880}, {10, 1, 600}, {6, 0, 4440},
  };
  // Without the cast, the uint8_t blanking type would print as a character.
  for (const Case& c : cases)
    EXPECT_EQ(EraseEstimatedSeconds(c.discType, c.blanking), c.seconds) << c.discType << "/" << int(c.blanking);
}

TEST(EraseEstimate, ProgressRoundsAndMayPassAHundred) {
  EXPECT_EQ(EraseProgressPercent(0, 150), 0);
  EXPECT_EQ(EraseProgressPercent(1, 150), 1);    // 0.67
  EXPECT_EQ(EraseProgressPercent(75, 150), 50);
  // 152 of 150 seconds is 101.3 percent: an erase that outlasts its estimate is not capped at 100,
  // so whoever displays the value must allow for more.
  EXPECT_EQ(EraseProgressPercent(152, 150), 101);
  EXPECT_EQ(EraseProgressPercent(2, 4500), 0);   // 0.044
}
