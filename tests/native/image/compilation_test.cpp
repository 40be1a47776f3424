// The compilation tree: inserting local folders and files, names,
// capacities and their messages, replacing, removing, refusals.
#include <map>
#include <set>

#include "image_fixture.h"
#include "tests/standins/file_hooks.h"

namespace {

// Each test gets a fresh burner and a scratch folder of its own. Members are destroyed in reverse
// order, so the scratch folder goes before the burner does.
class Compilation : public ::testing::Test {
 protected:
  // The attribute hook and the network root are set through free functions, not on the fixture, so
  // they would carry over into the next test. Clearing them here also covers a test that a failed
  // ASSERT ends early.
  void TearDown() override {
    standin::SetAttributeHook(nullptr);
    standin::SetNetworkRoot("");
  }
  TestBurner burner;
  ScratchFolder scratch;
};

// The root is in neither count, so an empty tree reads 0 and 0 although RootDir exists. Both the
// empty path and a single backslash resolve to it.
TEST_F(Compilation, NewCompilationHoldsOnlyTheRoot) {
  EXPECT_EQ(burner.DirectoryCount(), 0);
  EXPECT_EQ(burner.EntryCount(), 0);
  EXPECT_EQ(burner.FindDir("\\"), burner.RootDir);
  EXPECT_EQ(burner.FindDir(""), burner.RootDir);
  EXPECT_EQ(burner.RootDir->FirstEntry, nullptr);
}

// Two files in two nested folders make four entries, because a folder holds an entry in its
// parent's chain besides its own TFolderEntry.
TEST_F(Compilation, FolderInsertWithLastFolderOnlyLandsUnderItsOwnName) {
  scratch.File("deep/path/DATA/a.txt", "aaaa");
  scratch.File("deep/path/DATA/2005/b.txt", "bb");
  burner.LastFolderOnly = true;
  ASSERT_EQ(burner.InsertDir("\\", scratch.System("deep/path/DATA"), "*.*", 63, true, true, false), 1);

  TFolderEntry* data = burner.FindDir("\\DATA");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Parent, burner.RootDir);
  EXPECT_EQ(data->LongName, "DATA");
  ASSERT_NE(burner.FindEntry(data, "a.txt"), nullptr);
  EXPECT_EQ(burner.FindEntry(data, "A.TXT")->IsoSize, 4);
  EXPECT_EQ(burner.FindEntry(data, "a.txt")->SourcePath, scratch.System("deep/path/DATA/a.txt"));
  // The lookup path is lower case and ends with a backslash, and neither matters to FindDir. The
  // stored Path keeps the form \DATA\2005.
  TFolderEntry* year = burner.FindDir("\\data\\2005\\");
  ASSERT_NE(year, nullptr);
  EXPECT_EQ(year->Path, "\\DATA\\2005");
  // Levels count from the root as 1, so DATA is 2 and 2005 is 3.
  EXPECT_EQ(year->Level, 3);
  ASSERT_NE(burner.FindEntry(year, "b.txt"), nullptr);
  // Root entry of DATA, DATA's a.txt and 2005, 2005's b.txt.
  EXPECT_EQ(burner.EntryCount(), 4);
  EXPECT_EQ(burner.DirectoryCount(), 2);
}

TEST_F(Compilation, FolderInsertWithoutLastFolderOnlyKeepsTheWholeSourcePath) {
  scratch.File("DATA/a.txt", "a");
  ASSERT_EQ(burner.InsertDir("\\", scratch.System("DATA"), "*.*", 63, true, true, false), 1);
  // Dropping the two characters of the drive, such as "C:", leaves a path that starts with a
  // backslash, which is the form FindDir takes.
  std::string path = scratch.System("DATA").substr(2);  // without the drive
  TFolderEntry* data = burner.FindDir(path);
  ASSERT_NE(data, nullptr);
  EXPECT_NE(burner.FindEntry(data, "a.txt"), nullptr);
}

// The network root maps \\SERVER\SHARE onto net/SERVER/SHARE in the scratch folder. Only what
// follows the share becomes folders in the tree, here DOCS, while SourcePath keeps the full
// network name so the file can still be opened.
TEST_F(Compilation, FileOfANetworkShareLandsInItsFolderWithoutServerAndShare) {
  scratch.File("net/SERVER/SHARE/DOCS/report.doc", "doc");
  standin::SetNetworkRoot(scratch.Native() + "/net");
  ASSERT_EQ(burner.InsertFile("\\", "\\\\SERVER\\SHARE\\DOCS\\report.doc", true), 1);
  TFolderEntry* docs = burner.FindDir("\\DOCS");
  ASSERT_NE(docs, nullptr);
  ASSERT_NE(burner.FindEntry(docs, "report.doc"), nullptr);
  EXPECT_EQ(burner.FindEntry(docs, "report.doc")->SourcePath, "\\\\SERVER\\SHARE\\DOCS\\report.doc");
  EXPECT_EQ(burner.DirectoryCount(), 1);
}

// The kept source path is cut to its last folder: of ...\DATA\2005 only 2005 is made, directly
// under the root, with the file inside it.
TEST_F(Compilation, LocalFileWithKeepSourcePathAndLastFolderOnly) {
  scratch.File("DATA/2005/x.txt", "x");
  burner.LastFolderOnly = true;
  ASSERT_EQ(burner.InsertFile("\\", scratch.System("DATA/2005/x.txt"), true), 1);
  TFolderEntry* year = burner.FindDir("\\2005");
  ASSERT_NE(year, nullptr);
  EXPECT_EQ(ChainNames(year), std::vector<std::string>{"x.txt"});
}

