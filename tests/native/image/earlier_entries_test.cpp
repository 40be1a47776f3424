// The entries of an earlier session listed again in a new one: laid out
// from the earlier session's records as they read back, the new session's
// records point at the earlier extents (every section of a large file),
// keep the ISO 9660 names and the hidden flag of the earlier records, give
// way to the new compilation's paths, and meet the compilation's limits
// with its refusals.
#include <map>

#include "image/checksum_list.h"
#include "image/session_records.h"
#include "image_fixture.h"

namespace {

constexpr int64_t kGiB = 1ll << 30;

// The metadata blocks of the burner's last prepared session, from its start.
std::vector<uint8_t> Metadata(const TBurner& b) {
  return std::vector<uint8_t>(b.MetadataStream.Memory(), b.MetadataStream.Memory() + b.MetadataStream.Size());
}

// A disc of two sessions' metadata: the blocks of each from its start, zeros elsewhere.
struct TwoSessions {
  std::vector<uint8_t> first, second;
  int64_t secondStart = 0;
  image::BlockSource Source() const {
    return [this](int64_t lba, uint32_t blocks, uint8_t* out) {
      for (uint32_t i = 0; i < blocks; ++i, ++lba) {
        const std::vector<uint8_t>* from = lba >= secondStart ? &second : &first;
        const int64_t at = (lba >= secondStart ? lba - secondStart : lba) * 2048;
        uint8_t* to = out + size_t(i) * 2048;
        if (at + 2048 <= int64_t(from->size()))
          std::memcpy(to, from->data() + at, 2048);
        else
          std::memset(to, 0, 2048);
      }
      return true;
    };
  }
};

class EarlierEntries : public ::testing::Test {
 protected:
  // The earlier session: a folder with a file of 5 GiB (three sections),
  // a file whose ISO 9660 name is its alternate name, a hidden file, a
  // file without an extension, an empty file, and a folder that the new
  // compilation replaces by a file.
  void SetUp() override {
    b.ClearCompilation(100, 100);
    TFolderEntry* data = b.AddDir(b.RootDir, FolderRec("Данные"));
    ASSERT_TRUE(data);
    b.AddFile(data, Rec("большой.bak", uint64_t(5 * kGiB)), "C:\\big");
    b.AddFile(data, Rec("Отчет за квартал.txt", 5000, 0x20, "OTCHET~1.TXT"), "C:\\report");
    b.AddFile(data, Rec("скрытый.dat", 100, 0x22), "C:\\hidden");
    b.AddFile(data, Rec("README", 10), "C:\\readme");
    b.AddFile(data, Rec("пусто.txt", 0), "C:\\empty");
    b.AddFile(b.RootDir, Rec("общий.txt", 300), "C:\\shared-old");
    TFolderEntry* gone = b.AddDir(b.RootDir, FolderRec("станет файлом"));
    ASSERT_TRUE(gone);
    b.AddFile(gone, Rec("внутри.txt", 7), "C:\\inside");
    ASSERT_TRUE(b.BuildLayout());
    ASSERT_TRUE(b.PrepareImage());
    disc.first = Metadata(b);
    for (int32_t i = 0; i < FileCount; ++i) {
      const TFileEntry* e = FileTable[size_t(i)];
      if (!e->IsFolder() && e->IsoSize > 0) earlierExtent[e->LongName] = b.FirstFileLocation + e->IsoLocation;
    }
    disc.secondStart = (b.VolumeEnd + 15) / 16 * 16;
    earlier = image::ReadSessionRecords(disc.Source(), 0);
    ASSERT_TRUE(earlier.problems.empty());
  }

