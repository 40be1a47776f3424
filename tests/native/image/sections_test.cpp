// Files above 4 GiB - 1 in both trees: one directory record per file
// section, every record but the last marked as not the last, the sections
// one after the other, the records of a folder never across a block.
#include "image/records.h"
#include "image_fixture.h"

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t Both32(const uint8_t* p) {
  EXPECT_EQ(Le32(p), Be32(p + 4));
  return Le32(p);
}

struct Record {
  std::string identifier;
  uint32_t extent, length;
  uint8_t flags;
};

// The records of a folder's extent as a reader walks them: a zero length
// byte ends the records of a block. No record may run past its block.
std::vector<Record> RecordsOf(const TBurner& b, int64_t extent, int64_t bytes) {
  std::vector<Record> records;
  const uint8_t* area = b.MetadataStream.Memory() + (extent - b.SessionStart) * 2048;
  for (int64_t block = 0; block < bytes / 2048; ++block) {
    const uint8_t* p = area + block * 2048;
    size_t at = 0;
    while (at < 2048 && p[at] != 0) {
      const uint8_t* r = p + at;
      EXPECT_LE(at + r[0], 2048u) << "a record crosses the end of block " << extent + block;
      if (at + r[0] > 2048) return records;
      records.push_back({std::string(reinterpret_cast<const char*>(r + 33), r[32]), Both32(r + 2), Both32(r + 10),
                         r[25]});
      at += r[0];
    }
  }
  return records;
}

std::string Ucs2(const std::string& ascii) {
  std::string r;
  for (char c : ascii) r += std::string(1, '\0') + c;
  return r;
}

constexpr uint64_t kSection = 0xFFFFF800ull;

struct SectionCase {
  uint64_t size;
  std::vector<uint32_t> lengths;  // of the file's records, in order
};

}  // namespace

// A file between two small ones: its records, in both trees, give its
// sections in order; the file after it starts right after its last block.
TEST(Sections, RecordsOfEachFileSize) {
  const uint64_t fourGiB = 1ull << 32;
  const std::vector<SectionCase> cases = {
      {1, {1}},
      {kSection, {uint32_t(kSection)}},
      {fourGiB - 1, {uint32_t(fourGiB - 1)}},  // one record holds it: the image is as it always was
      {fourGiB, {uint32_t(kSection), 2048}},
      {fourGiB + 1, {uint32_t(kSection), 2049}},
      {4700ull << 20, {uint32_t(kSection), uint32_t((4700ull << 20) - kSection)}},
      {2 * kSection, {uint32_t(kSection), uint32_t(kSection)}},
      {2 * kSection + 1, {uint32_t(kSection), uint32_t(kSection), 1}},
      {10ull << 30, {uint32_t(kSection), uint32_t(kSection), uint32_t((10ull << 30) - 2 * kSection)}},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    TestBurner b;
    ASSERT_EQ(b.AddFile(b.RootDir, Rec("A.TXT", 10), "C:\\A.TXT"), 1);
    ASSERT_EQ(b.AddFile(b.RootDir, Rec("BIG.BIN", c.size), "C:\\BIG.BIN"), 1);
    ASSERT_EQ(b.AddFile(b.RootDir, Rec("Z.TXT", 3), "C:\\Z.TXT"), 1);
    ASSERT_TRUE(b.BuildLayout());
    ASSERT_TRUE(b.PrepareImage());
    const int64_t bigStart = b.FirstFileLocation + 1;
    EXPECT_EQ(b.VolumeEnd, bigStart + BlocksOf(int64_t(c.size)) + 1);
    for (bool joliet : {false, true}) {
      SCOPED_TRACE(joliet ? "Joliet" : "ISO 9660");
      const int64_t area = joliet ? b.JolietDirArea : b.IsoDirArea;
      const int64_t bytes = joliet ? b.RootDir->JolietSize : b.RootDir->IsoSize;
      std::vector<Record> records = RecordsOf(b, area, bytes);
      const std::string big = joliet ? Ucs2("BIG.BIN;1") : "BIG.BIN;1";
      std::vector<Record> sections;
      for (const Record& r : records)
        if (r.identifier == big) sections.push_back(r);
      ASSERT_EQ(sections.size(), c.lengths.size());
      uint64_t next = uint64_t(bigStart), total = 0;
      for (size_t k = 0; k < sections.size(); ++k) {
        EXPECT_EQ(sections[k].length, c.lengths[k]) << "section " << k;
        EXPECT_EQ(sections[k].extent, next) << "section " << k;
        EXPECT_EQ(sections[k].flags, k + 1 < sections.size() ? 0x80 : 0x00) << "section " << k;
        next += c.lengths[k] / 2048;
        total += c.lengths[k];
      }
      EXPECT_EQ(total, c.size);
      // The records of one file follow one another, and the next file's
      // extent follows the last block of the large one.
      ASSERT_EQ(records.size(), 2 + 1 + sections.size() + 1);
      EXPECT_EQ(records[3].identifier, big);
      EXPECT_EQ(records.back().extent, uint64_t(bigStart + BlocksOf(int64_t(c.size))));
    }
  }
}

// Many files of two sections with long names: their records fill several
// blocks of the folder, none across a block boundary, and the folder's
// size (and so the path tables' and the other folders' locations) counts
// every record.
TEST(Sections, RecordsOfManyLargeFilesNeverCrossABlock) {
  TestBurner b;
  TFolderEntry* dir = b.MakeDir(b.RootDir, "Archive", 0x10);
  ASSERT_NE(dir, nullptr);
  TFolderEntry* after = b.MakeDir(b.RootDir, "Zlast", 0x10);
  ASSERT_NE(after, nullptr);
  const int kFiles = 60;
  for (int i = 0; i < kFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "backup of the base number %02d.zip", i);
    char shortName[16];
    std::snprintf(shortName, sizeof shortName, "BACKUP%02d.ZIP", i);
    ASSERT_EQ(b.AddFile(dir, Rec(name, (4700ull << 20) + uint64_t(i)), std::string("C:\\") + name), 1);
    b.FindEntry(dir, name)->IsoName = shortName;
  }
  ASSERT_TRUE(b.BuildLayout());
  ASSERT_TRUE(b.PrepareImage());
  for (bool joliet : {false, true}) {
    SCOPED_TRACE(joliet ? "Joliet" : "ISO 9660");
    const int64_t area = joliet ? b.JolietDirArea : b.IsoDirArea;
    const uint32_t offset = joliet ? dir->JolietOffset : dir->IsoOffset;
    const int64_t bytes = joliet ? dir->JolietSize : dir->IsoSize;
    std::vector<Record> records = RecordsOf(b, area + offset, bytes);
    ASSERT_EQ(records.size(), size_t(2 + 2 * kFiles));
    // 120 records of 48 bytes (ISO 9660) or 106 bytes (Joliet), as many in
    // a block as fit whole: 41 + 42 + 37, and 18 + 6 x 19 (the last 7).
    EXPECT_EQ(bytes, joliet ? 7 * 2048 : 3 * 2048);
    for (size_t k = 2; k < records.size(); k += 2) {
      EXPECT_EQ(records[k].identifier, records[k + 1].identifier);
      EXPECT_EQ(records[k].flags, 0x80);
      EXPECT_EQ(records[k + 1].flags, 0x00);
      EXPECT_EQ(records[k + 1].extent, records[k].extent + kSection / 2048);
    }
    // The next folder's extent lies right after this one's blocks.
    const uint32_t afterOffset = joliet ? after->JolietOffset : after->IsoOffset;
    EXPECT_EQ(int64_t(afterOffset), int64_t(offset) + bytes / 2048);
  }
}