// A subfolder counts as empty when nothing below it brings in a file, so "nested" goes along with
// "empty too". The inserted folder itself is exempt, which leaves one directory and its one entry.
TEST_F(Compilation, EmptySubFoldersLeaveNothingButTheInsertedFolderStays) {
  scratch.Folder("DATA/empty");
  scratch.Folder("DATA/nested/empty too");
  burner.LastFolderOnly = true;
  burner.InsertDir("\\", scratch.System("DATA"), "*.*", 63, true, true, false);
  TFolderEntry* data = burner.FindDir("\\DATA");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->FirstEntry, nullptr);
  EXPECT_EQ(burner.FindDir("\\DATA\\EMPTY"), nullptr);
  EXPECT_EQ(burner.FindDir("\\DATA\\NESTED"), nullptr);
  EXPECT_EQ(burner.DirectoryCount(), 1);
  EXPECT_EQ(burner.EntryCount(), 1);
}

// The count is the folder's own entry plus its two files. The later InsertFile call on the folder
// must return 1, as for success, yet leave that count at three.
TEST_F(Compilation, FolderWithTwoFilesCountsThreeEntries) {
  scratch.File("Two/one.txt", "1");
  scratch.File("Two/two.txt", "22");
  burner.LastFolderOnly = true;
  burner.InsertDir("\\", scratch.System("Two"), "*.*", 63, true, true, false);
  // The service then inserts the item as a file too: for a folder that adds nothing.
  EXPECT_EQ(burner.InsertFile("\\", scratch.System("Two"), false), 1);
  EXPECT_EQ(burner.EntryCount(), 3);
  EXPECT_EQ(burner.DirectoryCount(), 1);
}

// The dot becomes part of the stored long name as well as the ISO name, so the lookup has to ask
// for "README." with the dot.
TEST_F(Compilation, FileWithoutExtensionGetsAFinalDotInBothNames) {
  scratch.File("README", "read me");
  ASSERT_EQ(burner.InsertFile("\\", scratch.System("README"), false), 1);
  TFileEntry* e = burner.FindEntry(burner.RootDir, "README.");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->LongName, "README.");
  EXPECT_EQ(e->IsoName, "README.");
}

// The two failures are told apart by result: a missing source gives -1 and leaves no message,
// while an unknown destination gives 0 and reports one. InsertDir treats an unknown destination
// the same way.
TEST_F(Compilation, InsertResults) {
  EXPECT_EQ(burner.InsertFile("\\", scratch.System("missing.txt"), false), -1);
  EXPECT_TRUE(burner.messages.empty());
  scratch.File("here.txt", "h");
  EXPECT_EQ(burner.InsertFile("\\NOWHERE", scratch.System("here.txt"), false), 0);
  EXPECT_TRUE(burner.HasMessage("INVALID DESTINATION PATH", 4));
  // Cleared so that the next check can only be met by a message from InsertDir, not by the one
  // InsertFile left.
  burner.messages.clear();
  EXPECT_EQ(burner.InsertDir("\\NOWHERE", scratch.System(), "*.*", 63, true, false, false), 0);
  EXPECT_TRUE(burner.HasMessage("INVALID DESTINATION PATH", 4));
}

// Names are compared without regard to case, so the second file is a duplicate. The first keeps
// its size and source path, and the refusal records the path of the newcomer.
TEST_F(Compilation, SameFileTwiceWithoutReplaceFileKeepsTheFirst) {
  burner.AddFile(burner.RootDir, Rec("Report.txt", 100), "C:\\A\\Report.txt");
  EXPECT_EQ(burner.AddFile(burner.RootDir, Rec("REPORT.TXT", 200), "C:\\B\\REPORT.TXT"), 0);
  EXPECT_EQ(burner.EntryCount(), 1);
  TFileEntry* e = burner.FindEntry(burner.RootDir, "report.txt");
  EXPECT_EQ(e->IsoSize, 100);
  EXPECT_EQ(e->SourcePath, "C:\\A\\Report.txt");
  ASSERT_EQ(burner.RefusedEntries.size(), 1u);
  EXPECT_EQ(burner.RefusedEntries[0].SourcePath, "C:\\B\\REPORT.TXT");
  EXPECT_EQ(burner.RefusedEntries[0].Reason, TRefusalReason::AlreadyExists);
}

