#pragma once
// UTF-8 <-> wchar_t for the wide Win32 calls (wchar_t is UTF-16 there).
#include <string>

#include "platform/text.h"

namespace platform {
namespace win32 {

inline std::wstring Wide(const std::string& utf8) {
  const std::u16string w = WideFromUtf8(utf8);
  return std::wstring(w.begin(), w.end());
}

inline std::string Utf8(const wchar_t* text, size_t length) {
  return Utf8FromWide(std::u16string(text, text + length));
}

inline std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }

}  // namespace win32
}  // namespace platform
