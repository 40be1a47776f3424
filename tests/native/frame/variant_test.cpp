// Script values convert as the class library's variants do.
#include <gtest/gtest.h>

#include <cmath>

#include "frame/variant.h"
#include "platform/regional.h"

namespace {

// Each test runs with a decimal comma fixed in SetUp, so expected texts such as "2,5" do not
// depend on the settings of the machine. TearDown takes the override back, or it would reach the
// tests that follow in the same process.
class VariantTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::OverrideRegionalSettings({",", " ", ":"}); }
  void TearDown() override { platform::ResetRegionalSettings(); }
};

struct ToIntegerCase {
  Variant value;
  int32_t expected;
};

TEST_F(VariantTest, ConvertsToInteger) {
  // Halves go to the even neighbour: 2.5 gives 2 and "3,5" gives 4, while 2.6 gives 3. True counts
  // as -1, also when it comes as text, blanks around a number are ignored, and "$1F" is read as
  // hexadecimal, 1 * 16 + 15 = 31.
  const ToIntegerCase cases[] = {
      {Variant(), 0},          {Variant(true), -1},      {Variant(false), 0},   {Variant("2"), 2},
      {Variant(" 12 "), 12},   {Variant("-7"), -7},      {Variant("2,5"), 2},   {Variant("3,5"), 4},
      {Variant(2.5), 2},       {Variant(-2.5), -2},      {Variant(2.6), 3},     {Variant("$1F"), 31},
      {Variant("true"), -1},   {Variant(2147483647), 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.ToInteger(), c.expected) << c.value.TypeName() << " " << c.value.RawText();
}

TEST_F(VariantTest, RefusesWhatIsNoInteger) {
  // "2.5" fails because the decimal separator is a comma here. 3e10 and "99999999999" are numbers
  // but lie above 2147483647. Empty text is refused, although an empty variant converts to 0.
  const Variant cases[] = {Variant("abc"), Variant(""), Variant("2x"), Variant("2.5"), Variant::Null(),
                           Variant(3e10), Variant("99999999999")};
  for (const auto& v : cases) EXPECT_THROW(v.ToInteger(), VariantError) << v.TypeName() << " " << v.RawText();
}

TEST_F(VariantTest, ConvertsToText) {
  EXPECT_EQ(Variant().ToText(), "");
  EXPECT_EQ(Variant(42).ToText(), "42");
  EXPECT_EQ(Variant(-1).ToText(), "-1");
  EXPECT_EQ(Variant(true).ToText(), "True");
  EXPECT_EQ(Variant(2.5).ToText(), "2,5");
  EXPECT_EQ(Variant(1e20).ToText(), "1E20");
  EXPECT_EQ(Variant("Привет").ToText(), "Привет");
  // The whole part counts days and the fraction is the part of the day, so .5 is noon. A date
  // without a fraction is shown without a time.
  EXPECT_EQ(Variant::Date(36526.5).ToText(), "01.01.2000 12:00:00");
  EXPECT_EQ(Variant::Date(36526).ToText(), "01.01.2000");
  EXPECT_THROW(Variant::Null().ToText(), VariantError);
}

TEST_F(VariantTest, LargeIntegersBecomeDoubles) {
  const Variant big(static_cast<long long>(5000000000LL));
  // 5000000000 does not fit 32 bits, so the constructor stores a double, which holds it exactly.
  EXPECT_EQ(big.Type(), VariantType::Double);
  EXPECT_EQ(big.ToDouble(), 5000000000.0);
  EXPECT_EQ(Variant(static_cast<uint32_t>(7)).Type(), VariantType::Integer);
}

TEST_F(VariantTest, ComparesAsVariants) {
  EXPECT_TRUE(Variant("2") == 2);
  EXPECT_TRUE(2 == Variant("2"));
  EXPECT_TRUE(Variant(1) == Variant(1.0));
  EXPECT_TRUE(Variant() == 0);
  EXPECT_TRUE(Variant() == "");
  EXPECT_TRUE(Variant(true) == -1);
  EXPECT_FALSE(Variant("2") == Variant("02"));  // two texts compare as texts
  EXPECT_FALSE(Variant(1) == 2);
  EXPECT_TRUE(Variant::Null() == Variant::Null());
  EXPECT_FALSE(Variant::Null() == 0);
  EXPECT_THROW((void)(Variant("abc") == 1), VariantError);
  // A number against a text compares as numbers, 3 below 10. As texts "3" would come after "10".
  EXPECT_EQ(Variant(3).Compare(Variant("10")), -1);
  EXPECT_EQ(Variant("b").Compare(Variant("a")), 1);
}

TEST_F(VariantTest, BooleanAndDoubleConversions) {
  EXPECT_TRUE(Variant("True").ToBoolean());
  EXPECT_FALSE(Variant("0").ToBoolean());
  EXPECT_TRUE(Variant(5).ToBoolean());
  EXPECT_THROW(Variant("maybe").ToBoolean(), VariantError);
  EXPECT_DOUBLE_EQ(Variant("1,25").ToDouble(), 1.25);
  EXPECT_DOUBLE_EQ(Variant("1e3").ToDouble(), 1000.0);
  EXPECT_DOUBLE_EQ(Variant("01.01.2000").ToDate(), 36526.0);
}

TEST_F(VariantTest, DecimalSeparatorFollowsRegionalSettings) {
  platform::OverrideRegionalSettings({".", ",", ":"});
  EXPECT_DOUBLE_EQ(Variant("1.25").ToDouble(), 1.25);
  EXPECT_THROW(Variant("1,25").ToDouble(), VariantError);
  EXPECT_EQ(Variant(0.5).ToText(), "0.5");
}

// Dates outside what OLE can show are no text (the conversion of such a
// host date was undefined); before 30.12.1899 the fraction is the time of
// the day counted back, as OLE reads it.
TEST_F(VariantTest, DatesOutsideTheRangeAndBefore1900) {
  EXPECT_THROW(Variant::Date(-9.8e307).ToText(), VariantError);
  // 2958465 is 31.12.9999, so 2958466 is the first day past the upper end. At the lower end
  // -657434 is 01.01.0100 and -657435 is one day too early.
  EXPECT_THROW(Variant::Date(2958466.0).ToText(), VariantError);
  EXPECT_THROW(Variant::Date(-657435.0).ToText(), VariantError);
  EXPECT_THROW(Variant::Date(std::nan("")).ToText(), VariantError);
  EXPECT_EQ(Variant::Date(2958465.5).ToText(), "31.12.9999 12:00:00");
  EXPECT_EQ(Variant::Date(-657434.0).ToText(), "01.01.0100");
  // Day -1 is 29.12.1899 and the fraction .25 is read without its sign, as 06:00. Plain arithmetic
  // would give 18:00 of the day before.
  EXPECT_EQ(Variant::Date(-1.25).ToText(), "29.12.1899 06:00:00");
  EXPECT_EQ(Variant::Date(-0.25).ToText(), "30.12.1899 06:00:00");
  EXPECT_DOUBLE_EQ(Variant("29.12.1899 06:00:00").ToDate(), -1.25);
  EXPECT_THROW(Variant("01.01.-2147483648").ToDate(), VariantError);
  EXPECT_THROW(Variant("01.01.10000").ToDate(), VariantError);
}

}  // namespace