TEST_F(Compilation, ReplaceFileReplacesInPlace) {
  burner.ReplaceFile = true;
  burner.AddFile(burner.RootDir, Rec("first.txt", 1), "C:\\first.txt");
  burner.AddFile(burner.RootDir, Rec("Report.txt", 100), "C:\\A\\Report.txt");
  burner.AddFile(burner.RootDir, Rec("last.txt", 1), "C:\\last.txt");
  platform::FileFindData newer = Rec("Report.txt", 200);
  // DOS date layout: years since 1980 from bit 25, month from bit 21, day from bit 16. 26 + 1980
  // gives 2006, and the low 16 bits left at zero mean midnight.
  newer.dosTime = (uint32_t(26) << 25) | (uint32_t(1) << 21) | (uint32_t(2) << 16);  // 2 January 2006
  ASSERT_EQ(burner.AddFile(burner.RootDir, newer, "C:\\B\\Report.txt"), 1);
  EXPECT_EQ(burner.EntryCount(), 3);
  EXPECT_EQ(ChainNames(burner.RootDir), (std::vector<std::string>{"first.txt", "Report.txt", "last.txt"}));
  // Replacing reuses the slot in FileTable as well as the place in the chain, so the new data must
  // show up at index 1, between the two neighbours, and the entry count stays at three.
  TFileEntry* e = FileTable[1];
  EXPECT_EQ(e->LongName, "Report.txt");
  EXPECT_EQ(e->IsoSize, 200);
  EXPECT_EQ(e->SourcePath, "C:\\B\\Report.txt");
  TDecodedDateTime t = DecodeDateTime(e->DateTime);
  EXPECT_EQ(t.year, 2006);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 2);
  EXPECT_TRUE(burner.RefusedEntries.empty());
}

// ReplaceFile applies between files only. Putting a file in a folder's place would cut off the
// folder's contents, so the file is refused as AlreadyExists and the folder stays reachable.
TEST_F(Compilation, ReplaceFileNeverPutsAFileInAFoldersPlace) {
  burner.ReplaceFile = true;
  TFolderEntry* folder = burner.AddDir(burner.RootDir, FolderRec("same.txt"));
  burner.AddFile(folder, Rec("inside.dat", 5), "C:\\x\\inside.dat");
  EXPECT_EQ(burner.AddFile(burner.RootDir, Rec("same.txt", 9), "C:\\y\\same.txt"), 0);
  EXPECT_TRUE(burner.FindEntry(burner.RootDir, "same.txt")->IsFolder());
  EXPECT_NE(burner.FindDir("\\SAME.TXT"), nullptr);
  ASSERT_EQ(burner.RefusedEntries.size(), 1u);
  EXPECT_EQ(burner.RefusedEntries[0].Reason, TRefusalReason::AlreadyExists);
}

// The limit follows from the record size. A record has 33 fixed bytes, two bytes for each
// character, and must come out even within 255. For 108 characters "name;1" has 110, so 33 + 220
// is 253, padded to 254, and fits. For 109 it is 33 + 222, which is 255, padded to 256, and does
// not.
TEST_F(Compilation, LongNameRule) {
  struct {
    size_t length;
    int added;
  } cases[] = {{100, 1}, {108, 1}, {109, 0}, {110, 0}, {150, 0}};
  for (auto c : cases) {
    // Four characters are taken off for ".txt" so that the whole name, extension included, has
    // exactly the length of the case.
    std::string name = std::string(c.length - 4, 'n') + ".txt";
    EXPECT_EQ(burner.AddFile(burner.RootDir, Rec(name, 10), "C:\\" + name), c.added) << c.length;
  }
  // Every refusal is reported: 109 characters still pass the 110 rule but
  // no Joliet record can hold "name;1" of that length.
  ASSERT_EQ(burner.RefusedEntries.size(), 3u);
  for (const TRefusedEntry& r : burner.RefusedEntries) EXPECT_EQ(r.Reason, TRefusalReason::NameTooLong);
}

// The name has 124 characters, so the handler is called with skip already true. It overrides the
// refusal by clearing skip, and the names and date it writes through its references are the ones
// stored, the short name in upper case.
TEST_F(Compilation, AddFileHandlerMayAcceptAndRenameALongName) {
  std::string name = std::string(120, 'L') + ".txt";
  burner.OnAddFile = [](void*, const std::string& fullPath, std::string& longName, std::string& shortName,
                        TDateTime& dateTime, int32_t, int64_t size, bool& skip) {
    EXPECT_TRUE(skip);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(fullPath.substr(0, 3), "C:\\");
    longName = "short enough.txt";
    shortName = "short~1.txt";
    dateTime = EncodeDateTime(2001, 2, 3, 4, 5, 6, 0);
    skip = false;
  };
  ASSERT_EQ(burner.AddFile(burner.RootDir, Rec(name, 10), "C:\\" + name), 1);
  TFileEntry* e = burner.FindEntry(burner.RootDir, "short enough.txt");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->IsoName, "SHORT~1.TXT");
  EXPECT_EQ(DecodeDateTime(e->DateTime).year, 2001);

  // This name would be accepted without a handler, so the result of 0 comes from the handler's
  // skip alone.
  burner.OnAddFile = [](void*, const std::string&, std::string&, std::string&, TDateTime&, int32_t, int64_t,
                        bool& skip) { skip = true; };
  EXPECT_EQ(burner.AddFile(burner.RootDir, Rec("left out.txt", 1), "C:\\left out.txt"), 0);
  // The handler's own decision is not a refusal to report.
  EXPECT_TRUE(burner.RefusedEntries.empty());
}

