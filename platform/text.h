#pragma once
// Text inside the system is UTF-8. UTF-16 is used at COM and for the wide
// Win32 calls; the ANSI code page (Windows-1251 on the systems the product
// targets) where the bytes are what the system writes: ISO 9660 text fields,
// the table's 8-bit names.
#include <cstdint>
#include <string>

namespace platform {

std::u16string WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::u16string& wide);

// The code page number Windows reports (GetACP); 1251 on the POSIX side.
uint32_t AnsiCodePage();
// Characters the code page cannot hold become '?', as WideCharToMultiByte does.
std::string AnsiFromUtf8(const std::string& utf8);
std::string Utf8FromAnsi(const std::string& ansi);
// Windows-1251 whatever the system's code page is (a file read on any
// Russian system); a character it lacks becomes '?'.
std::string Windows1251FromUtf8(const std::string& utf8);

// Case-insensitive for Latin and Cyrillic letters alike (locale-aware
// comparison on Windows; Unicode simple case folding of those scripts here).
bool SameTextNoCase(const std::string& a, const std::string& b);
std::string UpperCase(const std::string& utf8);

}  // namespace platform
