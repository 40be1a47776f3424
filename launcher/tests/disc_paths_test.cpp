#include "launcher/disc_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using autorun::BrowseTarget;
using autorun::DiscFolderFor;
using autorun::LicenseDocument;
using autorun::ManualDocument;

constexpr unsigned long kWin32s = 0;   // VER_PLATFORM_WIN32s
constexpr unsigned long kWin9x = 1;    // VER_PLATFORM_WIN32_WINDOWS
constexpr unsigned long kNt = autorun::kPlatformNt;

struct Case {
  unsigned long platform;
  std::wstring reported;
  std::wstring license;
  std::wstring manual;
};

TEST(DiscPaths, DocumentsFollowThePlatformRule) {
  const Case cases[] = {
      // NT: nothing removed, so a root folder gives two backslashes in a row.
      {kNt, L"D:\\", L"D:\\\\License\\license.txt",
       L"D:\\\\ExternalComponent\\AKDS_1C manuals.chm"},
      {kNt, L"C:\\disc", L"C:\\disc\\License\\license.txt",
       L"C:\\disc\\ExternalComponent\\AKDS_1C manuals.chm"},
      {kNt, L"\\\\server\\share\\Диск 1", L"\\\\server\\share\\Диск 1\\License\\license.txt",
       L"\\\\server\\share\\Диск 1\\ExternalComponent\\AKDS_1C manuals.chm"},
      // Other platforms: the last character goes, whatever it is.
      {kWin9x, L"D:\\", L"D:\\License\\license.txt",
       L"D:\\ExternalComponent\\AKDS_1C manuals.chm"},
      {kWin9x, L"C:\\disc", L"C:\\dis\\License\\license.txt",
       L"C:\\dis\\ExternalComponent\\AKDS_1C manuals.chm"},
      {kWin9x, L"E:\\Диск", L"E:\\Дис\\License\\license.txt",
       L"E:\\Дис\\ExternalComponent\\AKDS_1C manuals.chm"},
      {kWin32s, L"A:\\", L"A:\\License\\license.txt",
       L"A:\\ExternalComponent\\AKDS_1C manuals.chm"},
      // A folder the system failed to report stays empty instead of
      // underflowing; the documents are then looked up from the root.
      {kWin9x, L"", L"\\License\\license.txt", L"\\ExternalComponent\\AKDS_1C manuals.chm"},
      {kNt, L"", L"\\License\\license.txt", L"\\ExternalComponent\\AKDS_1C manuals.chm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "platform " << c.platform << ", folder of "
                                    << c.reported.size() << " characters");
    const std::wstring folder = DiscFolderFor(c.platform, c.reported);
    EXPECT_EQ(LicenseDocument(folder), c.license);
    EXPECT_EQ(ManualDocument(folder), c.manual);
  }
}

TEST(DiscPaths, BrowseOpensTheReportedFolderNotTheDocumentFolder) {
  // On the other platforms the browse target keeps the character the
  // document folder loses.
  EXPECT_EQ(BrowseTarget(L"C:\\disc"), L"C:\\disc");
  EXPECT_EQ(DiscFolderFor(kWin9x, L"C:\\disc"), L"C:\\dis");
  EXPECT_EQ(BrowseTarget(L"D:\\"), L"D:\\");
}

TEST(DiscPaths, OnlyTheNtPlatformIdCountsAsNt) {
  EXPECT_TRUE(autorun::IsNtPlatform(kNt));
  EXPECT_FALSE(autorun::IsNtPlatform(kWin9x));
  EXPECT_FALSE(autorun::IsNtPlatform(kWin32s));
  EXPECT_FALSE(autorun::IsNtPlatform(3));  // VER_PLATFORM_WIN32_CE
}

}  // namespace