// A CD holds no file of 4 GiB: a burn for one sets the limit, and such a
// file is refused with its message and reason; the next compilation takes
// any size again.
TEST_F(Compilation, FilesOfFourGigabytesAndMoreAreRefusedForACd) {
  // 2^32 is 4294967296, one more than a 32-bit size field can hold. The largest file for a CD is
  // therefore fourGiB - 1.
  const uint64_t fourGiB = 1ull << 32;
  // An unknown medium gets the CD limit too, the stricter of the two.
  for (uint16_t cd : {dtUnknown, dtCDROM, dtCDR, dtCDRW, dtDDCDR})
    EXPECT_EQ(TBurner::LargestFileOn(cd), int64_t(fourGiB - 1)) << cd;
  for (uint16_t dvd : {dtDVDR, dtDVDPlusR, dtDVDPlusRW, dtDVDRAM, dtDVDRWSequential})
    EXPECT_EQ(TBurner::LargestFileOn(dvd), TBurner::kLargestVolumeFileBytes) << dvd;
  // The limit belongs to the compilation and is checked as files are added, so it has to be set
  // before the first AddFile.
  burner.LargestFileBytes = TBurner::LargestFileOn(dtCDR);
  EXPECT_EQ(burner.AddFile(burner.RootDir, Rec("fits.bin", fourGiB - 1), "C:\\fits.bin"), 1);
  EXPECT_EQ(FileTable[0]->IsoSize, int64_t(fourGiB - 1));
  EXPECT_EQ(burner.AddFile(burner.RootDir, Rec("huge.bin", fourGiB), "C:\\huge.bin"), 0);
  EXPECT_EQ(burner.EntryCount(), 1);
  EXPECT_TRUE(burner.HasMessage(">>> FILE OF 4294967296 BYTES IS TOO LARGE (4 GB OR MORE): \"C:\\huge.bin\"", 3));
  ASSERT_EQ(burner.RefusedEntries.size(), 1u);
  EXPECT_EQ(burner.RefusedEntries[0].Reason, TRefusalReason::FileTooLarge);

  // Clearing puts the size limit back to the volume maximum and empties the list of refusals. A CD
  // limit therefore has to be set again for each compilation that needs it.
  burner.ClearCompilation(100, 10);
  EXPECT_EQ(burner.LargestFileBytes, TBurner::kLargestVolumeFileBytes);
  EXPECT_EQ(burner.AddFile(burner.RootDir, Rec("huge.bin", fourGiB), "C:\\huge.bin"), 1);
  EXPECT_EQ(FileTable[0]->IsoSize, int64_t(fourGiB));
  EXPECT_TRUE(burner.RefusedEntries.empty());
}

// A file no volume can address (its blocks beyond 32-bit block numbers)
// is refused on any medium.
TEST_F(Compilation, AFileBeyondWhatAVolumeAddressesIsRefused) {
  // The limit is inclusive: a file of exactly this size is accepted and one byte more is refused,
  // even with no CD limit set.
  const uint64_t limit = uint64_t(TBurner::kLargestVolumeFileBytes);
  EXPECT_EQ(burner.AddFile(burner.RootDir, Rec("edge.bin", limit), "C:\\edge.bin"), 1);
  EXPECT_EQ(burner.AddFile(burner.RootDir, Rec("beyond.bin", limit + 1), "C:\\beyond.bin"), 0);
  ASSERT_EQ(burner.RefusedEntries.size(), 1u);
  EXPECT_EQ(burner.RefusedEntries[0].Reason, TRefusalReason::FileTooLarge);
}

TEST_F(Compilation, CapacityOfEntriesAndFolders) {
  // Folders count against the entry capacity too.
  TFolderEntry* sub = burner.AddDir(burner.RootDir, FolderRec("sub"));
  ASSERT_NE(sub, nullptr);
  // The folder already takes one entry, so 65534 files, i from 1 to 65534, bring the total to
  // exactly 65535. The names must differ because a repeated one would be refused as a duplicate;
  // the shared source path does not matter.
  for (int i = 1; i < 65535; ++i)
    ASSERT_EQ(burner.AddFile(sub, Rec("f" + std::to_string(i) + ".dat", 1), "C:\\f"), 1) << i;
  EXPECT_EQ(burner.EntryCount(), 65535);
  EXPECT_TRUE(burner.messages.empty());
  EXPECT_EQ(burner.AddFile(sub, Rec("one more.dat", 1), "C:\\one more.dat"), 0);
  EXPECT_TRUE(burner.HasMessage("MAXIMUM FILES CAN BE 65535", 3));
  EXPECT_EQ(burner.EntryCount(), 65535);
  // There is still room for directories, but a folder needs an entry as well, so the full entry
  // table refuses it and the directory count stays at 1.
  EXPECT_EQ(burner.AddDir(burner.RootDir, FolderRec("another")), nullptr);
  EXPECT_EQ(burner.DirectoryCount(), 1);
  ASSERT_FALSE(burner.RefusedEntries.empty());
  EXPECT_EQ(burner.RefusedEntries[0].Reason, TRefusalReason::CapacityExhausted);

  // The arguments are the capacities for entries and for directories. The root takes one of the
  // three directories although DirectoryCount leaves it out, so two folders fit and the third is
  // refused.
  burner.ClearCompilation(10, 3);
  EXPECT_EQ(burner.EntryCount(), 0);
  EXPECT_TRUE(burner.RefusedEntries.empty());
  EXPECT_NE(burner.MakeDir(burner.RootDir, "one", 0x10), nullptr);
  EXPECT_NE(burner.MakeDir(burner.RootDir, "two", 0x10), nullptr);
  burner.messages.clear();
  EXPECT_EQ(burner.MakeDir(burner.RootDir, "three", 0x10), nullptr);
  EXPECT_TRUE(burner.HasMessage(">>> MAXIMUM DIRECTORIES CAN BE 3", 3));
  // Nothing of the refused folder stays behind.
  EXPECT_EQ(burner.EntryCount(), 2);
}

