// KeepEarlierFiles: every evening's backup in view in the newest session.
// Three backups in a row on each kind of disc, each evening with a folder
// of its own and a shared folder whose file changes: the last session,
// read by isoinfo, xorriso, 7z and pycdlib, holds all three evenings'
// files byte for byte with the newest bytes of the changed one; no byte of
// an earlier file is written again; the earlier sessions still restore to
// their own trees. And the faults: a read of the earlier tree that fails
// stops the burn before anything is recorded, a volume that does not parse
// is left out with its line.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "end_to_end/service_fixture.h"
#include "recording/session_restore.h"

using namespace e2e;
using vrec::Medium;

namespace {

class KeepEarlierTest : public ServiceTest {
 protected:
  void Start(Medium m) { StartOver(m); }
  // One evening: a folder of its own, and the shared "Общее" whose
  // остатки.txt changes every evening; the first evening alone has
  // Общее/первый.txt.
  SourceTree Evening(int n) {
    SourceTree t;
    t.root = work + "/evening" + std::to_string(n);
    mkdir(t.root.c_str(), 0755);
    const std::string own = "Бухгалтерия " + std::to_string(n);
    t.Add(own + "/база данных.dbf", 300000 + 777 * n, 10 * n + 1);
    t.Add(own + "/Отчёты/квартал " + std::to_string(n) + ".txt", 5000 + n, 10 * n + 2);
    t.Add(own + "/Отчёты/пусто.txt", 0, 10 * n + 3);
    t.Add("Общее/остатки.txt", 4000 + 100 * n, 10 * n + 4);
    if (n == 1) t.Add("Общее/первый.txt", 2500, 10 * n + 5);
    return t;
  }
  std::string List(const SourceTree& t) {
    return Sys(t.root + "/Бухгалтерия " + t.root.substr(t.root.size() - 1)) + "\r\n" + Sys(t.root + "/Общее");
  }
  bool Burn(const SourceTree& t, const std::string& label) { return BurnClean(List(t), label); }
  // The disc with the descriptors of the session at `start` copied to
  // block 16, where a reader of one session looks: the way an overwritable
  // disc holds its newest volume. The extents are the disc's own.
  std::string NewestSessionView(int64_t start) {
    const std::string view = work + "/view.iso";
    Shell("cp --sparse=always '" + DiscImage() + "' '" + view + "'");
    Shell("dd if='" + DiscImage() + "' of='" + view + "' bs=2048 skip=" + std::to_string(start + 16) +
          " seek=16 count=3 conv=notrunc status=none");
    return view;
  }
  // What each reader extracts of the image, against the expected folder.
  std::string ByReaders(const std::string& image, const std::string& expected,
                        const std::map<std::string, std::vector<uint8_t>>& files, int64_t start) {
    std::string problems;
    const std::string isoinfo = CompareSession(image, uint32_t(start), files);
    if (!isoinfo.empty()) problems += "isoinfo: " + isoinfo + "\n";
    const std::string xorriso = CompareSessionXorriso(image, uint32_t(start), files);
    if (!xorriso.empty()) problems += "xorriso: " + xorriso + "\n";
    const std::string view = NewestSessionView(start);
    const std::string by7z = work + "/by7z";
    int status = 0;
    const std::string text = Shell("7z x -y -o'" + by7z + "' '" + view + "'", &status);
    if (status != 0) problems += "7z failed: " + text;
    const std::string d7 = FolderDifferences(expected, by7z);
    if (!d7.empty()) problems += "7z: " + d7 + "\n";
    const std::string byPycdlib = work + "/bypycdlib";
    const std::string script = work + "/extract.py";
    {
      std::ofstream f(script);
      f << "import os, sys, pycdlib\n"
           "iso = pycdlib.PyCdlib()\n"
           "iso.open(sys.argv[1])\n"
           "os.makedirs(sys.argv[2], exist_ok=True)\n"
           "for root, dirs, files in iso.walk(joliet_path='/'):\n"
           "    base = os.path.join(sys.argv[2], root.strip('/'))\n"
           "    os.makedirs(base, exist_ok=True)\n"
           "    for f in files:\n"
           "        iso.get_file_from_iso(os.path.join(base, f.split(';')[0]),\n"
           "                              joliet_path=root.rstrip('/') + '/' + f)\n";
    }
    const std::string py = Shell("/usr/bin/python3 '" + script + "' '" + view + "' '" + byPycdlib + "'", &status);
    if (status != 0) problems += "pycdlib failed: " + py;
    const std::string dp = FolderDifferences(expected, byPycdlib);
    if (!dp.empty()) problems += "pycdlib: " + dp + "\n";
    RemoveTree(by7z);
    RemoveTree(byPycdlib);
    unlink(view.c_str());
    return problems;
  }
  // The blocks the recorder was sent WRITE(10) for since the log was cleared.
  std::vector<std::pair<int64_t, int64_t>> WrittenRanges() {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const vrec::LogEntry& e : Commands(0x2A))
      if (e.Good()) ranges.push_back({int64_t(e.firstLba), int64_t(e.firstLba) + e.blocks});
    return ranges;
  }
  // Where the last burn's session holds the named file (its records' extent).
  int64_t ExtentOf(const std::string& longName) {
    for (int32_t i = 0; i < FileCount; ++i) {
      const TFileEntry* e = FileTable[size_t(i)];
      if (e->LongName != longName) continue;
      return e->Carried ? int64_t(e->CarriedPieces.at(0).Extent)
                        : module->burner->FirstFileLocation + int64_t(e->IsoLocation);
    }
    return -1;
  }
};

}  // namespace