  // The new session at disc.secondStart with the earlier entries carried,
  // read back as a reader reads it.
  image::SessionRecords NewSession() {
    TSessionPlacement placement;
    placement.Start = disc.secondStart;
    EXPECT_TRUE(b.BuildLayout(placement));
    EXPECT_TRUE(b.PrepareImage());
    disc.second = Metadata(b);
    image::SessionRecords r = image::ReadSessionRecords(disc.Source(), disc.secondStart);
    EXPECT_TRUE(r.problems.empty());
    return r;
  }
  static const image::SessionEntry* Find(const std::vector<image::SessionEntry>& entries, const std::string& name) {
    for (const image::SessionEntry& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }

  TestBurner b;
  TwoSessions disc;
  image::SessionRecords earlier;
  std::map<std::string, int64_t> earlierExtent;
};

}  // namespace

TEST_F(EarlierEntries, NewRecordsPointWhereTheEarlierOnesDo) {
  b.ClearCompilation(100, 100);
  b.AddFile(b.RootDir, Rec("общий.txt", 400), "C:\\shared-new");
  b.AddFile(b.RootDir, Rec("станет файлом", 20), "C:\\now-a-file");
  const TCarriedCount carried = b.CarryEarlierEntries(earlier);
  EXPECT_EQ(carried.Files, 5);
  EXPECT_EQ(carried.Folders, 1);
  EXPECT_EQ(carried.Replaced, 2);  // общий.txt, and the folder a file now has the name of
  EXPECT_TRUE(b.RefusedEntries.empty());
  // The compilation's own counts are what the script listed.
  EXPECT_EQ(b.EntryCount(), 2);
  EXPECT_EQ(b.DirectoryCount(), 0);
  const image::SessionRecords r = NewSession();
  ASSERT_TRUE(r.joliet);

  struct Expected {
    const char* joliet;   // the Joliet path
    const char* iso;      // the ISO 9660 path; null: the Joliet one as the compilation upper-cases it
    uint64_t size;
    int64_t extent;       // -1: written by the new session
    size_t sections;      // after the first
    bool hidden;
  };
  const Expected rows[] = {
      {"\\Данные\\большой.bak", nullptr, uint64_t(5 * kGiB), earlierExtent["большой.bak"], 1, false},
      {"\\Данные\\Отчет за квартал.txt", "\\Данные\\OTCHET~1.TXT", 5000, earlierExtent["Отчет за квартал.txt"], 0,
       false},
      {"\\Данные\\скрытый.dat", nullptr, 100, earlierExtent["скрытый.dat"], 0, true},
      {"\\Данные\\README", nullptr, 10, earlierExtent["README."], 0, false},
      {"\\Данные\\пусто.txt", nullptr, 0, 0, 0, false},
      {"\\общий.txt", nullptr, 400, -1, 0, false},
      {"\\станет файлом", nullptr, 20, -1, 0, false},
  };
  for (const Expected& row : rows) {
    SCOPED_TRACE(row.joliet);
    const image::SessionEntry* j = Find(r.entries, row.joliet);
    const image::SessionEntry* i = Find(r.isoEntries, row.iso ? std::string(row.iso) : UpperAscii(row.joliet));
    ASSERT_TRUE(j);
    ASSERT_TRUE(i) << "ISO 9660 names: " << ::testing::PrintToString([&] {
      std::vector<std::string> n;
      for (const auto& e : r.isoEntries) n.push_back(e.name);
      return n;
    }());
    EXPECT_FALSE(j->folder);
    EXPECT_EQ(j->Size(), row.size);
    EXPECT_EQ(j->sections.size(), row.sections);
    EXPECT_EQ(j->hidden, row.hidden);
    EXPECT_EQ(i->hidden, row.hidden);
    if (row.extent >= 0) {
      EXPECT_EQ(j->extent, row.extent);
    } else {
      EXPECT_GE(j->extent, disc.secondStart);
    }
    EXPECT_EQ(i->extent, j->extent);
    ASSERT_EQ(i->sections.size(), j->sections.size());
    // Every section where the earlier records put it.
    const image::SessionEntry* before = Find(earlier.entries, row.joliet);
    if (row.extent >= 0 && before) {
      ASSERT_EQ(before->sections.size(), j->sections.size());
      for (size_t k = 0; k < j->sections.size(); ++k) {
        EXPECT_EQ(j->sections[k].extent, before->sections[k].extent);
        EXPECT_EQ(j->sections[k].size, before->sections[k].size);
        EXPECT_EQ(i->sections[k].extent, before->sections[k].extent);
      }
    }
  }
  EXPECT_FALSE(Find(r.entries, "\\станет файлом\\внутри.txt")) << "the old folder's files left with it";
  // Nothing of the carried files is laid out for writing: the new session
  // ends after its own two files.
  EXPECT_EQ(b.TotalFileBlocks, BlocksOf(400) + BlocksOf(20));
  // The carried file's date is its record's.
  const image::SessionEntry* was = Find(earlier.entries, "\\Данные\\скрытый.dat");
  const image::SessionEntry* now = Find(r.entries, "\\Данные\\скрытый.dat");
  ASSERT_TRUE(was && now);
  EXPECT_EQ(std::vector<uint8_t>(was->recorded, was->recorded + 7), std::vector<uint8_t>(now->recorded, now->recorded + 7));
}

// The new compilation's limits hold for the carried entries: a full table
// refuses what does not fit with the earlier path named, a name clash of
// the ISO 9660 names gets the usual unique name.
TEST_F(EarlierEntries, LimitsAndNameRulesHoldForTheMergedTree) {
  struct Case {
    const char* name;
    int32_t files, dirs;
    int32_t carriedFiles, carriedFolders;
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {"room for all", 100, 100, 7, 2, {}},
      // Three file slots: the new file, the folder entry of Данные and
      // общий.txt (the root's records come first); the rest finds none, and
      // внутри.txt goes with its folder.
      {"three entries", 3, 100, 1, 1,
       {"\\Данные\\большой.bak", "\\Данные\\Отчет за квартал.txt", "\\Данные\\скрытый.dat", "\\Данные\\README",
        "\\Данные\\пусто.txt", "\\станет файлом"}},
      {"no folder slot", 100, 1, 1, 0, {"\\Данные", "\\станет файлом"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.ClearCompilation(c.files, c.dirs);
    // A new file whose ISO 9660 name the earlier report has.
    b.AddFile(b.RootDir, Rec("другой отчет.txt", 10, 0x20, "OTCHET~1.TXT"), "C:\\other");
    const TCarriedCount carried = b.CarryEarlierEntries(earlier);
    EXPECT_EQ(carried.Files, c.carriedFiles);
    EXPECT_EQ(carried.Folders, c.carriedFolders);
    std::vector<std::string> refused;
    for (const TRefusedEntry& r : b.RefusedEntries) {
      EXPECT_EQ(r.Reason, TRefusalReason::CapacityExhausted) << r.SourcePath;
      refused.push_back(r.SourcePath);
    }
    std::vector<std::string> expected = c.refused;
    std::sort(refused.begin(), refused.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(refused, expected);
    const image::SessionRecords r = NewSession();
    EXPECT_EQ(b.EntryCount(), 1);
    EXPECT_EQ(int32_t(r.entries.size()), 1 + c.carriedFiles + c.carriedFolders);
  }
  // With room, the ISO 9660 names stay unique across both trees' entries.
  b.ClearCompilation(100, 100);
  TFolderEntry* data = b.AddDir(b.RootDir, FolderRec("Данные"));
  b.AddFile(data, Rec("другой отчет.txt", 10, 0x20, "OTCHET~1.TXT"), "C:\\other");
  b.CarryEarlierEntries(earlier);
  const image::SessionRecords r = NewSession();
  std::map<std::string, int> isoNames;
  for (const image::SessionEntry& e : r.isoEntries) ++isoNames[e.name];
  for (const auto& [name, n] : isoNames) EXPECT_EQ(n, 1) << name;
  EXPECT_EQ(isoNames.count("\\Данные\\OTCHET~1.TXT"), 1u) << "the new file keeps its name";
  const image::SessionEntry* report = Find(r.entries, "\\Данные\\Отчет за квартал.txt");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->extent, earlierExtent["Отчет за квартал.txt"]);
}

// A session that keeps the list of its files' digests: the list stays the
// earlier session's own (a new session that lists its files again writes
// its own list, or none), and a new list names only the files the new
// session writes, where it writes them.
TEST(EarlierChecksumList, StaysWithItsSessionAndTheNewListIsTheNewFilesAlone) {
  TestBurner b;
  b.ClearCompilation(100, 100);
  b.StoreChecksums = true;
  b.AddFile(b.RootDir, Rec("старый.txt", 3000), "C:\\old");
  ASSERT_TRUE(b.BuildLayout());
  ASSERT_TRUE(b.PrepareImage());
  ASSERT_TRUE(b.ChecksumListEntry());
  TwoSessions disc;
  disc.first = Metadata(b);
  disc.secondStart = (b.VolumeEnd + 15) / 16 * 16;
  const image::SessionRecords earlier = image::ReadSessionRecords(disc.Source(), 0);
  ASSERT_TRUE(earlier.problems.empty());
  bool listed = false;
  for (const image::SessionEntry& e : earlier.entries) listed |= e.hidden && e.name == "\\SHA256SUMS";
  ASSERT_TRUE(listed) << "the earlier session holds its list";

  for (bool storeAgain : {false, true}) {
    SCOPED_TRACE(storeAgain);
    b.ClearCompilation(100, 100);
    b.StoreChecksums = storeAgain;
    b.AddFile(b.RootDir, Rec("новый.txt", 5000), "C:\\new");
    const TCarriedCount carried = b.CarryEarlierEntries(earlier);
    EXPECT_EQ(carried.Files, 1);  // старый.txt, not the list
    TSessionPlacement placement;
    placement.Start = disc.secondStart;
    ASSERT_TRUE(b.BuildLayout(placement));
    EXPECT_EQ(b.ChecksumListEntry() != nullptr, storeAgain);
    if (storeAgain) {
      EXPECT_FALSE(b.ChecksumListEntry()->Carried);
      const image::ChecksumPlan plan = image::ChecksumPlanOf(b);
      ASSERT_EQ(plan.files.size(), 1u);
      EXPECT_EQ(plan.files[0].path, "новый.txt");
      EXPECT_GE(plan.files[0].at, disc.secondStart * 2048);
    }
    ASSERT_TRUE(b.PrepareImage());
    disc.second = Metadata(b);
    const image::SessionRecords r = image::ReadSessionRecords(disc.Source(), disc.secondStart);
    int lists = 0;
    for (const image::SessionEntry& e : r.entries) {
      if (e.name != "\\SHA256SUMS") continue;
      ++lists;
      EXPECT_GE(e.extent, disc.secondStart) << "the new session's own list";
    }
    EXPECT_EQ(lists, storeAgain ? 1 : 0);
  }
}