// Running out of directories ends the whole insert with 0, unlike a refused file, which is only
// passed over. A capacity of 4 holds the root, DATA and two subfolders, and the count of 3 leaves
// out the root.
TEST_F(Compilation, RecursiveInsertStopsWhenAFolderCannotBeMade) {
  for (int i = 0; i < 5; ++i) scratch.File("DATA/sub" + std::to_string(i) + "/f.txt", "f");
  burner.ClearCompilation(100, 4);  // root, DATA and two more folders
  burner.LastFolderOnly = true;
  EXPECT_EQ(burner.InsertDir("\\", scratch.System("DATA"), "*.*", 63, true, true, false), 0);
  EXPECT_EQ(burner.DirectoryCount(), 3);
  EXPECT_TRUE(burner.HasMessage(">>> MAXIMUM DIRECTORIES CAN BE 4", 3));
}

TEST_F(Compilation, ARefusedFileDeepDownDoesNotEndTheFolderInsert) {
  // The last file of sub/ is refused; the files and folders after it in
  // the parent must still come in.
  scratch.File("DATA/a sub/" + std::string(115, 'x') + ".txt", "too long");
  scratch.File("DATA/z sub/kept.txt", "kept");
  scratch.File("DATA/kept too.txt", "kept too");
  burner.LastFolderOnly = true;
  std::vector<std::string> reported;
  // The handler is called as a refusal happens and captures the local vector by reference, so no
  // insert may run on this burner once the vector is gone.
  burner.OnEntryRefused = [&](void*, const TRefusedEntry& r) { reported.push_back(r.SourcePath); };
  burner.InsertDir("\\", scratch.System("DATA"), "*.*", 63, true, true, false);
  EXPECT_NE(burner.FindDir("\\DATA\\Z SUB"), nullptr);
  EXPECT_NE(burner.FindEntry(burner.FindDir("\\DATA"), "kept too.txt"), nullptr);
  // The folder whose only file was refused is empty and goes.
  EXPECT_EQ(burner.FindDir("\\DATA\\A SUB"), nullptr);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], scratch.System("DATA/a sub/" + std::string(115, 'x') + ".txt"));
}

TEST_F(Compilation, AListedFolderItsNameDoesNotOpenIsRefusedNotTakenForEmpty) {
  // The listing reports a folder that its name does not lead back to (here
  // a file the hook reports as a folder): it cannot be entered, and must be
  // named rather than dropped like an empty folder.
  scratch.File("DATA/a stray", "not a folder");
  scratch.File("DATA/kept/f.txt", "f");
  scratch.File("DATA/z.txt", "z");
  // The hook replaces the attributes of the one matching path with the directory bit and passes
  // those of other paths through unchanged.
  standin::SetAttributeHook([](const std::string& path, uint32_t attr) {
    return path.find("a stray") != std::string::npos ? platform::kAttrDirectory : attr;
  });
  burner.LastFolderOnly = true;
  burner.InsertDir("\\", scratch.System("DATA"), "*.*", 63, true, true, false);
  ASSERT_EQ(burner.RefusedEntries.size(), 1u);
  EXPECT_EQ(burner.RefusedEntries[0].SourcePath, scratch.System("DATA/a stray"));
  EXPECT_EQ(burner.RefusedEntries[0].Reason, TRefusalReason::Unreadable);
  // The refusal also carries the system's own text for the failed open, so a report can say why
  // the folder could not be entered.
  EXPECT_FALSE(burner.RefusedEntries[0].SystemText.empty());
  EXPECT_EQ(ChainNames(burner.FindDir("\\DATA")), (std::vector<std::string>{"kept", "z.txt"}));
}

