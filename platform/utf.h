#pragma once
// UTF-8 and UTF-16 code-point helpers shared by both sides of the platform
// layer (not part of the public interface).
#include <cstddef>
#include <string>

namespace platform {
namespace utf {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[pos]; advances pos. Returns false (and
// advances by one byte) when the bytes there are not well-formed UTF-8:
// overlong forms, surrogates and values above U+10FFFF count as malformed.
bool DecodeUtf8(const std::string& text, size_t& pos, char32_t& cp);
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace utf
}  // namespace platform
