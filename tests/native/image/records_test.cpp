// The bytes of the volume descriptors, path tables and directory records,
// and what the records reader makes of them read back, whole or damaged.
#include <cstring>

#include "image/session_records.h"
#include "image_fixture.h"

namespace {

// Builds small compilations in memory, has TBurner lay them out, and checks the resulting ISO 9660
// and Joliet metadata byte by byte at its fixed offsets. Entries are added first, then BuildLayout
// places them and PrepareImage fills MetadataStream, and only then is there anything for Block to
// point into. Block takes disc-wide block numbers and subtracts SessionStart, so the same helper
// would serve a session that starts later. The last tests go the other way: they hand the prepared
// blocks, whole or deliberately damaged, to ReadSessionRecords through a BlockSource and check the
// entries and problems it reports.
const uint8_t* Block(const TBurner& b, int64_t absolute) {
  return b.MetadataStream.Memory() + (absolute - b.SessionStart) * 2048;
}

// The cast on the top byte matters: a byte of 0x80 or more shifted by 24 as an int would reach the
// sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// Bytes of no meaning, always the same.
std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> v(n);
  // A fixed seed keeps failures repeatable. The unsigned product wraps by definition, and bits 16
  // to 23 are taken because the lowest bits of such a generator repeat after a few steps.
  uint32_t x = 12345;
  for (uint8_t& b : v) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  return v;
}
// Both-endian fields must agree.
uint32_t Both32(const uint8_t* p) {
  // The little-endian half comes first and the big-endian half four bytes later: 23 is stored as
  // 17 00 00 00 00 00 00 17. A mismatch fails the test but still returns the little-endian value.
  EXPECT_EQ(Le32(p), Be32(p + 4));
  return Le32(p);
}
uint16_t Both16(const uint8_t* p) {
  // Same layout with two-byte halves: 2048 is stored as 00 08 08 00.
  EXPECT_EQ(Le16(p), Be16(p + 2));
  return Le16(p);
}
// The explicit length keeps zero bytes in the string, which Joliet names are full of.
std::string Text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
// Puts a zero high byte before each character, giving big-endian UCS-2. This is right for ASCII
// only; "A.TXT;1" grows from 7 to 14 bytes.
std::string Ucs2(const std::string& ascii) {
  std::string r;
  for (char c : ascii) r += std::string(1, '\0') + c;
  return r;
}

class Records : public ::testing::Test {
 protected:
  // Returns void because a failing ASSERT_TRUE returns from the function it stands in. The layout
  // has to exist before the image is prepared from it.
  void Prepare() {
    ASSERT_TRUE(b.BuildLayout());
    ASSERT_TRUE(b.PrepareImage());
  }
  TestBurner b;
};

TEST_F(Records, OneSmallFileInTheRoot) {
  b.AddFile(b.RootDir, Rec("A.TXT", 10), "C:\\A.TXT");
  Prepare();
  // The descriptors take blocks 16 to 18 and the four one-block path tables 19 to 22, so the ISO
  // root lands on 23 and the Joliet root on 24.
  const uint8_t* iso = Block(b, 23);
  // "." and "..": the root is its own parent.
  for (int r = 0; r < 2; ++r) {
    // A record is 33 bytes plus its name. The two dot records have a one-byte name, 0 for "." and
    // 1 for "..", hence 34 bytes each.
    const uint8_t* rec = iso + 34 * r;
    EXPECT_EQ(rec[0], 34);
    EXPECT_EQ(Both32(rec + 2), 23u);
    EXPECT_EQ(Both32(rec + 10), 2048u);
    EXPECT_EQ(rec[25], 2);
    EXPECT_EQ(Both16(rec + 28), 1);
    EXPECT_EQ(rec[32], 1);
    EXPECT_EQ(rec[33], r);
  }
  // The first real record follows the two dot records, 2 x 34 = 68 bytes in.
  const uint8_t* file = iso + 68;
  // 33 + 7 for "A.TXT;1" is already even, so no padding byte is added.
  EXPECT_EQ(file[0], 40);
  EXPECT_EQ(file[1], 0);
  EXPECT_EQ(Both32(file + 2), 150u);
  EXPECT_EQ(Both32(file + 10), 10u);
  EXPECT_EQ(file[25], 0);
  EXPECT_EQ(file[32], 7);
  EXPECT_EQ(Text(file + 33, 7), "A.TXT;1");
  EXPECT_EQ(iso[108], 0);  // end of the records

  // Record date: 15 June 2005 10:30:20 with the zone in 15-minute steps.
  EXPECT_EQ(file[18], 105);
  // The year byte before this one counts from 1900, so 2005 is stored as 105; month and day are
  // stored as they are.
  EXPECT_EQ(file[19], 6);
  EXPECT_EQ(file[20], 15);
  EXPECT_EQ(file[21], 10);
  EXPECT_EQ(file[22], 30);
  EXPECT_EQ(file[23], 20);
  // The zone byte is signed, so zones west of Greenwich need the int8_t cast to compare equal.
  EXPECT_EQ(int8_t(file[24]), TimeZoneOffset);

  const uint8_t* joliet = Block(b, 24);
  const uint8_t* jfile = joliet + 68;
  // 33 + 14 is odd, so one zero byte pads the record to 48.
  EXPECT_EQ(jfile[0], 48);
  EXPECT_EQ(jfile[32], 14);
  EXPECT_EQ(Text(jfile + 33, 14), Ucs2("A.TXT;1"));
  EXPECT_EQ(jfile[47], 0);  // padding
  // Both trees point at the same extent: the file's data is stored once.
  EXPECT_EQ(Both32(jfile + 2), 150u);
}