// Within its budget the listing keeps the bytes of small files, in the
// order of the listing, each the file's own; a file over the size limit,
// an empty one and every file without a budget are read at their turn.
TEST_F(Compilation, TheListingKeepsTheBytesOfSmallFilesWithinItsBudget) {
  // The file sizes are built around this limit to test both sides of it: b.dat has exactly the
  // limit and may be kept, c.dat has one byte more and may not, whatever the budget.
  const size_t limit = size_t(TBurner::kSmallFileContentsLimit);
  const struct {
    const char* name;
    size_t size;
  } files[] = {{"a.dat", 3000}, {"b.dat", limit}, {"c.dat", limit + 1}, {"d.dat", 0}, {"e.dat", 5000},
               {"f.dat", 2000}};
  std::map<std::string, std::string> bytes;
  for (const auto& f : files) {
    std::string text(f.size, '\0');
    // The pattern starts at a letter that depends on the size, so contents given to the wrong file
    // would show. 3000 % 26 is 10, so a.dat begins with k; 5000 % 26 is 8, so e.dat begins with i.
    for (size_t i = 0; i < f.size; ++i) text[i] = char('a' + (i * 7 + f.size) % 26);
    scratch.File(std::string("DATA/") + f.name, text);
    bytes[f.name] = text;
  }
  struct Case {
    int64_t budget;
    std::set<std::string> kept;
  } cases[] = {
      {0, {}},
      // The budget runs out at e.dat (3000 + limit + 5000 is over it);
      // f.dat still fits.
      {int64_t(3000 + limit + 4000), {"a.dat", "b.dat", "f.dat"}},
      {int64_t(64) << 20, {"a.dat", "b.dat", "e.dat", "f.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget));
    // Clearing sets the listing budget back to 0, so the budget of the case has to be assigned
    // after it and before InsertDir, which reads the contents while listing.
    burner.ClearCompilation(1000, 100);
    EXPECT_EQ(burner.ListingContentsBudget, 0) << "a new compilation keeps nothing until told";
    burner.ListingContentsBudget = c.budget;
    burner.LastFolderOnly = true;
    ASSERT_EQ(burner.InsertDir("\\", scratch.System("DATA"), "*.*", 63, true, true, false), 1);
    TFolderEntry* data = burner.FindDir("\\DATA");
    ASSERT_NE(data, nullptr);
    for (const auto& f : files) {
      const TFileEntry* e = burner.FindEntry(data, f.name);
      ASSERT_NE(e, nullptr) << f.name;
      EXPECT_EQ(e->IsoSize, int64_t(f.size));
      // A null pointer means the bytes were not kept. That is also the answer for the empty d.dat,
      // so null does not say that a file failed to be read; its size is still right in IsoSize.
      EXPECT_EQ(e->ContentsAtListing != nullptr, c.kept.count(f.name) == 1) << f.name;
      if (e->ContentsAtListing)
        EXPECT_EQ(std::string(e->ContentsAtListing->begin(), e->ContentsAtListing->end()), bytes[f.name]) << f.name;
    }
  }
}

TEST_F(Compilation, FolderNamesFollowTheLongNameRule) {
  scratch.File("DATA/" + std::string(112, 'd') + "/f.txt", "f");
  scratch.File("DATA/ok/f.txt", "f");
  burner.LastFolderOnly = true;
  burner.InsertDir("\\", scratch.System("DATA"), "*.*", 63, true, true, false);
  EXPECT_EQ(burner.DirectoryCount(), 2);  // DATA and ok
  ASSERT_EQ(burner.RefusedEntries.size(), 1u);
  EXPECT_EQ(burner.RefusedEntries[0].Reason, TRefusalReason::NameTooLong);

  // The OnAddDir handler may accept one up to what a record holds.
  burner.ClearCompilation(100, 100);
  burner.OnAddDir = [](void*, std::string&, std::string&, bool& skip) { skip = false; };
  burner.InsertDir("\\", scratch.System("DATA"), "*.*", 63, true, true, false);
  EXPECT_EQ(burner.DirectoryCount(), 2);  // 112 characters cannot be held: refused all the same
  // Folder names take no ";1", so one can be longer than a file name: 33 + 220 is 253, padded to
  // 254, and fits. The 112 characters above need 33 + 224, which is 257, over the 255 a record can
  // have.
  scratch.File("DATA/" + std::string(110, 'e') + "/f.txt", "f");
  burner.ClearCompilation(100, 100);
  burner.InsertDir("\\", scratch.System("DATA"), "*.*", 63, true, true, false);
  EXPECT_EQ(burner.DirectoryCount(), 3);
}

TEST_F(Compilation, AddDirHandlerSkipsAFolder) {
  scratch.File("DATA/skip me/f.txt", "f");
  scratch.File("DATA/keep/f.txt", "f");
  // The handler touches skip only for the folder it wants left out, so the rest keep the decision
  // already made for them. Its short name is ignored, which is why KEEP keeps its own IsoName.
  burner.OnAddDir = [](void*, std::string& longName, std::string& shortName, bool& skip) {
    if (longName == "skip me") skip = true;
    shortName = "IGNORED";  // changed names are not used
  };
  burner.LastFolderOnly = true;
  burner.InsertDir("\\", scratch.System("DATA"), "*.*", 63, true, true, false);
  EXPECT_EQ(burner.FindDir("\\DATA\\SKIP ME"), nullptr);
  ASSERT_NE(burner.FindDir("\\DATA\\KEEP"), nullptr);
  EXPECT_EQ(burner.FindDir("\\DATA\\KEEP")->IsoName, "KEEP");
}

TEST_F(Compilation, MaskAttributesAndArchiveOnly) {
  scratch.File("M/a.txt", "a");
  scratch.File("M/b.doc", "b");
  scratch.File("M/.secret.txt", "s");
  scratch.File("M/not archived.txt", "n");
  // Only the archive bit of one file is cleared, so the first insert still takes that file and the
  // second, which asks for archived files only, leaves it out.
  standin::SetAttributeHook([](const std::string& path, uint32_t attr) {
    return path.find("not archived") != std::string::npos ? (attr & ~platform::kAttrArchive) : attr;
  });
  burner.InsertDir("\\", scratch.System("M"), "*.txt", 63, false, false, false);
  // With a false keep-path flag the files land directly in the destination, without a folder M.
  // The mask drops b.doc, and the hidden file comes in because 63 includes the hidden bit, 0x02.
  EXPECT_EQ(ChainNames(burner.RootDir), (std::vector<std::string>{".secret.txt", "a.txt", "not archived.txt"}));
  EXPECT_TRUE(burner.FindEntry(burner.RootDir, ".secret.txt")->IsHidden());

  burner.ResetCompilation();
  // 0x21 is 0x20, archive, plus 0x01, read-only. The hidden bit 0x02 is missing, so .secret.txt
  // stays out.
  burner.InsertDir("\\", scratch.System("M"), "*.*", 0x21, false, false, true);  // no hidden files, archived only
  EXPECT_EQ(ChainNames(burner.RootDir), (std::vector<std::string>{"a.txt", "b.doc"}));
}

// Letters go to upper case, and blanks, signs and non-Latin letters each become one underscore.
// The count goes by character, not by byte: five Cyrillic letters give five underscores. The
// result is cut at 13 characters, so the 17 letters of the third case end at M.
TEST_F(Compilation, MakeShortName) {
  struct {
    const char* name;
    const char* shortName;
  } cases[] = {
      {"My Documents", "MY_DOCUMENTS"},
      {"Отчёт", "_____"},
      {"abcdefghijklmnopq", "ABCDEFGHIJKLM"},
      {"a{b}|~z", "A_B___Z"},
      {"", ""},
  };
  for (auto c : cases) EXPECT_EQ(TBurner::MakeShortName(c.name), c.shortName) << c.name;
}

TEST_F(Compilation, FolderMadeByNameGetsTheShortNameAndTheCurrentDate) {
  // The backslashes at both ends are stripped before the name is stored, while the blank inside
  // stays in LongName and becomes an underscore only in IsoName.
  TFolderEntry* dir = burner.MakeDir(burner.RootDir, "\\My Documents\\", 0x10);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->LongName, "My Documents");
  EXPECT_EQ(dir->IsoName, "MY_DOCUMENTS");
  EXPECT_EQ(dir->Path, "\\MY DOCUMENTS");
  TFileEntry* entry = burner.FindEntry(burner.RootDir, "my documents");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Dir, dir);
  // Dates are counted in days, so 3.0 / 86400 allows three seconds. The slack is needed because
  // the stored time has DOS precision of two seconds, which is also why the second must be even.
  EXPECT_NEAR(entry->DateTime, NowDateTime(), 3.0 / 86400);
  EXPECT_EQ(DecodeDateTime(entry->DateTime).second % 2, 0);
  TFolderEntry* cyrillic = burner.MakeDir(burner.RootDir, "Данные", 0x10);
  EXPECT_EQ(cyrillic->IsoName, "______");
  // An existing folder is given back, nothing is added.
  EXPECT_EQ(burner.MakeDir(burner.RootDir, "MY DOCUMENTS", 0x10), dir);
  EXPECT_EQ(burner.EntryCount(), 2);
}

