/*
 * Checks conversions between UTF-8, UTF-16 and the ANSI code page, and case handling on UTF-8
 * text. Bad input never fails a conversion: it becomes U+FFFD on the way to or from UTF-16, and
 * '?' on the way to ANSI. UpperCase instead keeps bytes it cannot decode.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

using namespace platform;

TEST(Text, Utf16RoundTripIncludingCyrillicAndAstral) {
  const std::string text = "Диск Ёё \xE2\x82\xAC \xF0\x9F\x92\xBF end";  // € and an astral character
  const std::u16string wide = WideFromUtf8(text);
  EXPECT_EQ(wide[0], u'Д');
  EXPECT_EQ(Utf8FromWide(wide), text);
  EXPECT_EQ(WideFromUtf8("\xF0\x9F\x92\xBF").size(), 2u);  // surrogate pair
}

TEST(Text, MalformedInputBecomesReplacementCharacter) {
  EXPECT_EQ(WideFromUtf8("a\xFF" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
  // Each byte of the overlong pair is replaced on its own, hence two replacement characters.
  EXPECT_EQ(WideFromUtf8("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));  // overlong '/'
  EXPECT_EQ(Utf8FromWide(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");  // lone surrogate
}

TEST(Text, AnsiIsWindows1251BothWays) {
  EXPECT_EQ(AnsiCodePage(), 1251u);
  const std::string utf8 = "АЯая Ёё №";
  const std::string ansi = AnsiFromUtf8(utf8);
  EXPECT_EQ(ansi, std::string("\xC0\xDF\xE0\xFF \xA8\xB8 \xB9"));
  EXPECT_EQ(Utf8FromAnsi(ansi), utf8);
  // Every byte survives the round trip through UTF-8.
  std::string all;
  // Zero is left out. The range includes 0x98, which Windows-1251 leaves unassigned, so even that
  // byte needs a character that maps back to it.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(AnsiFromUtf8(Utf8FromAnsi(all)), all);
}

TEST(Text, UnmappableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(AnsiFromUtf8("a\xC3\xA9z"), "a?z");               // é is not in 1251
  // One '?' per character: three bytes give one, and so do four, although the latter take two
  // UTF-16 units.
  EXPECT_EQ(AnsiFromUtf8("\xE4\xB8\xAD\xF0\x9F\x92\xBF"), "??");  // CJK and astral
  EXPECT_EQ(AnsiFromUtf8("x\xFFy"), "x?y");                   // malformed UTF-8
}

TEST(Text, CaseInsensitiveForLatinAndCyrillic) {
  struct Case { const char* a; const char* b; bool same; };
  // Only case is ignored: Ё matches ё but not е.
  const Case cases[] = {
      {"ЗаПиСаТьДиСк", "записатьдиск", true},
      {"burndisc", "BURNDISC", true},
      {"ёлка", "ЁЛКА", true},
      {"Ёлка", "елка", false},
      {"Їжак ґ", "їЖАК Ґ", true},
      {"BurnDisc", "BurnDisk", false},
      {"", "", true},
      {"a", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameTextNoCase(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_EQ(UpperCase("Привет, world ё"), "ПРИВЕТ, WORLD Ё");
  EXPECT_EQ(UpperCase("a\xFFz"), "A\xFFZ");  // bytes that are not UTF-8 pass through
}
