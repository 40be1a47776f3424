// Every backup of a disc within reach of the script that made it: three
// evenings' backups in a row on each kind of disc, counted by
// SessionsCount, described by SessionInfo and given back by RestoreSession
// byte for byte with their names (Cyrillic ones included) and dates; and
// the restore's faults, each ending with its own line and nothing
// half-written under a file's name.
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>

#include "common/file_size_limit.h"
#include "end_to_end/service_fixture.h"
#include "recording/session_restore.h"
#include "recording/verification.h"

using namespace e2e;
using vrec::Medium;

namespace {

const char* const kClean = "Восстановление завершено - без ошибок.";
const char* const kWithErrors = "Восстановление завершено - с ошибками.";

class RestoreTest : public ServiceTest {
 protected:
  void Start(Medium m) { StartOver(m); }
  // One evening's backup: a folder of its own with a Cyrillic name, files
  // of several sizes (an empty one too) and a nested folder.
  SourceTree Evening(int n) {
    SourceTree t;
    t.root = work + "/evening" + std::to_string(n);
    mkdir(t.root.c_str(), 0755);
    const std::string top = "Бухгалтерия " + std::to_string(n);
    t.Add(top + "/база данных.dbf", 300000 + 777 * n, 10 * n + 1);
    t.Add(top + "/Отчёты/квартал " + std::to_string(n) + ".txt", 5000 + n, 10 * n + 2);
    t.Add(top + "/Отчёты/пусто.txt", 0, 10 * n + 3);
    t.Add(top + "/CONFIG.SYS", 2048 * n, 10 * n + 4);
    return t;
  }
  std::string Top(const SourceTree& t) {
    return t.root + "/" + t.files.begin()->first.substr(0, t.files.begin()->first.find('/'));
  }
  bool Burn(const SourceTree& t, const std::string& label) { return BurnClean(Sys(Top(t)), label); }
  // Differences between a source folder and what was restored (names,
  // bytes, folders), and a temporary file left anywhere.
  std::string Differences(const std::string& from, const std::string& restored) {
    return FolderDifferences(from, restored) + Shell("find '" + restored + "' -name '*.arkburn-part'");
  }
  std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
      const size_t to = text.find("\r\n", from);
      out.push_back(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
      if (to == std::string::npos) return out;
      from = to + 2;
    }
  }
  std::vector<std::string> LogFrom(const std::string& text) {
    std::vector<std::string> all = LogTexts(), out;
    for (const std::string& t : all) {
      if (t.rfind(text, 0) == 0) out.clear();
      if (!out.empty() || t.rfind(text, 0) == 0) out.push_back(t);
    }
    return out;
  }
  // The block where the last burn put the file of this name.
  int64_t FileBlock(const std::string& longName) {
    const TBurner& b = *module->burner;
    for (int32_t i = 0; i < FileCount; ++i)
      if (FileTable[size_t(i)]->LongName == longName) return b.FirstFileLocation + FileTable[size_t(i)]->IsoLocation;
    return -1;
  }
};

}  // namespace