// The five directories are A, B and C from the first call and X and Y from the last. A null result
// therefore does not mean that nothing was added, and repeating a path gives back the folder that
// exists.
TEST_F(Compilation, ForceDirPathMakesTheMissingFolders) {
  TFolderEntry* c = burner.ForceDirPath("\\A\\B\\C");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Path, "\\A\\B\\C");
  EXPECT_EQ(c->Parent->Path, "\\A\\B");
  EXPECT_EQ(burner.ForceDirPath("\\A\\B\\C"), c);
  EXPECT_EQ(burner.ForceDirPath("\\X\\Y\\"), nullptr);  // made, but the path ended with a backslash
  EXPECT_NE(burner.FindDir("\\X\\Y"), nullptr);
  EXPECT_EQ(burner.DirectoryCount(), 5);
}

TEST_F(Compilation, InvalidSearchTimeGivesTheCurrentDate) {
  platform::FileFindData r = Rec("old.txt", 1);
  // Zero has month 0 and day 0, which is no valid DOS date, so the entry takes the current time.
  // The second file keeps the date that Rec gives it by default.
  r.dosTime = 0;
  burner.AddFile(burner.RootDir, r, "C:\\old.txt");
  EXPECT_NEAR(FileTable[0]->DateTime, NowDateTime(), 3.0 / 86400);
  burner.AddFile(burner.RootDir, Rec("dated.txt", 1), "C:\\dated.txt");
  TDecodedDateTime t = DecodeDateTime(FileTable[1]->DateTime);
  EXPECT_EQ(t.year, 2005);
  EXPECT_EQ(t.month, 6);
  EXPECT_EQ(t.day, 15);
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.minute, 30);
  EXPECT_EQ(t.second, 20);
}

// Case folding covers Latin letters only, even within one name: the Cyrillic part of the file name
// has to match exactly while its .txt may be written .TXT.
TEST_F(Compilation, FindingIgnoresCaseOfLatinLettersOnly) {
  TFolderEntry* data = burner.MakeDir(burner.RootDir, "Data", 0x10);
  TFolderEntry* cyr = burner.MakeDir(burner.RootDir, "Данные", 0x10);
  burner.AddFile(data, Rec("Отчёт.txt", 1), "C:\\x");
  EXPECT_EQ(burner.FindDir("\\dAtA"), data);
  EXPECT_EQ(burner.FindDir("\\Данные"), cyr);
  EXPECT_EQ(burner.FindDir("\\ДАННЫЕ"), nullptr);
  EXPECT_NE(burner.FindEntry(data, "Отчёт.TXT"), nullptr);
  EXPECT_EQ(burner.FindEntry(data, "ОТЧЁТ.txt"), nullptr);
}

