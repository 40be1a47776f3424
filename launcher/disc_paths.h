// Where the launcher looks for the disc's documents.
//
// Kept free of <windows.h> so the rules can be tested on any system; the
// window passes in what the system reported.
#pragma once

#include <string>

namespace autorun {

// dwPlatformId of the system's version information (VER_PLATFORM_WIN32_NT).
constexpr unsigned long kPlatformNt = 2;

bool IsNtPlatform(unsigned long platformId);

// The folder below which the documents are looked up. On the NT platform it
// is the working folder exactly as reported (a root folder keeps its
// trailing backslash); on the others the reported folder loses its last
// character, which on those systems is the root's trailing backslash.
std::wstring DiscFolderFor(unsigned long platformId, const std::wstring& reportedFolder);

// What the browse button and the browse label open: the working folder
// itself, as reported.
std::wstring BrowseTarget(const std::wstring& reportedFolder);

std::wstring LicenseDocument(const std::wstring& discFolder);
std::wstring ManualDocument(const std::wstring& discFolder);

}  // namespace autorun
