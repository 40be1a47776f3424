// ISO 9660 names stay unique in each folder where the system's 8.3 names,
// made folder by folder of the source, come out equal on the disc: merged
// folders, files listed from different folders, folders made by name.
#include <map>
#include <set>
#include <string>

#include "image/image_fixture.h"

namespace {

// The ISO names of a folder's entries, as readers compare them.
std::multiset<std::string> IsoNames(const TDEntry* dir) {
  std::multiset<std::string> names;
  for (const TFEntry* e = dir->FirstEntry; e; e = e->Next) {
    std::string n = e->IsoName;
    if (!e->IsFolder() && !n.empty() && n.back() == '.') n.pop_back();
    names.insert(n);
  }
  return names;
}

bool Unique(const std::multiset<std::string>& names) {
  return std::set<std::string>(names.begin(), names.end()).size() == names.size();
}

TEST(IsoNames, EqualShortNamesInOneFolderAreNumbered) {
  TestBurner b;
  b.ResetCompilation();
  TDEntry* root = b.RootDir;
  // Two files whose 8.3 names were made in different source folders, a
  // folder made by name with the same 13 characters as another, a file
  // without extension next to a folder of that name, and an entry whose
  // name is already free.
  ASSERT_EQ(b.AddFile(root, Rec("Report for 2005.txt", 10, 0x20, "REPORT~1.TXT"), "C:\\a\\Report for 2005.txt"), 1);
  ASSERT_EQ(b.AddFile(root, Rec("Report for 2006.txt", 20, 0x20, "REPORT~1.TXT"), "C:\\b\\Report for 2006.txt"), 1);
  ASSERT_EQ(b.AddFile(root, Rec("Report for 2007.txt", 30, 0x20, "REPORT~2.TXT"), "C:\\c\\Report for 2007.txt"), 1);
  ASSERT_TRUE(b.MakeDir(root, "Report for year 2005", 0x10));
  ASSERT_TRUE(b.MakeDir(root, "Report for year 2006", 0x10));
  ASSERT_TRUE(b.AddDir(root, FolderRec("Notes file", "NOTESF~1")));
  ASSERT_EQ(b.AddFile(root, Rec("Notes file x", 5, 0x20, "NOTESF~1"), "C:\\d\\Notes file x"), 1);
  ASSERT_EQ(b.AddFile(root, Rec("ONLY.TXT", 1), "C:\\d\\ONLY.TXT"), 1);
  ASSERT_FALSE(Unique(IsoNames(root)));

  ASSERT_TRUE(b.BuildLayout(true));
  const std::multiset<std::string> names = IsoNames(root);
  EXPECT_TRUE(Unique(names)) << ::testing::PrintToString(names);
  // The first of equal names keeps it, later ones are numbered past every
  // name in the folder; a free name stays as it is.
  std::map<std::string, std::string> byLong;
  for (const TFEntry* e = root->FirstEntry; e; e = e->Next) byLong[e->LongName] = e->IsoName;
  EXPECT_EQ(byLong["Report for 2005.txt"], "REPORT~1.TXT");
  EXPECT_EQ(byLong["Report for 2006.txt"], "REPORT~3.TXT");
  EXPECT_EQ(byLong["Report for 2007.txt"], "REPORT~2.TXT");
  EXPECT_EQ(byLong["Report for year 2005"], "REPORT_FOR_YE");
  EXPECT_EQ(byLong["Report for year 2006"], "REPORT_FOR_~1");
  EXPECT_EQ(byLong["Notes file"], "NOTESF~1");
  EXPECT_EQ(byLong["Notes file x."], "NOTESF~2");
  EXPECT_EQ(byLong["ONLY.TXT"], "ONLY.TXT");
  // A folder's path-table name is its entry's name.
  EXPECT_EQ(b.FindDir("\\Report for year 2006")->IsoName, "REPORT_FOR_~1");

  // A second layout changes nothing more.
  ASSERT_TRUE(b.BuildLayout(true));
  EXPECT_EQ(IsoNames(root), names);
}

// Folders merged from two sources, each of whose files got NAME~1: every
// file of the merged folder keeps its data and gets a name of its own.
TEST(IsoNames, MergedFoldersFromTwoSources) {
  ScratchFolder scratch;
  scratch.File("a/DATA/Long name number one.txt", "one");
  scratch.File("b/Data/Long name number two.txt", "two");
  TestBurner b;
  b.ResetCompilation();
  b.LastFolderOnly = true;
  b.InsertDir("\\", platform::SystemPathFromNative(scratch.Native() + "/a/DATA"), "*.*", 63, true, true, false);
  b.InsertDir("\\", platform::SystemPathFromNative(scratch.Native() + "/b/Data"), "*.*", 63, true, true, false);
  TDEntry* data = b.FindDir("\\DATA");
  ASSERT_TRUE(data);
  ASSERT_EQ(IsoNames(data).size(), 2u);
  ASSERT_TRUE(b.BuildLayout(true));
  EXPECT_TRUE(Unique(IsoNames(data))) << ::testing::PrintToString(IsoNames(data));
}

}  // namespace