// Lookup, the duplicate check and deletion have to agree on names in a chain of 500 entries. The
// step of 37 samples it from 0 to 481, and "File 500.txt" is one past the end.
TEST_F(Compilation, LongChainsAreFoundByName) {
  TFolderEntry* dir = burner.MakeDir(burner.RootDir, "many", 0x10);
  for (int i = 0; i < 500; ++i) burner.AddFile(dir, Rec("File " + std::to_string(i) + ".txt", 1), "C:\\f");
  for (int i = 0; i < 500; i += 37) EXPECT_NE(burner.FindEntry(dir, "FILE " + std::to_string(i) + ".TXT"), nullptr);
  EXPECT_EQ(burner.FindEntry(dir, "File 500.txt"), nullptr);
  EXPECT_EQ(burner.AddFile(dir, Rec("file 250.TXT", 1), "C:\\g"), 0);
  EXPECT_TRUE(burner.DeleteEntryByName("\\MANY", "file 250.txt"));
  EXPECT_EQ(burner.FindEntry(dir, "File 250.txt"), nullptr);
  // Deleting frees the name, so the same add that was refused above now succeeds. The new entry
  // goes to the end of the chain under its new spelling, not into the old place.
  EXPECT_EQ(burner.AddFile(dir, Rec("file 250.TXT", 1), "C:\\g"), 1);
  EXPECT_EQ(dir->LastEntry->LongName, "file 250.TXT");
}

TEST_F(Compilation, DeletingFoldersAndEntries) {
  TFolderEntry* a = burner.MakeDir(burner.RootDir, "A", 0x10);
  TFolderEntry* b = burner.MakeDir(a, "B", 0x10);
  burner.AddFile(b, Rec("deep.txt", 5), "C:\\deep.txt");
  burner.AddFile(a, Rec("mid.txt", 5), "C:\\mid.txt");
  burner.AddFile(burner.RootDir, Rec("top.txt", 5), "C:\\top.txt");
  EXPECT_EQ(burner.EntryCount(), 5);

  // DeleteDir takes the pointer by reference and sets it to null after a deletion, as the check on
  // c below shows. The root is passed through a local copy, and the call must refuse it.
  TFolderEntry* root = burner.RootDir;
  EXPECT_FALSE(burner.DeleteDir(root));
  // The subtree takes four of the five entries: A, B, deep.txt and mid.txt. From here on the
  // pointers a and b refer to deleted folders and must not be used.
  EXPECT_TRUE(burner.DeleteEntryByName("\\", "a"));  // the folder entry with its whole subtree
  EXPECT_EQ(burner.EntryCount(), 1);
  EXPECT_EQ(burner.DirectoryCount(), 0);
  EXPECT_EQ(burner.FindDir("\\A\\B"), nullptr);
  // The table closes up after a deletion, so top.txt, added last, is now at index 0. An index into
  // FileTable does not stay valid across a delete.
  EXPECT_EQ(FileTable[0]->LongName, "top.txt");
  EXPECT_FALSE(burner.DeleteEntryByName("\\A", "mid.txt"));
  EXPECT_FALSE(burner.DeleteEntryByName("\\", "none.txt"));

  TFolderEntry* c = burner.MakeDir(burner.RootDir, "C", 0x10);
  EXPECT_TRUE(burner.DeleteDir(c));
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(burner.EntryCount(), 1);
  // The deleted folder was the last in the chain, so LastEntry has to step back to top.txt;
  // otherwise the next add would link onto an entry that is gone.
  EXPECT_EQ(burner.RootDir->LastEntry, FileTable[0]);
}

TEST_F(Compilation, DeleteDirRemovesTheFoldersOwnEntryNotAFileOfItsName) {
  // On a case-sensitive disk a folder and a file may differ in case only.
  TFolderEntry* folder = burner.AddDir(burner.RootDir, FolderRec("X.DAT"));
  burner.AddFile(burner.RootDir, Rec("x.dat", 3), "C:\\x.dat");  // refused: same name
  burner.AddFile(burner.RootDir, Rec("y.dat", 3), "C:\\y.dat");
  EXPECT_TRUE(burner.DeleteDir(folder));
  EXPECT_EQ(ChainNames(burner.RootDir), std::vector<std::string>{"y.dat"});
}

}  // namespace

namespace {

// This test stands outside the fixture and makes its own burner and scratch folder. It sets
// neither the attribute hook nor the network root, so it needs no teardown.
TEST(CompilationDestination, FolderInsertBelowAnotherFolderKeepsTheSourcePathUnderIt) {
  TestBurner burner;
  ScratchFolder scratch;
  scratch.File("DATA/a.txt", "a");
  burner.MakeDir(burner.RootDir, "Target", 0x10);
  burner.InsertDir("\\TARGET", scratch.System("DATA"), "*.*", 63, true, true, false);
  std::string source = scratch.System("DATA").substr(2);
  // The source without its drive begins with a backslash, so appending it to \TARGET gives a
  // complete path in the tree.
  TFolderEntry* data = burner.FindDir("\\TARGET" + source);
  ASSERT_NE(data, nullptr);
  EXPECT_NE(burner.FindEntry(data, "a.txt"), nullptr);
  // With LastFolderOnly the last folder is all that stays of the whole path.
  burner.ResetCompilation();
  burner.MakeDir(burner.RootDir, "Target", 0x10);
  burner.LastFolderOnly = true;
  burner.InsertDir("\\TARGET", scratch.System("DATA"), "*.*", 63, true, true, false);
  ASSERT_NE(burner.FindDir("\\DATA"), nullptr);
  EXPECT_NE(burner.FindEntry(burner.FindDir("\\DATA"), "a.txt"), nullptr);
}

}  // namespace
