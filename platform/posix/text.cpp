// ANSI text as Windows-1251 and Unicode upper-casing of the Latin, Greek
// and Cyrillic blocks, for the systems without a Windows locale.
#include "platform/text.h"

#include <unordered_map>

#include "platform/utf.h"

namespace platform {
namespace {

// Windows-1251 bytes 80h..BFh; C0h..FFh are U+0410..U+044F. 98h is not
// assigned in the code page; Windows passes it through as U+0098.
constexpr char16_t kHighHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Three ranges: ASCII stays as it is, C0h..FFh is computed (E0h gives U+0430), and the rest is
// looked up, so 88h reads entry 8, U+20AC.
char32_t WideOfAnsiByte(unsigned char b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kHighHalf[b - 0x80];
}

// Built from WideOfAnsiByte, so both directions agree. It holds only bytes from 80h up; the caller
// handles ASCII itself. Built once and never freed.
const std::unordered_map<char32_t, unsigned char>& AnsiByteOfWide() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<char32_t, unsigned char>;
    for (unsigned b = 0x80; b < 0x100; ++b) t->emplace(WideOfAnsiByte(static_cast<unsigned char>(b)), static_cast<unsigned char>(b));
    return t;
  }();
  return *table;
}

// In many blocks capital and small letter are neighbours; which of them is odd differs by range
// and decides the mapping below.
bool Odd(char32_t c) { return (c & 1u) != 0; }

// Simple (one-to-one) upper-case mapping of the scripts users type names in.
char32_t UpperOf(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  // Latin-1 Supplement
  if (c == 0xB5) return 0x039C;
  // F7h is the division sign, not a letter. FFh has its capital outside this block, hence its own
  // line.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x0178;
  // Latin Extended-A
  if (c == 0x0131) return 'I';
  // Here capitals are even: U+0101 gives U+0100.
  if (c >= 0x0100 && c <= 0x0137) return Odd(c) ? c - 1 : c;
  // Here capitals are odd: U+013A gives U+0139. U+0138 lies between the two ranges and stays
  // unchanged.
  if (c >= 0x0139 && c <= 0x0148) return Odd(c) ? c : c - 1;
  if (c >= 0x014A && c <= 0x0177) return Odd(c) ? c - 1 : c;
  if (c >= 0x0179 && c <= 0x017E) return Odd(c) ? c : c - 1;
  if (c == 0x017F) return 'S';
  // Greek
  if (c == 0x03AC) return 0x0386;
  if (c >= 0x03AD && c <= 0x03AF) return c - 0x25;
  // The final sigma shares its capital with U+03C3. It must come before the range below, which
  // would turn it into U+03A2, no letter.
  if (c == 0x03C2) return 0x03A3;
  if (c >= 0x03B1 && c <= 0x03CB) return c - 0x20;
  if (c == 0x03CC) return 0x038C;
  if (c == 0x03CD || c == 0x03CE) return c - 0x3F;
  // Cyrillic
  if (c >= 0x0430 && c <= 0x044F) return c - 0x20;
  if (c >= 0x0450 && c <= 0x045F) return c - 0x50;
  if (c >= 0x0460 && c <= 0x0481) return Odd(c) ? c - 1 : c;
  // U+0482 to U+0489 are a sign and combining marks, so the pairs resume only here.
  if (c >= 0x048A && c <= 0x04BF) return Odd(c) ? c - 1 : c;
  // This small letter stands at the end of its run, away from its capital; the pairs between them
  // have odd capitals.
  if (c == 0x04CF) return 0x04C0;
  if (c >= 0x04C1 && c <= 0x04CE) return Odd(c) ? c : c - 1;
  if (c >= 0x04D0 && c <= 0x052F) return Odd(c) ? c - 1 : c;
  return c;
}

}  // namespace

uint32_t AnsiCodePage() { return 1251; }

// Gives one byte for each code point. What the code page lacks and what is not valid UTF-8 both
// become '?', so the way back may not restore the text.
std::string AnsiFromUtf8(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto& table = AnsiByteOfWide();
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp;
    // DecodeUtf8 has to move pos on failure too, or this loop would not end.
    if (!utf::DecodeUtf8(utf8, pos, cp)) {
      out += '?';
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    auto found = table.find(cp);
    out += found != table.end() ? static_cast<char>(found->second) : '?';
  }
  return out;
}

// The ANSI code page here is Windows-1251.
std::string Windows1251FromUtf8(const std::string& utf8) { return AnsiFromUtf8(utf8); }

std::string Utf8FromAnsi(const std::string& ansi) {
  std::string out;
  out.reserve(ansi.size() * 2);
  // char may be signed; without the cast byte C0h would become a negative number and miss its
  // range.
  for (char ch : ansi) utf::AppendUtf8(out, WideOfAnsiByte(static_cast<unsigned char>(ch)));
  return out;
}

// Bytes that are not UTF-8 pass through unchanged.
std::string UpperCase(const std::string& utf8) {
  // The result can differ in length from the input: U+017F takes two bytes, its capital 'S' one.
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const size_t start = pos;
    char32_t cp;
    if (utf::DecodeUtf8(utf8, pos, cp)) {
      utf::AppendUtf8(out, UpperOf(cp));
    } else {
      out.append(utf8, start, pos - start);
    }
  }
  return out;
}

// Only one-to-one mappings count: U+00DF has none here, so it does not equal "SS".
bool SameTextNoCase(const std::string& a, const std::string& b) {
  return UpperCase(a) == UpperCase(b);
}

}  // namespace platform