TEST_F(Records, JolietDotRecordsGiveTheJolietExtent) {
  TFolderEntry* sub = b.MakeDir(b.RootDir, "Sub", 0x10);
  Prepare();
  const uint8_t* jroot = Block(b, b.JolietDirArea);
  EXPECT_EQ(Both32(jroot + 2), uint32_t(b.JolietDirArea));
  EXPECT_EQ(Both32(jroot + 10), uint32_t(b.RootDir->JolietSize));
  EXPECT_EQ(Both32(jroot + 34 + 10), uint32_t(b.RootDir->JolietSize));
  // JolietOffset counts blocks from the start of the Joliet folder area, not bytes and not disc
  // blocks.
  const uint8_t* jsub = Block(b, b.JolietDirArea + sub->JolietOffset);
  EXPECT_EQ(Both32(jsub + 2), uint32_t(b.JolietDirArea + sub->JolietOffset));
  EXPECT_EQ(jsub[33], 0);
  EXPECT_EQ(Both32(jsub + 34 + 2), uint32_t(b.JolietDirArea));  // ".." is the root
  EXPECT_EQ(jsub[34 + 33], 1);
  // The folder's record in the root points to its Joliet extent.
  const uint8_t* rec = jroot + 68;
  EXPECT_EQ(rec[25], 2);
  EXPECT_EQ(Both32(rec + 2), uint32_t(b.JolietDirArea + sub->JolietOffset));
  EXPECT_EQ(Text(rec + 33, 6), Ucs2("Sub"));
  // Folder names carry no ";1": three characters are 6 bytes, and the padding byte makes the
  // record 40.
  EXPECT_EQ(rec[0], 33 + 6 + 1);
}

TEST_F(Records, EmptyFilesAndHiddenEntries) {
  // The three names are already in sorted order, so the walk below meets them as empty file,
  // hidden file, hidden folder.
  b.AddFile(b.RootDir, Rec("EMPTY.DAT", 0), "C:\\EMPTY.DAT");
  b.AddFile(b.RootDir, Rec("HIDDEN.DAT", 5, 0x22), "C:\\HIDDEN.DAT");
  b.AddDir(b.RootDir, Rec("SECRET", 0, 0x12));
  Prepare();
  // Attribute bit 0x02 becomes flag 1 and the folder bit 0x10 becomes flag 2, so the hidden folder
  // shows 3. The empty file gets extent 0 rather than a block of its own.
  for (int64_t area : {b.IsoDirArea, b.JolietDirArea}) {
    const uint8_t* rec = Block(b, area) + 68;
    EXPECT_EQ(Both32(rec + 2), 0u);
    EXPECT_EQ(Both32(rec + 10), 0u);
    EXPECT_EQ(rec[25], 0);
    // The first byte of a record is its length, so adding it steps to the next one.
    rec += rec[0];
    EXPECT_EQ(rec[25], 1);
    EXPECT_EQ(Both32(rec + 10), 5u);
    rec += rec[0];
    EXPECT_EQ(rec[25], 3);
  }
}

