/*
 * Turns a reported working folder into the folder and document paths to open, by string rules that
 * touch neither the disc nor any state.
 */
#include "disc_paths.h"

namespace autorun {

bool IsNtPlatform(unsigned long platformId) { return platformId == kPlatformNt; }

std::wstring DiscFolderFor(unsigned long platformId, const std::wstring& reportedFolder) {
  if (IsNtPlatform(platformId) || reportedFolder.empty()) return reportedFolder;
  return reportedFolder.substr(0, reportedFolder.size() - 1);
}

std::wstring BrowseTarget(const std::wstring& reportedFolder) { return reportedFolder; }

std::wstring LicenseDocument(const std::wstring& discFolder) {
  return discFolder + L"\\License\\license.txt";
}

std::wstring ManualDocument(const std::wstring& discFolder) {
  return discFolder + L"\\ExternalComponent\\AKDS_1C manuals.chm";
}

}  // namespace autorun
