// Names, text fields and the path-table order of the folders.
#include <random>

#include "image/records.h"
#include "image_fixture.h"

namespace {

// The tables and DirCount are shared globals and not members of a burner, so this reads whatever
// the last operation left there. Long names are listed, even though the sort goes by ISO name, so
// a test can tell the folders apart by the names it gave them.
std::vector<std::string> IsoOrder() {
  std::vector<std::string> names;
  for (int32_t i = 0; i < DirCount; ++i) names.push_back(IsoDirTable[i]->LongName);
  return names;
}

std::vector<std::string> JolietOrder() {
  std::vector<std::string> names;
  for (int32_t i = 0; i < DirCount; ++i) names.push_back(JolietDirTable[i]->LongName);
  return names;
}

TEST(PathTableOrder, OnlyTheRoot) {
  TestBurner burner;
  OrderDirs();
  // Numbers start at 1, and the root has number 1 even when it is alone.
  EXPECT_EQ(burner.RootDir->Number, 1);
}

TEST(PathTableOrder, RootWithBAndA) {
  TestBurner burner;
  TFolderEntry* b = burner.MakeDir(burner.RootDir, "B", 0x10);
  TFolderEntry* a = burner.MakeDir(burner.RootDir, "A", 0x10);
  // This name would sort ahead of "A" and "B", but the folder lies one level deeper and so must
  // come after both.
  TFolderEntry* inB = burner.MakeDir(b, "0 first by name", 0x10);
  OrderDirs();
  EXPECT_EQ(burner.RootDir->Number, 1);
  EXPECT_EQ(a->Number, 2);
  EXPECT_EQ(b->Number, 3);
  EXPECT_EQ(inB->Number, 4);
}

TEST(PathTableOrder, LevelsBeforeDeeperLevels) {
  TestBurner burner;
  TFolderEntry* x = burner.MakeDir(burner.RootDir, "X", 0x10);
  // "Z" is made before "Y", so the order of creation differs from the expected order and the sort
  // has to move them.
  burner.MakeDir(x, "Z", 0x10);
  burner.MakeDir(burner.RootDir, "Y", 0x10);
  OrderDirs();
  EXPECT_EQ(IsoOrder(), (std::vector<std::string>{"CD Root Directory", "X", "Y", "Z"}));
  EXPECT_EQ(JolietOrder(), IsoOrder());
}

TEST(PathTableOrder, BothTablesFollowTheIsoNames) {
  TestBurner burner;
  // The alternate name becomes the ISO name, so the order by ISO name (AAA, ZZZ) is the reverse of
  // the order by long name.
  burner.AddDir(burner.RootDir, FolderRec("aaa long", "ZZZ"));
  burner.AddDir(burner.RootDir, FolderRec("bbb long", "AAA"));
  OrderDirs();
  EXPECT_EQ(IsoOrder(), (std::vector<std::string>{"CD Root Directory", "bbb long", "aaa long"}));
  // A folder has a single Number, which can serve as parent number in both path tables only if
  // both have the same order.
  EXPECT_EQ(JolietOrder(), IsoOrder());
}

TEST(PathTableOrder, NamesCompareAsUnsignedCodePageBytes) {
  TestBurner burner;
  // In Windows-1251 "Я" is FFh, above every Latin letter; a proper prefix comes first.
  burner.AddDir(burner.RootDir, FolderRec("Я", "Я"));
  burner.AddDir(burner.RootDir, FolderRec("ABC", "ABC"));
  // "AB" is added after its longer neighbour "ABC", so a sort that left equal beginnings alone
  // would fail here.
  burner.AddDir(burner.RootDir, FolderRec("AB", "AB"));
  burner.AddDir(burner.RootDir, FolderRec("Z", "Z"));
  OrderDirs();
  EXPECT_EQ(IsoOrder(), (std::vector<std::string>{"CD Root Directory", "AB", "ABC", "Z", "Я"}));
}

// Root first, then level by level, grouped by the parent's number in
// increasing order, by ISO name within a parent; every parent before its
// children; numbers are positions.
void ExpectPathTableOrder(const std::vector<TFolderEntry*>& table) {
  // A failed ASSERT leaves this helper but not the test that called it; the test is still marked
  // as failed.
  ASSERT_EQ(table[0], DirTable[0]);
  for (int32_t i = 0; i < DirCount; ++i) ASSERT_EQ(table[i]->Number, i + 1);
  for (int32_t i = 1; i < DirCount; ++i) {
    const TFolderEntry* d = table[i];
    ASSERT_LT(d->Parent->Number, d->Number);
    // The entry before index 1 is the root, which has no place among the children of a parent, so
    // comparing neighbours starts at index 2.
    if (i > 1) {
      const TFolderEntry* p = table[i - 1];
      ASSERT_LE(p->Level, d->Level);
      ASSERT_LE(p->Parent->Number, d->Parent->Number);
      // Siblings may share an ISO name, so equal bytes are allowed here.
      if (p->Parent == d->Parent) ASSERT_LE(AnsiBytes(p->IsoName), AnsiBytes(d->IsoName));
    }
  }
}

TEST(PathTableOrder, RandomTreesComeOutInPathTableOrder) {
  // Fixed seeds make the same trees on every run, so a failure can be repeated.
  for (unsigned seed : {1u, 2u, 3u}) {
    TestBurner burner;
    // Both numbers are above the 2501 folders, root included, that the loop can make at most.
    burner.ClearCompilation(5000, 3000);
    std::mt19937 rnd(seed);
    std::vector<TFolderEntry*> made{burner.RootDir};
    for (int i = 0; i < 2500; ++i) {
      // Parents are drawn from all folders made so far, which gives trees of uneven depth and
      // width.
      TFolderEntry* parent = made[rnd() % made.size()];
      std::string name = "n" + std::to_string(rnd() % 400);  // repeats are merged by path
      std::string alt = "S" + std::to_string(rnd() % 50);   // short names repeat freely
      // AddDir can return null, and such a result must not be drawn as a parent later.
      if (TFolderEntry* d = burner.AddDir(parent, FolderRec(name, alt))) made.push_back(d);
    }
    OrderDirs();
    ExpectPathTableOrder(IsoDirTable);
    // The pointers are compared and not the names, because folders with equal ISO names would hide
    // a difference between the tables.
    for (int32_t i = 0; i < DirCount; ++i) ASSERT_EQ(JolietDirTable[i], IsoDirTable[i]);
    // Equal ISO names under one parent keep whatever order the passes
    // leave them in; everything else is fixed, so a second run keeps it.
    OrderDirs();
    ExpectPathTableOrder(IsoDirTable);
  }
}

TEST(PathTableOrder, SortDirsKeepsTheRootAndRenumbers) {
  TestBurner burner;
  burner.MakeDir(burner.RootDir, "C", 0x10);
  TFolderEntry* b = burner.MakeDir(burner.RootDir, "B", 0x10);
  burner.MakeDir(b, "A", 0x10);
  SortDirs(TDirTableKind::Joliet, TSortKey::LevelAndName);
  EXPECT_EQ(JolietOrder(), (std::vector<std::string>{"CD Root Directory", "B", "C", "A"}));
  // Numbers belong to the folders and not to a table, so after this call they fit the Joliet table
  // alone: "C" is now number 3 there but still stands at index 1 of the ISO table.
  EXPECT_EQ(JolietDirTable[3]->Number, 4);
  // The ISO table was not touched.
  EXPECT_EQ(IsoOrder(), (std::vector<std::string>{"CD Root Directory", "C", "B", "A"}));
}

TEST(Names, IdentifiersOfAFileWithoutExtension) {
  TestBurner burner;
  burner.AddFile(burner.RootDir, Rec("README", 5), "C:\\README");
  const TFileEntry* e = FileTable[0];
  // The dot stays even with no extension, and the version follows it.
  EXPECT_EQ(RecordIdentifier(e, false), "README.;1");
  // The length is given because the text contains zero bytes. "\0001" is read as the octal escape
  // \000 and then the digit 1, whereas "\01" would be a single byte.
  EXPECT_EQ(RecordIdentifier(e, true), std::string("\0R\0E\0A\0D\0M\0E\0.\0;\0001", 18));
}

TEST(Names, JolietIdentifiersCarryTheFullUnicodeName) {
  TestBurner burner;
  burner.AddFile(burner.RootDir, Rec("日本€.txt", 5, 0x20, "___~1.TXT"), "C:\\x");
  const TFileEntry* e = FileTable[0];
  // Each character is one big-endian 16-bit unit, so the three characters, ".txt" and ";1" make 9
  // units or 18 bytes.
  EXPECT_EQ(RecordIdentifier(e, true), std::string("\x65\xE5\x67\x2C\x20\xAC\0.\0t\0x\0t\0;\0001", 18));
  EXPECT_EQ(RecordIdentifier(e, false), "___~1.TXT;1");
  // ISO 9660 fields carry code-page bytes: "Ж" is C6h in Windows-1251.
  burner.AddDir(burner.RootDir, FolderRec("Ж", "Ж"));
  // A folder's identifier has neither a dot nor a version.
  EXPECT_EQ(RecordIdentifier(FileTable[1], false), "\xC6");
}

TEST(Names, TextFields) {
  uint8_t field[40];
  // The fill value shows up any byte written past the end of a field.
  std::memset(field, 0xEE, sizeof field);
  CopyIsoText("HELLO", field, 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 32), "HELLO" + std::string(27, ' '));
  EXPECT_EQ(field[32], 0xEE);

  // 32 bytes hold 16 units: five letters and eleven spaces, each space with its own zero byte in
  // front.
  CopyJolietText("Hello", field, 32);
  std::string expected;
  for (char c : std::string("Hello") + std::string(11, ' ')) expected += std::string(1, '\0') + c;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 32), expected);

  // Text that is too long is cut at the field's end, with no terminator.
  CopyIsoText(std::string(40, 'X'), field, 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 32), std::string(32, 'X'));
  // The length is in bytes, so 4 leaves room for two letters.
  CopyJolietText("Привет", field, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 4), "\x04\x1F\x04\x40");
  CopyIsoText("Ж", field, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 2), "\xC6 ");
}

}  // namespace