// Three backups in a row with KeepEarlierFiles 1 on each kind of disc.
TEST_F(KeepEarlierTest, ThreeBackupsKeepEveryEveningInTheLastSession) {
  for (Medium m : {Medium::CdR, Medium::DvdPlusR, Medium::DvdR, Medium::DvdPlusRw, Medium::DvdRwRestricted}) {
    SCOPED_TRACE(vrec::InfoOf(m).name);
    Start(m);
    EXPECT_EQ(Int("KeepEarlierFiles"), 0);
    script::Set(module->methodTable, "СохранятьПрежниеФайлы", Variant(1));
    EXPECT_EQ(Int("KeepEarlierFiles"), 1);
    std::vector<SourceTree> evenings;
    std::vector<int64_t> starts;
    std::vector<std::string> upTo;  // what each session lists: the evenings up to its own
    const std::string expected = work + "/expected-" + vrec::InfoOf(m).name;
    mkdir(expected.c_str(), 0755);
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE(n);
      evenings.push_back(Evening(n));
      rec->ClearLog();
      ASSERT_TRUE(Burn(evenings.back(), "ВЕЧЕР" + std::to_string(n))) << ::testing::PrintToString(LogTexts());
      starts.push_back(module->burner->SessionStart);
      Shell("cp -a '" + evenings.back().root + "/.' '" + expected + "'");
      upTo.push_back(work + "/up-to-" + std::to_string(n) + vrec::InfoOf(m).name);
      Shell("cp -a '" + expected + "' '" + upTo.back() + "'");
      if (n == 1) continue;  // a blank disc: nothing to carry
      // The second evening carries the first one's 5 files and 3 folders
      // (Общее is the new compilation's, its остатки.txt the new one); the
      // third carries what the second listed.
      const std::string carried = n == 2 ? "файлов 4 шт., папок 2 шт." : "файлов 7 шт., папок 4 шт.";
      EXPECT_TRUE(LogHas("В новую сессию включены прежние файлы диска (сессия " + std::to_string(n - 1) +
                         "): " + carried))
          << ::testing::PrintToString(LogTexts());
      EXPECT_TRUE(LogHas("Прежних файлов и папок заменено новыми: 1 шт."));
      // The written count is this evening's files and folders alone.
      EXPECT_TRUE(LogHas("Записано файлов: 7 шт."))
          << ::testing::PrintToString(LogTexts());
      // No byte of a carried file was sent again: every WRITE(10) lies in
      // this session, and the carried files lie before it.
      for (const auto& [from, to] : WrittenRanges()) {
        const bool header = IsOverwritableDisc(module->burner->GetDiscType()) && to <= 32;
        EXPECT_TRUE(header || from >= starts.back()) << from << ".." << to;
      }
      const int64_t earlier = ExtentOf("первый.txt");
      EXPECT_GT(earlier, 0);
      EXPECT_LT(earlier, starts[1]) << "the first evening's file is where the first session put it";
    }
    std::map<std::string, std::vector<uint8_t>> all;
    for (const SourceTree& t : evenings)
      for (const auto& [path, bytes] : t.files) all[path] = bytes;
    ASSERT_EQ(all.at("Общее/остатки.txt"), evenings[2].files.at("Общее/остатки.txt"));
    EXPECT_EQ(ByReaders(DiscImage(), expected, all, starts.back()), "");
    EXPECT_EQ(Int("SessionsCount"), 3);
    // Each session restores to what it listed: its evening and the ones before.
    for (int n : {1, 2, 3}) {
      SCOPED_TRACE(n);
      const std::string target = work + "/restored" + std::to_string(n) + vrec::InfoOf(m).name;
      ASSERT_EQ(RestoreInto(n, target), "");
      EXPECT_EQ(LastLog(), "Восстановление завершено - без ошибок.");
      EXPECT_EQ(FolderDifferences(n == 3 ? expected : upTo[size_t(n - 1)], target), "");
    }
    // The check of the last session reads the carried files where they are.
    ASSERT_TRUE(Call("VerifyDisc", {0}).IsEmpty());
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { Call("Position"); return !Int("IsVerifyNow"); }, 60000));
    EXPECT_EQ(LastLog(), "Проверка записанных данных завершена - без ошибок.");
  }
}

