/*
 * Converts text between UTF-8 and Windows code pages, and upper-cases and compares UTF-8 text by
 * the system's rules. Text goes through UTF-16 on the way. Each code page conversion calls the
 * system twice, first to measure and then to fill a string of that size. Empty input, or a failed
 * measuring, gives an empty string.
 */
#include "platform/text.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

uint32_t AnsiCodePage() { return GetACP(); }

// No best-fit replacements: a character the code page lacks becomes '?',
// never a look-alike (a look-alike of '\' or ':' would change a path).
namespace {
std::string CodePageFromUtf8(UINT codePage, const std::string& utf8) {
  if (utf8.empty()) return std::string();
  const std::wstring wide = win32::Wide(utf8);
  // The length is passed explicitly, so no terminating null is counted or written.
  const int length = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, "?", nullptr);
  if (length <= 0) return std::string();
  std::string out(static_cast<size_t>(length), '\0');
  // Flags and replacement must match the measuring call, or the length may not fit.
  WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), &out[0], length,
                      "?", nullptr);
  return out;
}
}  // namespace

std::string AnsiFromUtf8(const std::string& utf8) { return CodePageFromUtf8(CP_ACP, utf8); }

std::string Windows1251FromUtf8(const std::string& utf8) { return CodePageFromUtf8(1251, utf8); }

std::string Utf8FromAnsi(const std::string& ansi) {
  if (ansi.empty()) return std::string();
  const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (length <= 0) return std::string();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], length);
  return win32::Utf8(wide);
}

std::string UpperCase(const std::string& utf8) {
  std::wstring wide = win32::Wide(utf8);
  // Works in place, unit for unit, so the UTF-16 length cannot change.
  if (!wide.empty()) CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
  return win32::Utf8(wide);
}

// The user's locale decides, as the class library's case-insensitive
// comparison does.
bool SameTextNoCase(const std::string& a, const std::string& b) {
  const std::wstring wa = win32::Wide(a);
  const std::wstring wb = win32::Wide(b);
  // Empty texts are settled before CompareStringW: two are equal, one alone is not. A failed
  // comparison returns 0, not CSTR_EQUAL, and so counts as different.
  if (wa.empty() || wb.empty()) return wa.empty() && wb.empty();
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, wa.data(), static_cast<int>(wa.size()), wb.data(),
                        static_cast<int>(wb.size())) == CSTR_EQUAL;
}

}  // namespace platform