TEST_F(Records, PathTablesOfExactlyOneBlockAndJustOver) {
  // 10 + 123 x 16 + 7 x 10 = 2048; 10 + 125 x 16 + 4 x 10 = 2050.
  struct {
    // A path table record is 8 bytes plus the name, padded to even: 16 for an eight-character
    // name, 10 for a two-character one, and 10 for the root.
    int eight, two;
    uint32_t size;
    int64_t blocks;
  } cases[] = {{123, 7, 2048, 1}, {125, 4, 2050, 2}};
  for (auto c : cases) {
    // Without the reset the second case would also count the folders of the first.
    b.ResetCompilation();
    for (int i = 0; i < c.eight; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "D%07d", i);
      b.MakeDir(b.RootDir, name, 0x10);
    }
    for (int i = 0; i < c.two; ++i) b.MakeDir(b.RootDir, "E" + std::to_string(i), 0x10);
    Prepare();
    EXPECT_EQ(b.IsoPathTableSize, c.size);
    // The tables lie back to back, so the distance between two starts is the number of blocks the
    // first one takes.
    EXPECT_EQ(b.IsoMPathTable - b.IsoLPathTable, c.blocks);
    EXPECT_EQ(b.JolietLPathTable - b.IsoMPathTable, c.blocks);
    const uint8_t* pvd = Block(b, 16);
    EXPECT_EQ(Both32(pvd + 132), c.size);
    // The table's last record ends where the size says; zeros follow to the block end.
    const uint8_t* table = Block(b, b.IsoLPathTable);
    // The last record is 10 bytes long with its name at offset 8. In the first case that is bytes
    // 2046 and 2047, holding "E6".
    EXPECT_EQ(Text(table + c.size - 10 + 8, 2), "E" + std::to_string(c.two - 1));
    for (int64_t i = c.size; i < c.blocks * 2048; ++i) ASSERT_EQ(table[i], 0) << i;
  }
}

TEST_F(Records, PathTableRecordsInBothByteOrders) {
  TFolderEntry* data = b.MakeDir(b.RootDir, "Data", 0x10);
  TFolderEntry* year = b.MakeDir(data, "2005", 0x10);
  Prepare();
  for (bool big : {false, true}) {
    const uint8_t* t = Block(b, big ? b.IsoMPathTable : b.IsoLPathTable);
    // Unlike directory records, each path table holds its numbers in one byte order only, so the
    // reader is chosen per table.
    auto u32 = [&](const uint8_t* p) { return big ? Be32(p) : Le32(p); };
    auto u16 = [&](const uint8_t* p) { return big ? Be16(p) : Le16(p); };
    EXPECT_EQ(t[0], 1);
    EXPECT_EQ(u32(t + 2), uint32_t(b.IsoDirArea));
    // Parents are given as 1-based record numbers within the table; the root is record 1 and its
    // own parent.
    EXPECT_EQ(u16(t + 6), 1);
    EXPECT_EQ(t[8], 0);
    EXPECT_EQ(t[9], 0);
    t += 10;
    EXPECT_EQ(t[0], 4);
    EXPECT_EQ(u32(t + 2), uint32_t(b.IsoDirArea + data->IsoOffset));
    EXPECT_EQ(u16(t + 6), 1);
    EXPECT_EQ(Text(t + 8, 4), "DATA");
    t += 12;
    EXPECT_EQ(u32(t + 2), uint32_t(b.IsoDirArea + year->IsoOffset));
    // "Data" is the second record, so its subfolder names 2 as parent.
    EXPECT_EQ(u16(t + 6), 2);
    EXPECT_EQ(Text(t + 8, 4), "2005");
  }
  const uint8_t* j = Block(b, b.JolietLPathTable) + 10;
  EXPECT_EQ(j[0], 8);
  EXPECT_EQ(Le32(j + 2), uint32_t(b.JolietDirArea + data->JolietOffset));
  EXPECT_EQ(Text(j + 8, 8), Ucs2("Data"));
  // The root takes 10 bytes; "Data" and "2005" take 8 + 8 each, as every character is two bytes
  // here.
  EXPECT_EQ(b.JolietPathTableSize, 10u + 16 + 16);
  const uint8_t* jm = Block(b, b.JolietMPathTable) + 10;
  EXPECT_EQ(Be32(jm + 2), uint32_t(b.JolietDirArea + data->JolietOffset));
}