namespace {

enum class EarlierFault { TreeUnread, VolumeUnparsable, BlockBesideTheTreeUnread };

struct EarlierFaultCase {
  const char* name;
  Medium medium;
  EarlierFault fault;
};

}  // namespace

// A read of the earlier tree that fails stops the burn before anything is
// recorded (no write, no format, no close), with the block and the drive's
// answer; a volume that does not parse is left out with its line, and the
// burn goes on with its own files.
TEST_F(KeepEarlierTest, EarlierTreeUnreadOrUnparsable) {
  const EarlierFaultCase cases[] = {
      {"unread, CD-R", Medium::CdR, EarlierFault::TreeUnread},
      {"unread, DVD+RW", Medium::DvdPlusRw, EarlierFault::TreeUnread},
      {"unread, DVD-RW restricted", Medium::DvdRwRestricted, EarlierFault::TreeUnread},
      {"unparsable, DVD-R", Medium::DvdR, EarlierFault::VolumeUnparsable},
      {"unparsable, DVD+RW", Medium::DvdPlusRw, EarlierFault::VolumeUnparsable},
      // A block that holds none of the trees, read along with them, does
      // not stop the burn: only the blocks the trees need count.
      {"unread padding beside the trees, DVD-R", Medium::DvdR, EarlierFault::BlockBesideTheTreeUnread},
      {"unread padding beside the trees, CD-R", Medium::CdR, EarlierFault::BlockBesideTheTreeUnread},
  };
  for (const EarlierFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.medium);
    script::Set(module->methodTable, "KeepEarlierFiles", Variant(1));
    const SourceTree one = Evening(1), two = Evening(2);
    ASSERT_TRUE(Burn(one, "ВЕЧЕР1"));
    const int64_t jolietRoot = module->burner->JolietDirArea, isoRoot = module->burner->IsoDirArea;
    rec->ClearLog();
    size_t mark = Finishes();
    if (c.fault == EarlierFault::TreeUnread) {
      // The next evening's 1C session: a new component, which has laid
      // nothing out yet.
      module.reset();
      aspi::ShutdownTransport();
      MakeModule();
      script::Set(module->methodTable, "KeepEarlierFiles", Variant(1));
      mark = Finishes();
      rec->ClearLog();
      Set("fault.read_error_lba", std::to_string(jolietRoot));
      EXPECT_TRUE(Call("BurnDisc", {List(two), "ВЕЧЕР2", device, "Max"}).IsEmpty());
      ASSERT_TRUE(WaitFinished(mark));
      Set("fault.read_error_lba", "none");
      const std::vector<std::string> log = LogTexts();
      EXPECT_EQ(LogCount("Происходит запись."), 0u) << "the second burn never started";
      auto at = std::find(log.begin(), log.end(), "Прежние файлы диска не прочитаны: запись не начата.");
      ASSERT_NE(at, log.end()) << ::testing::PrintToString(log);
      ASSERT_GE(log.end() - at, 4);
      EXPECT_TRUE(std::regex_match(at[1], std::regex("Ошибка записи: READ\\(10\\) OF BLOCK " + std::to_string(jolietRoot) +
                                                     " FAILED: .*UNRECOVERED READ ERROR.*NOTHING WAS WRITTEN.*")))
          << at[1];
      // Not the folders and the empty file of the list: nothing arrived.
      EXPECT_EQ(std::count(at, log.end(), "Записано файлов: 0 шт."), 1);
      EXPECT_EQ(std::count_if(at, log.end(), [](const std::string& l) { return l.rfind("Записано файлов", 0) == 0; }), 1);
      EXPECT_EQ(log.back(), "Запись завершена - с ошибками.");
      EXPECT_EQ(Int("LastResult"), 3);
      for (uint8_t opcode : {uint8_t(0x2A), uint8_t(0x04), uint8_t(0x5B), uint8_t(0x35)})
        EXPECT_TRUE(Commands(opcode).empty()) << "command " << int(opcode) << " reached the drive";
      EXPECT_EQ(Int("SessionsCount"), 1);
      // The first evening is whole where it was.
      EXPECT_EQ(CompareSession(DiscImage(), 0, one.files), "");
    } else if (c.fault == EarlierFault::BlockBesideTheTreeUnread) {
      // In the chunk of blocks that the trees lie in, after them.
      const int64_t structuresEnd = module->burner->JolietDirArea + module->burner->JolietDirBytes / 2048;
      const int64_t padding = 31;
      ASSERT_LE(structuresEnd, padding);  // the first block after them
      ASSERT_LT(padding, module->burner->FirstFileLocation);
      Set("fault.read_error_lba", std::to_string(padding));
      EXPECT_TRUE(Call("BurnDisc", {List(two), "ВЕЧЕР2", device, "Max"}).IsEmpty());
      ASSERT_TRUE(WaitFinished(mark));
      Set("fault.read_error_lba", "none");
      EXPECT_TRUE(LogHas("В новую сессию включены прежние файлы диска (сессия 1): файлов 4 шт., папок 2 шт."))
          << ::testing::PrintToString(LogTexts());
      EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.") << ::testing::PrintToString(LogTexts());
      std::map<std::string, std::vector<uint8_t>> both = one.files;
      for (const auto& [path, bytes] : two.files) both[path] = bytes;
      const int64_t start = module->burner->SessionStart;
      EXPECT_EQ(CompareSession(DiscImage(), uint32_t(start), both), "");
    } else {
      // A record of the first session's ISO 9660 root that no reader can take.
      {
        std::fstream f(DiscImage(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(isoRoot * 2048 + 68);
        const char bad[2] = {20, 0};
        f.write(bad, 2);
      }
      EXPECT_TRUE(Call("BurnDisc", {List(two), "ВЕЧЕР2", device, "Max"}).IsEmpty());
      ASSERT_TRUE(WaitFinished(mark));
      EXPECT_TRUE(LogHas("Прежние файлы диска не включены в новую сессию: том сессии 1 не разбирается (блок " +
                         std::to_string(isoRoot) + "); записываются только новые файлы."))
          << ::testing::PrintToString(LogTexts());
      EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
      EXPECT_TRUE(LogHas("Записано файлов: 7 шт."));
      const int64_t start = module->burner->SessionStart;
      EXPECT_EQ(CompareSession(DiscImage(), uint32_t(start), two.files), "");
      // Nothing of the first evening is listed in the new session.
      const std::string listing = Shell("isoinfo -i '" + DiscImage() + "' -T " + std::to_string(start) +
                                        " -j cp1251 -J -f | iconv -f cp1251 -t utf-8");
      EXPECT_NE(listing.find("Бухгалтерия 2"), std::string::npos) << listing;
      EXPECT_EQ(listing.find("Бухгалтерия 1"), std::string::npos) << listing;
      EXPECT_EQ(listing.find("первый"), std::string::npos) << listing;
    }
  }
}

// EstimateSize and the space check count the larger directories: the
// estimate with KeepEarlierFiles is the burn's own block count, and more
// than without it.
TEST_F(KeepEarlierTest, EstimateCountsTheCarriedFolders) {
  Start(Medium::CdR);
  SourceTree many;
  many.root = work + "/many";
  mkdir(many.root.c_str(), 0755);
  for (int i = 0; i < 150; ++i) many.Add("Архив/папка " + std::to_string(i) + "/файл.txt", 100, uint32_t(i));
  const size_t mark = Finishes();
  ASSERT_TRUE(Call("BurnDisc", {Sys(many.root + "/Архив"), "МНОГО", device, "Max"}).IsEmpty());
  ASSERT_TRUE(WaitFinished(mark));
  ASSERT_EQ(LastLog(), "Запись завершена - без ошибок.");
  const SourceTree two = Evening(2);
  auto estimatedBlocks = [&]() -> int64_t {
    const double mb = Call("EstimateSize", {List(two)}).ToDouble();
    EXPECT_GT(mb, 0.0);
    std::smatch m;
    const std::string line = LastLog();
    if (!std::regex_match(line, m, std::regex(".*\\(блоков: ([0-9]+)\\)\\."))) return -1;
    return std::stoll(m[1]);
  };
  const int64_t without = estimatedBlocks();
  script::Set(module->methodTable, "KeepEarlierFiles", Variant(1));
  const int64_t with = estimatedBlocks();
  EXPECT_TRUE(LogHas("В новую сессию включены прежние файлы диска (сессия 1): файлов 150 шт., папок 151 шт."));
  // 151 more folders: one block each in both trees (the session without
  // them is below the shortest one, and padded to it).
  EXPECT_GT(with, without);
  EXPECT_GE(with, 2 * 151 + 20);
  const size_t second = Finishes();
  ASSERT_TRUE(Burn(two, "ВЕЧЕР2"));
  ASSERT_GT(Finishes(), second);
  EXPECT_EQ(module->burner->ImageBlocksToWrite(), with);
  EXPECT_EQ(CompareSession(DiscImage(), uint32_t(module->burner->SessionStart), many.files), "");
}