// Three evenings in a row on each kind of disc: three sessions, each
// described and restored as it was burnt, and each checked by VerifyDisc
// by the same number.
TEST_F(RestoreTest, ThreeBackupsInARowOnEveryMedium) {
  for (Medium m : {Medium::CdR, Medium::DvdPlusR, Medium::DvdR, Medium::DvdPlusRw, Medium::DvdRwRestricted,
                   Medium::DvdPlusRDl, Medium::BdR, Medium::BdRe}) {
    SCOPED_TRACE(vrec::InfoOf(m).name);
    Start(m);
    std::vector<SourceTree> evenings;
    std::vector<int64_t> starts;
    for (int n = 1; n <= 3; ++n) {
      evenings.push_back(Evening(n));
      ASSERT_TRUE(Burn(evenings.back(), "ВЕЧЕР" + std::to_string(n))) << ::testing::PrintToString(LogTexts());
      starts.push_back(module->burner->SessionStart);
    }
    EXPECT_EQ(Int("SessionsCount"), 3);
    EXPECT_EQ(Int("КоличествоСессий"), 3);
    const std::time_t now = std::time(nullptr);
    char today[16];
    std::strftime(today, sizeof today, "%d.%m.%Y", std::localtime(&now));
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE(n);
      const std::vector<std::string> info = Lines(Call("SessionInfo", {n}).ToText());
      ASSERT_EQ(info.size(), 6u) << ::testing::PrintToString(info);
      EXPECT_TRUE(std::regex_match(info[0], std::regex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
          << info[0];
      EXPECT_EQ(info[0].substr(0, 10), today);
      EXPECT_EQ(info[1], "ВЕЧЕР" + std::to_string(n));
      EXPECT_TRUE(std::regex_match(info[2], std::regex("0\\.[0-9]{2} MB"))) << info[2];
      EXPECT_EQ(info[3], "4");  // the files, the empty one included
      EXPECT_EQ(info[4], "2");  // the evening's folder and Отчёты
      EXPECT_EQ(info[5], std::to_string(starts[size_t(n - 1)]));
    }
    EXPECT_EQ(Call("ИнформацияСессии", {0}).ToText(), Call("SessionInfo", {3}).ToText());

    for (int n : {1, 2, 0}) {
      SCOPED_TRACE(n);
      const SourceTree& t = evenings[size_t(n == 0 ? 2 : n - 1)];
      const std::string target = work + "/restored" + std::to_string(n) + vrec::InfoOf(m).name;
      ASSERT_EQ(RestoreInto(n, target), "");
      EXPECT_EQ(Differences(t.root, target), "");
      const std::vector<std::string> tail = LogFrom("Начато восстановление сессии");
      ASSERT_EQ(tail.size(), 3u) << ::testing::PrintToString(LogTexts());
      EXPECT_EQ(tail[0], "Начато восстановление сессии " + std::to_string(n == 0 ? 3 : n) + " в папку \"" +
                             Sys(target) + "\".");
      EXPECT_EQ(tail[1], "Восстановлено файлов: 4 шт.");
      EXPECT_EQ(tail[2], kClean);
      // The file's date is the one it was burnt with.
      const std::string file = "/" + t.files.begin()->first;
      struct stat a {}, b {};
      ASSERT_EQ(stat((t.root + file).c_str(), &a), 0);
      ASSERT_EQ(stat((target + file).c_str(), &b), 0);
      EXPECT_LE(std::abs(double(a.st_mtime - b.st_mtime)), 1.0) << file;
    }
    // VerifyDisc counts the sessions the same way.
    for (int n = 1; n <= 3; ++n) {
      ASSERT_TRUE(Call("VerifyDisc", {n}).IsEmpty()) << n;
      ASSERT_TRUE(platform::PumpMessagesUntil([&] { Call("Position"); return !Int("IsVerifyNow"); }, 60000));
      EXPECT_EQ(LastLog(), "Проверка записанных данных завершена - без ошибок.") << n;
    }
    EXPECT_EQ(Call("VerifyDisc", {4}).ToText(), "На диске нет сессии с таким номером.");
  }
}

namespace {

enum class Fault { UnreadableFile, Abort, FullTarget, NotEmptyTarget, EmptyTray, NoSuchSession, NoVolume };

struct FaultCase {
  const char* name;
  Medium medium;
  Fault fault;
};

}  // namespace

// A restore meets each fault and ends with its line; what it restored is
// whole, what it did not is not there under its name.
TEST_F(RestoreTest, FaultsEndWithTheirLine) {
  const FaultCase cases[] = {
      {"unreadable file, DVD+RW", Medium::DvdPlusRw, Fault::UnreadableFile},
      {"unreadable file, CD-R", Medium::CdR, Fault::UnreadableFile},
      {"abort", Medium::DvdPlusRw, Fault::Abort},
      {"full target", Medium::DvdR, Fault::FullTarget},
      {"target not empty", Medium::DvdPlusRw, Fault::NotEmptyTarget},
      {"empty tray", Medium::CdR, Fault::EmptyTray},
      {"no such session", Medium::DvdPlusRw, Fault::NoSuchSession},
      {"no volume", Medium::CdR, Fault::NoVolume},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.medium);
    const SourceTree one = Evening(1), two = Evening(2);
    ASSERT_TRUE(Burn(one, "ВЕЧЕР1"));
    ASSERT_TRUE(Burn(two, "ВЕЧЕР2"));
    const int64_t start2 = module->burner->SessionStart;
    const std::string target = work + "/target-" + std::to_string(&c - cases);
    const std::string top = "/Бухгалтерия 1";
    const std::string big = top + "/база данных.dbf";
    switch (c.fault) {
      case Fault::UnreadableFile: {
        const int64_t block = FileBlock("база данных.dbf");
        ASSERT_GT(block, start2);
        Set("fault.read_error_lba", std::to_string(block + 3));
        ASSERT_EQ(RestoreInto(2, target), "");
        const std::vector<std::string> tail = LogFrom("Начато восстановление сессии");
        ASSERT_EQ(tail.size(), 5u) << ::testing::PrintToString(LogTexts());
        EXPECT_TRUE(std::regex_match(tail[1], std::regex("Файл \"\\\\Бухгалтерия 2\\\\база данных\\.dbf\" не "
                                                         "восстановлен: блок " + std::to_string(block + 3) +
                                                         " не читается: .+\\.")))
            << tail[1];
        EXPECT_NE(tail[1].find("UNRECOVERED READ ERROR"), std::string::npos) << "the sense is named: " << tail[1];
        EXPECT_EQ(tail[2], "Не восстановлено файлов: 1 шт.");
        EXPECT_EQ(tail[3], "Восстановлено файлов: 3 шт.");
        EXPECT_EQ(tail[4], kWithErrors);
        const std::string big2 = "/Бухгалтерия 2/база данных.dbf";
        struct stat s {};
        EXPECT_NE(stat((target + big2).c_str(), &s), 0) << "the unreadable file is not there";
        // Everything else is whole.
        unlink((two.root + big2).c_str());
        EXPECT_EQ(Differences(two.root, target), "");
        break;
      }
      case Fault::Abort: {
        SourceTree large;
        large.root = work + "/large";
        mkdir(large.root.c_str(), 0755);
        large.Add("BIG/большой.bin", 8 << 20, 77);
        large.Add("BIG/первый.txt", 1000, 78);
        ASSERT_TRUE(Burn(large, "БОЛЬШОЙ"));
        Set("knob.read_pace", "4000");
        ASSERT_TRUE(Call("RestoreSession", {3, Sys(target)}).IsEmpty());
        ASSERT_TRUE(platform::PumpMessagesUntil([&] { return Call("Position").ToInteger() >= 5; }, 60000));
        EXPECT_EQ(Int("IsRestoreNow"), 1);
        EXPECT_EQ(Int("IsBusy"), 1);
        // Nothing else uses the drive meanwhile.
        EXPECT_EQ(Call("VerifyDisc", {1}).ToText(), "Операция отклонена: идет запись, стирание или проверка диска.");
        Call("AbortOperation", {0});
        ASSERT_TRUE(platform::PumpMessagesUntil([&] { Call("Position"); return !Int("IsRestoreNow"); }, 60000));
        Set("knob.read_pace", "0");
        const std::vector<std::string> tail = LogFrom("Начато восстановление сессии");
        ASSERT_EQ(tail.size(), 7u) << ::testing::PrintToString(LogTexts());
        EXPECT_EQ(tail[1], "Операция отклонена: идет запись, стирание или проверка диска.");
        EXPECT_EQ(tail[2], "Восстановление прервано пользователем.");
        EXPECT_EQ(tail[3], "Недописанный файл \"\\BIG\\большой.bin\" удален.");
        EXPECT_EQ(tail[4], "Не восстановлено файлов: 2 шт.");
        EXPECT_EQ(tail[5], "Восстановлено файлов: 0 шт.");
        EXPECT_EQ(tail.back(), kWithErrors);
        struct stat s {};
        EXPECT_NE(stat((target + "/BIG/большой.bin").c_str(), &s), 0);
        EXPECT_EQ(Shell("find '" + target + "' -type f"), "") << "nothing half-written stays";
        break;
      }
      case Fault::FullTarget: {
        FileSizeLimit limit(200000);
        ASSERT_TRUE(limit.Set());
        ASSERT_EQ(RestoreInto(1, target), "");
        const std::vector<std::string> tail = LogFrom("Начато восстановление сессии");
        ASSERT_GE(tail.size(), 4u) << ::testing::PrintToString(LogTexts());
        EXPECT_EQ(tail[1], "Восстановление остановлено: папка не принимает запись: " + std::string(strerror(EFBIG)) + ".");
        EXPECT_EQ(tail[2], "Недописанный файл \"\\Бухгалтерия 1\\база данных.dbf\" удален.");
        EXPECT_EQ(tail.back(), kWithErrors);
        struct stat s {};
        EXPECT_NE(stat((target + big).c_str(), &s), 0);
        EXPECT_EQ(Shell("find '" + target + "' -name '*.arkburn-part'"), "");
        break;
      }
      case Fault::NotEmptyTarget: {
        mkdir(target.c_str(), 0755);
        WriteFileBytes(target + "/мой.txt", {1, 2, 3});
        const std::string said = RestoreInto(1, target);
        EXPECT_EQ(said, "Папка \"" + Sys(target) +
                            "\" не пуста: восстановление идет только в новую или пустую папку.");
        EXPECT_EQ(LastLog(), said);
        EXPECT_EQ(ReadFileBytes(target + "/мой.txt"), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(Shell("ls -A '" + target + "'"), "мой.txt\n");
        // A file where the folder would be is refused the same way.
        WriteFileBytes(target + "2", {4});
        EXPECT_NE(RestoreInto(1, target + "2"), "");
        break;
      }
      case Fault::EmptyTray: {
        InsertDisc(Medium::None);
        EXPECT_EQ(RestoreInto(1, target), "Лоток дисковода пуст. Установите диск.");
        EXPECT_EQ(Call("SessionInfo", {1}).ToText(), "Лоток дисковода пуст. Установите диск.");
        EXPECT_EQ(Call("SessionInfo", {1}).ToText(), Call("VerifyDisc", {1}).ToText());
        EXPECT_FALSE(platform::DirectoryExists(Sys(target)));
        break;
      }
      case Fault::NoSuchSession: {
        for (int n : {3, 7, -1}) {
          EXPECT_EQ(RestoreInto(n, target), "На диске нет сессии с таким номером.") << n;
          EXPECT_EQ(Call("SessionInfo", {n}).ToText(), "На диске нет сессии с таким номером.") << n;
        }
        EXPECT_FALSE(platform::DirectoryExists(Sys(target)));
        break;
      }
      case Fault::NoVolume: {
        // The second session's descriptors do not read.
        Set("fault.read_error_lba", std::to_string(start2 + 16));
        const std::string info = Call("SessionInfo", {2}).ToText();
        EXPECT_TRUE(std::regex_match(info, std::regex("Сессия 2 не читается: .+\\."))) << info;
        ASSERT_EQ(RestoreInto(2, target), "");
        const std::vector<std::string> tail = LogFrom("Начато восстановление сессии");
        ASSERT_EQ(tail.size(), 4u) << ::testing::PrintToString(LogTexts());
        EXPECT_EQ(tail[1], info);
        EXPECT_EQ(tail[2], "Восстановлено файлов: 0 шт.");
        EXPECT_EQ(tail[3], kWithErrors);
        break;
      }
    }
    Set("fault.read_error_lba", "none");
  }
}

// Discs of other programs: one volume made by genisoimage, and a chain
// the way growisofs grows a DVD+RW (each new volume holds the earlier
// files, its descriptors are copied to block 16): the newest volume is
// there to describe and restore.
TEST_F(RestoreTest, DiscsOfOtherPrograms) {
  const SourceTree one = Evening(1);
  const std::string image = work + "/other.iso";
  int status = 0;
  Shell("genisoimage -quiet -input-charset utf-8 -J -V OTHER -o '" + image + "' '" + Top(one) + "'", &status);
  ASSERT_EQ(status, 0);
  for (Medium m : {Medium::CdR, Medium::DvdPlusRw}) {
    SCOPED_TRACE(vrec::InfoOf(m).name);
    Start(m);
    const size_t mark = Finishes();
    Call("BurnISO", {Sys(image), "OTHER", device, "Max"});
    ASSERT_TRUE(WaitFinished(mark));
    EXPECT_EQ(Int("SessionsCount"), 1);
    const std::vector<std::string> info = Lines(Call("SessionInfo", {1}).ToText());
    ASSERT_EQ(info.size(), 6u);
    EXPECT_EQ(info[1], "OTHER");
    EXPECT_EQ(info[3], "4");
    EXPECT_EQ(info[5], "0");
    const std::string target = work + "/other-" + vrec::InfoOf(m).name;
    ASSERT_EQ(RestoreInto(1, target), "");
    EXPECT_EQ(LastLog(), kClean);
    EXPECT_EQ(Differences(Top(one), target), "");
  }

  // A growisofs-style chain on a DVD+RW, laid down in the recorder's disc
  // file: the second volume starts at the first one's end and lists both
  // evenings' files; its descriptors are also at block 16.
  Start(Medium::DvdPlusRw);
  const size_t mark = Finishes();
  Call("BurnISO", {Sys(image), "OTHER", device, "Max"});
  ASSERT_TRUE(WaitFinished(mark));
  const SourceTree two = Evening(2);
  const std::string disc = DiscImage();
  const int64_t next = ((int64_t(ReadFileBytes(image).size()) / 2048 + 15) / 16) * 16;
  const std::string second = work + "/second.iso";
  Shell("genisoimage -quiet -input-charset utf-8 -J -V CHAIN -C 0," + std::to_string(next) + " -M '" + disc + "' -o '" + second + "' '" +
            Top(two) + "'",
        &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(Shell("dd if='" + second + "' of='" + disc + "' bs=2048 seek=" + std::to_string(next) +
                  " conv=notrunc status=none"),
            "");
  ASSERT_EQ(Shell("dd if='" + second + "' of='" + disc + "' bs=2048 skip=16 seek=16 count=3 conv=notrunc status=none"),
            "");
  // The copy at block 16 says where the whole volume ends.
  const uint32_t end = uint32_t(next + int64_t(ReadFileBytes(second).size()) / 2048);
  {
    std::fstream f(disc, std::ios::in | std::ios::out | std::ios::binary);
    for (int block : {16, 17}) {
      uint8_t both[8];
      for (int i = 0; i < 4; ++i) both[i] = both[7 - i] = uint8_t(end >> (8 * i));
      f.seekp(block * 2048 + 80);
      f.write(reinterpret_cast<const char*>(both), 8);
    }
  }
  EXPECT_GE(Int("SessionsCount"), 1);
  const std::vector<std::string> info = Lines(Call("SessionInfo", {0}).ToText());
  ASSERT_EQ(info.size(), 6u) << ::testing::PrintToString(info);
  EXPECT_EQ(info[1], "CHAIN");
  const std::string target = work + "/chain";
  ASSERT_EQ(RestoreInto(0, target), "");
  EXPECT_EQ(LastLog(), kClean) << ::testing::PrintToString(LogFrom("Начато восстановление"));
  // The newest volume holds both evenings' files (the earlier ones under
  // the names genisoimage carried over): what xorriso extracts from it.
  const std::string expected = work + "/expected";
  Shell("xorriso -osirrox on -indev '" + disc + "' -extract / '" + expected + "'", &status);
  ASSERT_EQ(status, 0);
  Shell("chmod -R u+w '" + expected + "'");
  struct stat s {};
  ASSERT_EQ(stat((expected + "/CONFIG.SYS").c_str(), &s), 0) << "the second evening's file is in the newest volume";
  EXPECT_EQ(Differences(expected, target), "");
}