TEST_F(Records, PrimaryAndJolietDescriptors) {
  b.IdVolume = "Backup 1";
  b.IdSystem = "Win32";
  b.IdApplication = "arkburn";
  b.FileCopyright = "copyright.txt";
  b.DateCreation = EncodeDateTime(2005, 3, 14, 9, 26, 53, 590);
  b.AddFile(b.RootDir, Rec("A.TXT", 10), "C:\\A.TXT");
  Prepare();
  const uint8_t* p = Block(b, 16);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(Text(p + 1, 5), "CD001");
  EXPECT_EQ(p[6], 1);
  EXPECT_EQ(p[7], 0);
  // The primary descriptor holds upper-cased texts padded with spaces; the Joliet one further down
  // keeps the case as given.
  EXPECT_EQ(Text(p + 8, 32), "WIN32" + std::string(27, ' '));
  EXPECT_EQ(Text(p + 40, 32), "BACKUP 1" + std::string(24, ' '));
  // The one file fills block 150, the last of the volume, so the size in blocks is 151.
  EXPECT_EQ(Both32(p + 80), 151u);
  for (int i = 88; i < 120; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(Both16(p + 120), 1);
  EXPECT_EQ(Both16(p + 124), 1);
  EXPECT_EQ(Both16(p + 128), 2048);
  EXPECT_EQ(Both32(p + 132), 10u);
  // Table locations are stored in the byte order of the table they point to, so Both32 does not
  // apply. The zeros after each mean there is no optional second copy.
  EXPECT_EQ(Le32(p + 140), 19u);
  EXPECT_EQ(Le32(p + 144), 0u);
  EXPECT_EQ(Be32(p + 148), 20u);
  EXPECT_EQ(Be32(p + 152), 0u);
  const uint8_t* root = p + 156;
  EXPECT_EQ(root[0], 34);
  EXPECT_EQ(Both32(root + 2), 23u);
  EXPECT_EQ(Both32(root + 10), 2048u);
  for (int i = 18; i < 25; ++i) EXPECT_EQ(root[i], 0);
  EXPECT_EQ(root[25], 2);
  EXPECT_EQ(Both16(root + 28), 1);
  EXPECT_EQ(root[32], 1);
  EXPECT_EQ(root[33], 0);
  EXPECT_EQ(Text(p + 190, 128), std::string(128, ' '));
  EXPECT_EQ(Text(p + 574, 128), "ARKBURN" + std::string(121, ' '));
  EXPECT_EQ(Text(p + 702, 37), "COPYRIGHT.TXT" + std::string(24, ' '));
  // Sixteen digits down to hundredths of a second, so 590 ms becomes 59, followed by the zone as a
  // binary byte, here 0.
  EXPECT_EQ(Text(p + 813, 17), std::string("2005031409265359") + '\0');
  // No modification date of its own: a new volume was last changed when it was made.
  EXPECT_EQ(Text(p + 830, 17), std::string("2005031409265359") + '\0');
  // Sixteen "0" characters with a zero byte mean the date is not specified; these are the
  // expiration and effective dates.
  EXPECT_EQ(Text(p + 847, 17), std::string("0000000000000000") + '\0');
  EXPECT_EQ(Text(p + 864, 17), std::string("0000000000000000") + '\0');
  EXPECT_EQ(p[881], 1);
  EXPECT_EQ(p[882], 0);
  EXPECT_EQ(Text(p + 1024, 8), "        ");
  EXPECT_EQ(p[1023], 0);
  EXPECT_EQ(p[1032], 0);

  const uint8_t* j = Block(b, 17);
  EXPECT_EQ(j[0], 2);
  EXPECT_EQ(Text(j + 1, 5), "CD001");
  EXPECT_EQ(j[6], 1);
  EXPECT_EQ(j[7], 0);
  // The field is still 32 bytes but holds only 16 two-byte characters, so padding is 11 spaces
  // after "Win32".
  EXPECT_EQ(Text(j + 8, 32), Ucs2("Win32" + std::string(11, ' ')));
  EXPECT_EQ(Text(j + 40, 32), Ucs2("Backup 1" + std::string(8, ' ')));
  EXPECT_EQ(Both32(j + 80), 151u);
  // This escape sequence is what tells a reader that the supplementary descriptor is Joliet.
  EXPECT_EQ(Text(j + 88, 3), "\x25\x2F\x40");
  EXPECT_EQ(Both16(j + 128), 2048);
  EXPECT_EQ(Both32(j + 132), 10u);
  EXPECT_EQ(Le32(j + 140), 21u);
  EXPECT_EQ(Be32(j + 148), 22u);
  EXPECT_EQ(Both32(j + 156 + 2), 24u);
  EXPECT_EQ(Both32(j + 156 + 10), 2048u);
  EXPECT_EQ(Text(j + 574, 128), Ucs2("arkburn" + std::string(57, ' ')));
  // A 37-byte field fits 18 two-byte characters; the odd byte left over is zero, checked at 738
  // and 775.
  EXPECT_EQ(Text(j + 702, 36), Ucs2("copyright.txt" + std::string(5, ' ')));
  EXPECT_EQ(j[738], 0);
  EXPECT_EQ(Text(j + 739, 36), Ucs2(std::string(18, ' ')));
  EXPECT_EQ(j[775], 0);
  EXPECT_EQ(Text(j + 813, 17), std::string("2005031409265359") + '\0');
  EXPECT_EQ(Text(j + 847, 17), std::string("0000000000000000") + '\0');
  EXPECT_EQ(j[881], 1);
  EXPECT_EQ(Text(j + 1024, 8), "        ");

  const uint8_t* t = Block(b, 18);
  EXPECT_EQ(t[0], 255);
  EXPECT_EQ(Text(t + 1, 5), "CD001");
  EXPECT_EQ(t[6], 1);
  for (int i = 7; i < 2048; ++i) ASSERT_EQ(t[i], 0) << i;
}

TEST_F(Records, VolumeTextsInTheCodePageAndInUnicode) {
  b.IdVolume = "Архив 2005";
  Prepare();
  // Upper-casing touches Latin letters only; the ISO field carries Windows-1251 bytes.
  EXPECT_EQ(Text(Block(b, 16) + 40, 10), "\xC0\xF0\xF5\xE8\xE2 2005");
  // The same first two letters as big-endian UCS-2: U+0410 and U+0440.
  EXPECT_EQ(Text(Block(b, 17) + 40, 4), "\x04\x10\x04\x40");
}

TEST_F(Records, RecordsOfFoldersPointAtTheirExtents) {
  TFolderEntry* a = b.MakeDir(b.RootDir, "A", 0x10);
  // Enough records to push the folder past one block; each file is under 2048 bytes and so takes
  // exactly one block of data.
  for (int i = 0; i < 60; ++i) b.AddFile(a, Rec("LONGER NAME " + std::to_string(i) + ".TXT", 100 + i), "C:\\f");
  TFolderEntry* c = b.MakeDir(b.RootDir, "C", 0x10);
  Prepare();
  EXPECT_GT(a->IsoSize, 2048);  // two blocks
  // IsoOffset counts blocks while IsoSize counts bytes, hence the division. C starts right after
  // A's last block.
  EXPECT_EQ(c->IsoOffset, a->IsoOffset + a->IsoSize / 2048);
  const uint8_t* cExtent = Block(b, b.IsoDirArea + c->IsoOffset);
  EXPECT_EQ(Both32(cExtent + 2), uint32_t(b.IsoDirArea + c->IsoOffset));
  EXPECT_EQ(Both32(cExtent + 34 + 2), uint32_t(b.IsoDirArea));
  // Files of A follow each other block by block from the first file block.
  const uint8_t* rec = Block(b, b.IsoDirArea + a->IsoOffset) + 68;
  EXPECT_EQ(Both32(rec + 2), 150u);
  rec += rec[0];
  EXPECT_EQ(Both32(rec + 2), 151u);
}

// A session of ours laid out at block 12000 (a later session), read back
// from its own blocks: a folder of two blocks, an empty file, a sub-folder.
// Whole, it has no problem; each damage is found where it is.
TEST(SessionRecordsRead, OurSessionAtALaterStartAndItsDamages) {
  enum Damage { None, IsoRootZeroed, JolietRootZeroed, NoDots, GarbageAfterTheEnd, SecondBlockGarbage, FolderOfNoSize };
  struct Case {
    const char* name;
    Damage damage;
    image::RecordsFault fault;
    bool joliet;
  };
  // In the "whole" row the fault and tree are placeholders that are not compared; that case
  // expects no problems at all.
  const Case cases[] = {
      {"whole", None, image::RecordsFault::NoVolumeDescriptor, false},
      {"iso root zeroed", IsoRootZeroed, image::RecordsFault::FolderWithoutDots, false},
      {"joliet root zeroed", JolietRootZeroed, image::RecordsFault::FolderWithoutDots, true},
      {"no dots", NoDots, image::RecordsFault::FolderWithoutDots, false},
      {"bytes after the last record", GarbageAfterTheEnd, image::RecordsFault::RecordUnparsable, false},
      {"second block garbage after a zero", SecondBlockGarbage, image::RecordsFault::RecordUnparsable, false},
      {"folder of no size", FolderOfNoSize, image::RecordsFault::FolderWithoutDots, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh burner per case, so nothing carries over from one damage to the next.
    TestBurner b;
    TFolderEntry* big = b.MakeDir(b.RootDir, "BIG", 0x10);
    for (int i = 0; i < 60; ++i) b.AddFile(big, Rec("LONGER NAME " + std::to_string(i) + ".TXT", 100 + i), "C:\\f");
    b.AddFile(b.RootDir, Rec("EMPTY.DAT", 0), "C:\\EMPTY.DAT");
    TFolderEntry* sub = b.MakeDir(b.RootDir, "SUB", 0x10);
    b.AddFile(sub, Rec("A.TXT", 5000), "C:\\A.TXT");
    TSessionPlacement placement;
    // With a start other than 0, an address taken relative to the session instead of the disc
    // would no longer match.
    placement.Start = 12000;
    ASSERT_TRUE(b.BuildLayout(placement));
    ASSERT_TRUE(b.PrepareImage());
    // SecondBlockGarbage overwrites BIG's second ISO block, which must therefore exist.
    ASSERT_GT(big->IsoSize, 2048);
    // The damage is done to a copy of the metadata; b keeps the positions the checks compare with.
    std::vector<uint8_t> blocks(b.MetadataStream.Memory(), b.MetadataStream.Memory() + b.MetadataStream.Size());
    auto at = [&](int64_t block) { return &blocks[size_t(block - b.SessionStart) * 2048]; };
    int64_t where = -1;
    switch (c.damage) {
      case None:
        break;
      case IsoRootZeroed:
        where = b.IsoDirArea;
        std::memset(at(where), 0, 2048);
        break;
      case JolietRootZeroed:
        where = b.JolietDirArea;
        std::memset(at(where), 0, 2048);
        break;
      case NoDots: {
        where = b.IsoDirArea + sub->IsoOffset;
        uint8_t* f = at(where);
        // Slides the records over "." and "..", so the block opens with the record of A.TXT. The
        // ranges overlap, which memmove allows.
        std::memmove(f, f + 68, 2048 - 68);
        std::memset(f + 2048 - 68, 0, 68);
        break;
      }
      case GarbageAfterTheEnd: {
        where = b.IsoDirArea + sub->IsoOffset;
        // SUB's records end early in the block, so a non-zero last byte lies well behind the zero
        // that ends them.
        at(where)[2047] = 0x41;
        break;
      }
      case SecondBlockGarbage: {
        where = b.IsoDirArea + big->IsoOffset + 1;
        const std::vector<uint8_t> noise = Noise(2048);
        std::copy(noise.begin(), noise.end(), at(where));
        // A zero length byte looks like the end of the records, yet noise follows it; the reader
        // must not take the block for an empty tail.
        at(where)[0] = 0;
        break;
      }
      case FolderOfNoSize: {
        // SUB's record in the ISO root says it holds nothing.
        uint8_t* rec = at(b.IsoDirArea);
        while (rec[0] && !(rec[32] == 3 && std::memcmp(rec + 33, "SUB", 3) == 0)) rec += rec[0];
        // A zero here means the walk ran to the end of the records without meeting SUB.
        ASSERT_NE(rec[0], 0);
        // Clears both halves of the size, bytes 10 to 13 and 14 to 17, so they still agree with
        // each other. The problem is expected at SUB's own extent, not in the root block edited
        // here.
        for (int k = 0; k < 4; ++k) rec[10 + k] = rec[17 - k] = 0;
        where = b.IsoDirArea + sub->IsoOffset;
        break;
      }
    }
    image::BlockSource read = [&](int64_t lba, uint32_t n, uint8_t* out) {
      for (uint32_t i = 0; i < n; ++i, ++lba, out += 2048) {
        // Reads outside the session fail, so a reader that strays from it does not get plausible
        // zeros.
        if (lba < b.SessionStart || lba >= b.VolumeEnd) return false;
        const int64_t rel = lba - b.SessionStart;
        if (size_t(rel + 1) * 2048 <= blocks.size()) std::memcpy(out, &blocks[size_t(rel) * 2048], 2048);
        else std::memset(out, 0, 2048);  // file data
      }
      return true;
    };
    const image::SessionRecords r = image::ReadSessionRecords(read, b.SessionStart);
    // No damage touches the descriptors, so the volume end and the Joliet tree must be found in
    // every case.
    EXPECT_EQ(r.volumeEnd, b.VolumeEnd);
    EXPECT_TRUE(r.joliet);
    if (c.damage == None) {
      EXPECT_TRUE(r.problems.empty()) << r.problems.size();
      // 60 files of BIG and A.TXT; the empty file has no extent to read.
      EXPECT_EQ(r.files.size(), 61u);
      continue;
    }
    bool found = false;
    // One problem must match in kind, block and tree; others beside it are allowed, since one
    // damage may cause several.
    for (const image::RecordsProblem& p : r.problems)
      found = found || (p.fault == c.fault && p.block == where && p.joliet == c.joliet);
    EXPECT_TRUE(found) << r.problems.size();
  }
}

}  // namespace


namespace {

// A file of 4 GiB and more is one entry of the tree, with every section of
// it in order (its data is not needed: the records alone say where it is).
TEST(SessionRecordsRead, AFileInSectionsIsOneEntryWithAllItsSections) {
  TestBurner b;
  // A record's size field has 32 bits, so two records hold less than 8 GiB together and 9 GiB
  // needs a third.
  const uint64_t big = uint64_t(9) * 1024 * 1024 * 1024 + 12345;  // three sections
  b.AddFile(b.RootDir, Rec("BASE.ZIP", big), "C:\\BASE.ZIP");
  b.AddFile(b.RootDir, Rec("README.TXT", 100), "C:\\README.TXT");
  ASSERT_TRUE(b.BuildLayout());
  ASSERT_TRUE(b.PrepareImage());
  std::vector<uint8_t> blocks(b.MetadataStream.Memory(), b.MetadataStream.Memory() + b.MetadataStream.Size());
  image::BlockSource read = [&](int64_t lba, uint32_t n, uint8_t* out) {
    for (uint32_t i = 0; i < n; ++i, ++lba, out += 2048) {
      // The session starts at block 0, so a block number is directly an index into the metadata;
      // blocks past it read as zeros.
      if (size_t(lba + 1) * 2048 <= blocks.size()) std::memcpy(out, &blocks[size_t(lba) * 2048], 2048);
      else std::memset(out, 0, 2048);  // file data
    }
    return true;
  };
  const image::SessionRecords r = image::ReadSessionRecords(read, 0);
  EXPECT_TRUE(r.problems.empty()) << r.problems.size();
  std::vector<const image::SessionEntry*> named;
  for (const image::SessionEntry& e : r.entries)
    if (e.name == "\\BASE.ZIP") named.push_back(&e);
  ASSERT_EQ(named.size(), 1u) << "one entry for the file, not one per section";
  const image::SessionEntry& e = *named[0];
  // The full size is the sum over the entry's first section and those in its list.
  EXPECT_EQ(e.Size(), big);
  // The first section is the entry's own extent and size; the list holds the two that follow it.
  ASSERT_EQ(e.sections.size(), 2u);
  EXPECT_FALSE(e.continues);
  // The sections lie one after the other.
  EXPECT_EQ(e.sections[0].extent, e.extent + int64_t(e.size / 2048));
  // Dividing by 2048 rounds down, so this holds only because a section that is followed by another
  // fills whole blocks.
  EXPECT_EQ(e.sections[1].extent, e.sections[0].extent + int64_t(e.sections[0].size / 2048));
}

}  // namespace
