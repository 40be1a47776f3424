// Names on the disc that readers would take for one: ISO 9660 names stay
// unique in each folder where the system's 8.3 names, made folder by
// folder of the source, come out equal (merged folders, files listed from
// different folders, folders made by name); and a folder merged from two
// sources never holds a file and a folder of one name.
#include <map>
#include <set>
#include <string>

#include "image/image_fixture.h"

namespace {

// The ISO names of a folder's entries, as readers compare them.
std::multiset<std::string> IsoNames(const TFolderEntry* dir) {
  std::multiset<std::string> names;
  for (const TFileEntry* e = dir->FirstEntry; e; e = e->Next) {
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
  TFolderEntry* root = b.RootDir;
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

  ASSERT_TRUE(b.BuildLayout());
  const std::multiset<std::string> names = IsoNames(root);
  EXPECT_TRUE(Unique(names)) << ::testing::PrintToString(names);
  // The first of equal names keeps it, later ones are numbered past every
  // name in the folder; a free name stays as it is.
  std::map<std::string, std::string> byLong;
  for (const TFileEntry* e = root->FirstEntry; e; e = e->Next) byLong[e->LongName] = e->IsoName;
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
  ASSERT_TRUE(b.BuildLayout());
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
  TFolderEntry* data = b.FindDir("\\DATA");
  ASSERT_TRUE(data);
  ASSERT_EQ(IsoNames(data).size(), 2u);
  ASSERT_TRUE(b.BuildLayout());
  EXPECT_TRUE(Unique(IsoNames(data))) << ::testing::PrintToString(IsoNames(data));
}

// A file "Scan" (entered as "Scan.") or ".Hid" from one source and a folder
// of that name from another: whichever comes second is refused, in either
// order, and the log's list names it.
TEST(DiscNames, AFileAndAFolderOfOneNameAreNotBothKept) {
  ScratchFolder scratch;
  scratch.File("a/X/Scan", "file");
  scratch.File("a/X/.Hid", "hidden file");
  scratch.File("b/X/Scan/inner.txt", "in");
  scratch.File("b/X/.Hid/inner.txt", "in");
  for (bool filesFirst : {true, false}) {
    SCOPED_TRACE(filesFirst ? "files first" : "folders first");
    TestBurner b;
    b.ResetCompilation();
    b.LastFolderOnly = true;
    const std::string first = scratch.Native() + (filesFirst ? "/a/X" : "/b/X");
    const std::string second = scratch.Native() + (filesFirst ? "/b/X" : "/a/X");
    b.InsertDir("\\", platform::SystemPathFromNative(first), "*.*", 63, true, true, false);
    b.InsertDir("\\", platform::SystemPathFromNative(second), "*.*", 63, true, true, false);
    TFolderEntry* x = b.FindDir("\\X");
    ASSERT_TRUE(x);
    std::multiset<std::string> shown;  // as readers show them
    for (const TFileEntry* e = x->FirstEntry; e; e = e->Next) {
      std::string n = e->LongName;
      if (!e->IsFolder() && n.back() == '.') n.pop_back();
      shown.insert(n);
    }
    EXPECT_EQ(shown, (std::multiset<std::string>{".Hid", "Scan"}));
    ASSERT_EQ(b.RefusedEntries.size(), 2u);
    for (const TRefusedEntry& r : b.RefusedEntries) {
      EXPECT_EQ(r.Reason, TRefusalReason::AlreadyExists);
      EXPECT_EQ(r.SourcePath.rfind(platform::SystemPathFromNative(second), 0), 0u) << r.SourcePath;
    }
  }
}

// A folder made by name (a listed folder) gets an ISO 9660 name with no
// character that an 8.3 name cannot hold: a ";" would read as a version.
TEST(DiscNames, FolderMadeByNameHoldsNoVersionSeparator) {
  EXPECT_EQ(TBurner::MakeShortName("Zhurnal[30;1]"), "ZHURNAL_30_1_");
  EXPECT_EQ(TBurner::MakeShortName("a+b,c=d.e"), "A_B_C_D.E");
  EXPECT_EQ(TBurner::MakeShortName("My Documents"), "MY_DOCUMENTS");
}

}  // namespace
