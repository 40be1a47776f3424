/*
 * Checks a burner component by itself: its defaults, its cache size and version properties, and
 * the log text for an entry that was refused. The compilation lives in tables shared between
 * burners, DirTable and DirCount, and constructing a burner clears them and enters its own root.
 * So the burner constructed last owns the tables, and deleting an older one must leave them alone.
 */
#include <gtest/gtest.h>

#include "image/burner.h"

TEST(Burner, FreshComponentHasDefaultsAndAnEmptyCompilation) {
  TBurner burner;
  EXPECT_TRUE(burner.JolietFileSystem);
  EXPECT_TRUE(burner.FinalizeTrack);
  EXPECT_TRUE(burner.WritePostGap);
  EXPECT_TRUE(burner.UnderrunProtection);
  EXPECT_FALSE(burner.DoDebug);
  EXPECT_FALSE(burner.ReplaceFile);
  EXPECT_EQ(burner.CacheSize(), 4194304);
  EXPECT_EQ(burner.Version(), "1.21");
  EXPECT_EQ(burner.DirectoryCount(), 0);
  EXPECT_EQ(burner.EntryCount(), 0);
  ASSERT_NE(burner.RootDir, nullptr);
  EXPECT_EQ(burner.RootDir->Path, "\\");
  EXPECT_EQ(burner.RootDir->IsoName, "CD_ROOT");
  EXPECT_EQ(burner.RootDir->LongName, "CD Root Directory");
  // The root is its own parent, so a walk upwards has to stop at the root and not at null.
  EXPECT_EQ(burner.RootDir->Parent, burner.RootDir);
  EXPECT_EQ(MaxFiles, 65535);
  EXPECT_EQ(MaxDirs, 8191);
}

TEST(Burner, CacheSizeIsAtLeastTwoMegabytesInWholeBlocks) {
  TBurner burner;
  // Sizes below 2 MB are raised to 2097152, others are cut down to a multiple of 2048: 6000000 /
  // 2048 is 2929 and a rest, and 2929 * 2048 = 5998592.
  struct { int32_t set, stored; } cases[] = {
      {0, 2097152}, {2097151, 2097152}, {4194304, 4194304}, {4194304 + 2047, 4194304}, {6000000, 5998592}};
  for (auto c : cases) {
    burner.SetCacheSize(c.set);
    EXPECT_EQ(burner.CacheSize(), c.stored) << c.set;
  }
}

TEST(Burner, VersionAlwaysReadsItsOwn) {
  TBurner burner;
  burner.SetVersion("2.0");
  EXPECT_EQ(burner.Version(), "1.21");
}

TEST(Burner, ABurnerGoneLeavesTheCompilationOfTheOneThatClearedItLast) {
  TBurner* first = new TBurner;
  TBurner second;  // clears the shared tables: they are the second one's now
  delete first;
  // DirCount includes the root, unlike DirectoryCount(), which is 0 for a new compilation.
  ASSERT_EQ(DirCount, 1);
  EXPECT_EQ(DirTable[0], second.RootDir);
  EXPECT_NE(second.MakeDir(second.RootDir, "still usable", 0x10), nullptr);
}

TEST(Burner, LogTextOfARefusedEntry) {
  // The system's text follows the reason after a colon when there is one. The disc folder, here
  // "\DATA", does not appear.
  EXPECT_EQ(RefusalLogText({"C:\\DATA\\big.dbf", "\\DATA", TRefusalReason::FileTooLarge, ""}),
            "Не добавлено к записи: \"C:\\DATA\\big.dbf\" (размер файла 4 ГБ и более).");
  EXPECT_EQ(RefusalLogText({"C:\\A\\x.txt", "\\", TRefusalReason::AlreadyExists, ""}),
            "Не добавлено к записи: \"C:\\A\\x.txt\" (такое имя уже есть в папке диска).");
  EXPECT_EQ(RefusalLogText({"C:\\A\\base.dbf", "\\", TRefusalReason::CannotOpen, "Permission denied"}),
            "Не добавлено к записи: \"C:\\A\\base.dbf\" (файл не открывается для чтения: Permission denied).");
  // Control characters in a name the system gives (a Unix name Wine could
  // not decode) would ring, tab or break the report's lines.
  EXPECT_EQ(RefusalLogText({"Z:\\src\\P\x1EQ\x07\x7F 2005", "\\", TRefusalReason::Unreadable, "Invalid name."}),
            "Не добавлено к записи: \"Z:\\src\\P?Q?? 2005\" (нет доступа к папке или файлу: Invalid name.).");
}
