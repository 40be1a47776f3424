// The check of written data as a script asks for it: VerifyAfterWrite on a
// burn of every medium, the recorder's faults it must catch and name, an
// abort of the check, and VerifyDisc of sessions burnt earlier (by this
// component and from an image another program made), with the faults of a
// disc's structure.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>

#include "device/read_command.h"
#include "end_to_end/service_fixture.h"
#include "recording/disc_check.h"
#include "recording/session_start.h"
#include "recording/verification.h"

using namespace e2e;
using vrec::Medium;

namespace {

class VerifyTest : public ServiceTest {
 protected:
  void Start(Medium m) {
    StartOver(m, {"fault.corrupt_lba", "fault.lost_write_lba", "fault.read_error_lba"});
    // Every result also reaches the test.
    auto inner = recording::Verification().OnNotice;
    recording::Verification().OnNotice = [this, inner](const recording::VerifyNotice& n) {
      if (n.finished) results.push_back(*n.result);
      inner(n);
    };
  }
  void Sources(const std::string& name = "src", uint32_t seed = 1) {
    tree = SourceTree();
    tree.root = work + "/" + name;
    mkdir(tree.root.c_str(), 0755);
    tree.Add("DATA/a.bin", 150000 + seed, seed);
    tree.Add("DATA/sub/one.txt", 1, seed + 1);
    tree.Add("DATA/c.bin", 700000, seed + 2);
    tree.Add("REPORT.TXT", 4000, seed + 3);
  }
  std::string List() { return Sys(tree.root + "/DATA") + "," + Sys(tree.root + "/REPORT.TXT"); }
  // Burns the list with the check on; true when the operation ended.
  bool Burn() {
    script::Set(module->methodTable, "VerifyAfterWrite", Variant(1));
    const size_t mark = Finishes();
    rec->ClearLog();
    EXPECT_TRUE(Call("BurnDisc", {List(), "BACKUP", device, "Max"}).IsEmpty());
    return WaitFinished(mark);
  }
  bool BurnImage(const std::string& image) {
    const size_t mark = Finishes();
    rec->ClearLog();
    Call("BurnISO", {Sys(image), "BACKUP", device, "Max"});
    return WaitFinished(mark);
  }
  bool CheckDisc(int session) {
    const size_t before = results.size();
    const Variant r = Call("VerifyDisc", {session});
    if (!r.IsEmpty()) return false;
    return platform::PumpMessagesUntil(
        [&] {
          Call("Position");
          return results.size() > before && !Int("IsVerifyNow");
        },
        60000);
  }
  // Where the layout of this list puts a file: the block of its first data.
  int64_t FileBlock(const std::string& longName) {
    TBurner& b = *module->burner;
    b.ClearCompilation(65535, 8191);
    for (const std::string& item : {Sys(tree.root + "/DATA"), Sys(tree.root + "/REPORT.TXT")}) {
      if (platform::DirectoryExists(item)) {
        b.LastFolderOnly = true;
        b.InsertDir("\\", item, "*.*", 63, true, true, false);
      }
      b.InsertFile("\\", item, false);
    }
    recording::MeasureDiscSession(b);
    for (int32_t i = 0; i < FileCount; ++i)
      if (FileTable[size_t(i)]->LongName == longName) return b.FirstFileLocation + FileTable[size_t(i)]->IsoLocation;
    return -1;
  }
  // Blocks read back with READ(10) that completed, from `from` on.
  int64_t BlocksRead(int64_t from = 0) {
    int64_t n = 0;
    for (const vrec::LogEntry& e : Commands(0x28))
      if (e.Good() && vrec::Be32(&e.cdb[2]) >= from) n += vrec::Be16(&e.cdb[7]);
    return n;
  }
  bool ReadAt(uint32_t lba) {
    for (const vrec::LogEntry& e : Commands(0x28))
      if (vrec::Be32(&e.cdb[2]) == lba) return true;
    return false;
  }
  // The log from its first line that starts with `text` on.
  std::vector<std::string> LogFrom(const std::string& text) {
    std::vector<std::string> all = LogTexts(), out;
    for (const std::string& t : all)
      if (!out.empty() || t.rfind(text, 0) == 0) out.push_back(t);
    return out;
  }
  std::string MakeIsoWithGenisoimage() {
    const std::string image = work + "/other.iso";
    int status = 0;
    const std::string out =
        Shell("genisoimage -quiet -J -V OTHER -o '" + image + "' '" + tree.root + "'", &status);
    EXPECT_EQ(status, 0) << out;
    return image;
  }

  SourceTree tree;
  std::vector<recording::VerifyResult> results;
};

const std::regex kStartLine("Начата проверка записанных данных: блоки [0-9]+ - [0-9]+\\.");

}  // namespace

// A clean burn on every medium is read back block by block from the
// session start to its volume end, and says so before the session's own
// result line; on overwritable media a later session's header at block 0
// is read back too.
TEST_F(VerifyTest, CleanBurnsVerifyOnEveryMedium) {
  const Medium media[] = {Medium::CdR,      Medium::CdRw,           Medium::DvdR,
                          Medium::DvdPlusR, Medium::DvdPlusRw,      Medium::DvdRam,
                          Medium::DvdRwRestricted, Medium::DvdRwSequential};
  for (Medium m : media) {
    SCOPED_TRACE(vrec::InfoOf(m).name);
    module.reset();
    results.clear();
    Start(m);
    Sources("src" + std::string(vrec::InfoOf(m).name), 3);
    ASSERT_TRUE(Burn());
    const std::vector<std::string> tail = LogFrom("Начата проверка");
    ASSERT_EQ(tail.size(), 4u) << ::testing::PrintToString(LogTexts());
    EXPECT_TRUE(std::regex_match(tail[0], kStartLine)) << tail[0];
    EXPECT_EQ(tail[1], "Проверка записанных данных завершена - без ошибок.");
    EXPECT_EQ(tail[2], "Записано файлов: 6 шт.");
    EXPECT_EQ(tail[3], "Запись завершена - без ошибок.");
    ASSERT_EQ(results.size(), 1u);
    const int64_t start = module->burner->SessionStart;
    EXPECT_EQ(results[0].firstBlock, start);
    EXPECT_EQ(results[0].lastBlock, module->burner->VolumeEnd - 1);
    EXPECT_GE(BlocksRead(start), module->burner->VolumeEnd - start);
    EXPECT_EQ(Int("IsVerifyNow"), 0);
    EXPECT_EQ(CompareSession(DiscImage(), uint32_t(start), tree.files), "");

    const vrec::MediumInfo& info = vrec::InfoOf(m);
    if (!info.sequential && info.writable) {
      // The second session follows the first; its header goes to block 0.
      Sources("second" + std::string(info.name), 9);
      ASSERT_TRUE(Burn());
      EXPECT_GT(module->burner->SessionStart, 0);
      // The header goes to block 0 after the session's check, and is read
      // back after it is written.
      size_t headerWrite = 0, readAfter = 0, lastSessionRead = 0;
      const std::vector<vrec::LogEntry> log = Log();
      const uint32_t start2 = uint32_t(module->burner->SessionStart);
      for (size_t i = 0; i < log.size(); ++i) {
        const uint32_t lba = log[i].cdb.size() >= 6 ? vrec::Be32(&log[i].cdb[2]) : 0;
        if (log[i].Opcode() == 0x2A && lba == 0) headerWrite = i;
        if (log[i].Opcode() == 0x28 && lba >= start2) lastSessionRead = i;
        if (log[i].Opcode() == 0x28 && lba == 0 && headerWrite && i > headerWrite) readAfter = i;
      }
      EXPECT_TRUE(ReadAt(0));
      EXPECT_GT(headerWrite, lastSessionRead) << "the header went out before the session was checked";
      EXPECT_GT(readAfter, headerWrite) << "header at block 0 not read back";
      EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
      EXPECT_EQ(LogCount("Проверка записанных данных завершена - без ошибок."), 2u);
    }
  }
}

// Nothing changes for a script that leaves the property at 0: it reads 0,
// no block is read back and the log has no line of a check.
TEST_F(VerifyTest, PropertyOffReadsNothingBack) {
  Start(Medium::CdR);
  Sources();
  EXPECT_EQ(Int("VerifyAfterWrite"), 0);
  EXPECT_EQ(Int("IsVerifyNow"), 0);
  const size_t mark = Finishes();
  rec->ClearLog();
  Call("BurnDisc", {List(), "BACKUP", device, "Max"});
  ASSERT_TRUE(WaitFinished(mark));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_EQ(BlocksRead(), 0);
  EXPECT_TRUE(LogFrom("Начата проверка").empty());
  EXPECT_TRUE(results.empty());
  // The setting is the script's: it reads back, and 0 switches it off again.
  script::Set(module->methodTable, "ПроверкаПослеЗаписи", Variant(1));
  EXPECT_EQ(Int("VerifyAfterWrite"), 1);
  script::Set(module->methodTable, "VerifyAfterWrite", Variant(0));
  EXPECT_EQ(Int("VerifyAfterWrite"), 0);
}

// Every fault of the recorder is caught, with its block and the file it
// belongs to, and the operation ends with errors.
TEST_F(VerifyTest, RecorderFaultsAreCaughtAndNamed) {
  struct Case {
    const char* fault;
    const char* file;  // long name of the file whose third block is hit; empty: block 16
    const char* what;  // the end of the fault's line
  };
  const Case cases[] = {
      {"fault.corrupt_lba", "c.bin", "прочитан с диска не таким, каким был записан."},
      {"fault.lost_write_lba", "REPORT.TXT", "прочитан с диска не таким, каким был записан."},
      {"fault.read_error_lba", "c.bin", "не читается: "},
      {"fault.corrupt_lba", "", "прочитан с диска не таким, каким был записан."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.file);
    module.reset();
    results.clear();
    Start(Medium::CdR);
    Sources();
    const std::string file = *c.file ? c.file : "";
    const int64_t block = file.empty() ? 16 : FileBlock(file) + (file == "REPORT.TXT" ? 1 : 2);
    ASSERT_GT(block, 0);
    Set(c.fault, std::to_string(block));
    ASSERT_TRUE(Burn());
    const std::string path = file == "c.bin" ? "\\DATA\\c.bin" : "\\REPORT.TXT";
    const std::string owner = file.empty() ? "служебные данные образа" : "файл \"" + path + "\"";
    const std::vector<std::string> tail = LogFrom("Начата проверка");
    ASSERT_EQ(tail.size(), 8u) << ::testing::PrintToString(LogTexts());
    const std::string head = "Ошибка проверки: блок " + std::to_string(block) + " (" + owner + ") " + c.what;
    EXPECT_EQ(tail[1].substr(0, head.size()), head);
    if (std::string(c.fault) == "fault.read_error_lba") {
      EXPECT_NE(tail[1].find("MEDIUM ERROR"), std::string::npos) << tail[1];
    }
    EXPECT_EQ(tail[2], "Сбойных блоков: 1.");
    EXPECT_EQ(tail[3], "Проверка записанных данных завершена - с ошибками.");
    EXPECT_EQ(tail[4], "Ошибка записи: VERIFY ERROR [1 BAD BLOCK(S), FIRST " + std::to_string(block) + "]");
    // What to do comes once, after the burn's error, not after the check's verdict.
    EXPECT_EQ(tail[5], "Что делать: не доверяйте этому диску - запишите копию заново на новый диск.");
    EXPECT_EQ(tail[7], "Запись завершена - с ошибками.");
    // The fault is real: an independent reader sees the file differ.
    if (std::string(c.fault) != "fault.read_error_lba" && !file.empty()) {
      EXPECT_NE(CompareSession(DiscImage(), 0, tree.files), "");
    }
  }
}

// A drive that refuses the check's first long transfer (the adapter said
// it takes it) is read chunk by chunk from there on, and the clean session
// is still found clean.
TEST_F(VerifyTest, ADriveRefusingLongReadsIsReadChunkByChunk) {
  Start(Medium::DvdPlusR);
  Sources();
  Set("fault.sense_script", "28:05/24/00");
  ASSERT_TRUE(Burn());
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_TRUE(LogHas("Проверка записанных данных завершена - без ошибок."));
  const std::vector<vrec::LogEntry> reads = Commands(0x28);
  ASSERT_GE(reads.size(), 3u);
  EXPECT_FALSE(reads[0].Good());
  EXPECT_GT(vrec::Be16(&reads[0].cdb[7]), 32);
  for (size_t i = 1; i < reads.size(); ++i) EXPECT_LE(vrec::Be16(&reads[i].cdb[7]), 32) << i;
  EXPECT_GE(BlocksRead(), module->burner->VolumeEnd);
}

// While the check runs IsVerifyNow is 1 and Position runs from 0 again;
// AbortOperation stops it: the burn itself stays good, the log says the
// check was stopped.
TEST_F(VerifyTest, ProgressDuringTheCheckAndAbort) {
  Start(Medium::DvdPlusR);
  Sources();
  // Several of the longest transfers the adapter takes, about 5 s in all.
  tree.Add("DATA/big.bin", 6000000, 9);
  Set("knob.read_pace", "1300");
  script::Set(module->methodTable, "VerifyAfterWrite", Variant(1));
  const size_t mark = Finishes();
  Call("BurnDisc", {List(), "BACKUP", device, "Max"});
  std::vector<int> positions;
  bool aborted = false;
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        // IsVerifyNow first: a Position read before it may be the burn's.
        const bool checking = Int("IsVerifyNow");
        const int position = Call("Position").ToInteger();
        if (checking) {
          positions.push_back(position);
          if (!aborted && std::set<int>(positions.begin(), positions.end()).size() >= 3) {
            Call("AbortOperation", {0});
            aborted = true;
          }
        }
        return Finishes() > mark;
      },
      120000));
  ASSERT_TRUE(aborted) << ::testing::PrintToString(positions);
  EXPECT_EQ(positions.front(), 0);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_LT(positions.back(), 100);
  const std::vector<std::string> tail = LogFrom("Начата проверка");
  ASSERT_EQ(tail.size(), 4u) << ::testing::PrintToString(LogTexts());
  EXPECT_EQ(tail[1], "Проверка записанных данных прервана пользователем.");
  EXPECT_EQ(tail[3], "Запись завершена - без ошибок.");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].aborted);
  EXPECT_EQ(Int("IsVerifyNow"), 0);
  EXPECT_FALSE(Busy());
}

// IsVerifyNow turns to 1 only together with the check's own Position: a
// script that reads the two in a row never sees the check running at the
// burn's 100. The drive takes a few polls to close the session; the test
// handles no message from the burn's 100 on, so the check after the write
// cannot be told to the main thread meanwhile.
TEST_F(VerifyTest, IsVerifyNowComesWithTheChecksPosition) {
  Start(Medium::CdR);
  Sources();
  Set("knob.long_op_polls", "3");
  script::Set(module->methodTable, "VerifyAfterWrite", Variant(1));
  const size_t mark = Finishes();
  rec->ClearLog();
  Call("BurnDisc", {List(), "BACKUP", device, "Max"});
  // Until the session closes, with a figure of its own in Position.
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        const int position = Call("Position").ToInteger();
        return (Int("IsFinalizingTrackNow") && position > 0) || Int("IsVerifyNow") || Finishes() > mark;
      },
      120000));
  ASSERT_EQ(Int("IsFinalizingTrackNow"), 1) << "the session's close was not seen";
  // The SET CD SPEED of the read back, after the session's CLOSE TRACK/SESSION.
  auto readBackSpeedSet = [&] {
    bool closed = false;
    for (const vrec::LogEntry& e : Log()) {
      if (closed && e.cdb[0] == 0xBB) return true;
      closed = closed || e.cdb[0] == 0x5B;
    }
    return false;
  };
  // No message handled from here: the write thread goes on to the check.
  for (int i = 0; i < 12000 && !readBackSpeedSet(); ++i) usleep(5000);
  ASSERT_TRUE(readBackSpeedSet()) << "the read back never set its speed";
  bool checking = false;
  for (int i = 0; i < 400 && !checking; ++i) {
    checking = Int("IsVerifyNow");
    if (!checking) usleep(5000);
  }
  if (checking) EXPECT_EQ(Call("Position").ToInteger(), 0) << "IsVerifyNow is 1 at the burn's Position";
  ASSERT_TRUE(WaitFinished(mark));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Clean()) << ::testing::PrintToString(LogTexts());
  EXPECT_EQ(Int("IsVerifyNow"), 0);
}

// An image another program made, burnt with BurnISO and the check on,
// then checked again later with VerifyDisc: clean; with a block that has
// become unreadable, named by the disc's own records.
TEST_F(VerifyTest, ImageOfAnotherProgramBurntAndVerifiedLater) {
  Start(Medium::CdR);
  Sources();
  const std::string image = MakeIsoWithGenisoimage();
  script::Set(module->methodTable, "VerifyAfterWrite", Variant(1));
  ASSERT_TRUE(BurnImage(image));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_EQ(LogCount("Проверка записанных данных завершена - без ошибок."), 1u);

  ASSERT_TRUE(CheckDisc(0));
  EXPECT_EQ(LastLog(), "Проверка записанных данных завершена - без ошибок.");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[1].Clean());
  EXPECT_EQ(results[1].firstBlock, 0);
  // Every block of every extent was read: at least the files' blocks.
  EXPECT_GE(BlocksRead(), int64_t((150001 + 1 + 700000 + 4000) / 2048));

  // c.bin's extent, as isoinfo lists it.
  const std::string listing = Shell("isoinfo -i '" + image + "' -J -l");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(listing, m, std::regex("\\[ *([0-9]+) [0-9]+\\] +c\\.bin"))) << listing;
  const int64_t extent = std::stoll(m[1]);
  Set("fault.read_error_lba", std::to_string(extent + 5));
  ASSERT_TRUE(CheckDisc(1));
  const std::vector<std::string> tail = LogFrom("Ошибка проверки");
  ASSERT_EQ(tail.size(), 4u) << ::testing::PrintToString(LogTexts());
  EXPECT_EQ(tail[0], "Ошибка проверки: блок " + std::to_string(extent + 5) +
                         " (файл \"\\DATA\\c.bin\") не читается: MEDIUM ERROR (UNRECOVERED READ ERROR).");
  EXPECT_EQ(tail[1], "Сбойных блоков: 1.");
  EXPECT_EQ(tail[2], "Что делать: не доверяйте этому диску - запишите копию заново на новый диск.");
  EXPECT_EQ(tail[3], "Проверка записанных данных завершена - с ошибками.");
}

// A burn of an image with a block that reads back different names the file
// from the image file's own records.
TEST_F(VerifyTest, ImageBurnNamesTheFileFromTheImagesRecords) {
  Start(Medium::DvdPlusR);
  Sources();
  const std::string image = MakeIsoWithGenisoimage();
  const std::string listing = Shell("isoinfo -i '" + image + "' -J -l");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(listing, m, std::regex("\\[ *([0-9]+) [0-9]+\\] +a\\.bin"))) << listing;
  const int64_t block = std::stoll(m[1]) + 1;
  Set("fault.corrupt_lba", std::to_string(block));
  script::Set(module->methodTable, "VerifyAfterWrite", Variant(1));
  ASSERT_TRUE(BurnImage(image));
  EXPECT_TRUE(LogHas("Ошибка проверки: блок " + std::to_string(block) +
                     " (файл \"\\DATA\\a.bin\") прочитан с диска не таким, каким был записан."))
      << ::testing::PrintToString(LogTexts());
  EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
}

// Sessions burnt earlier by this component: each one by its number, the
// last by 0, and a number the disc does not have.
TEST_F(VerifyTest, VerifyDiscFindsEachSessionByNumber) {
  Start(Medium::CdR);
  Sources("first", 1);
  ASSERT_TRUE(Burn());
  Sources("second", 5);
  ASSERT_TRUE(Burn());
  const int64_t second = module->burner->SessionStart;
  ASSERT_GT(second, 0);
  for (int n : {1, 2, 0}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(CheckDisc(n));
    EXPECT_TRUE(results.back().Clean());
    EXPECT_EQ(results.back().firstBlock, n == 1 ? 0 : second);
    EXPECT_EQ(LastLog(), "Проверка записанных данных завершена - без ошибок.");
  }
  EXPECT_EQ(Call("VerifyDisc", {3}).ToText(), "На диске нет сессии с таким номером.");
  EXPECT_EQ(LastLog(), "На диске нет сессии с таким номером.");
}

// Faults of a disc's structure, each in an image patched after
// genisoimage made it: a Joliet size that the ISO 9660 tree does not
// share, a record whose two byte orders disagree, an extent beyond the volume.
TEST_F(VerifyTest, StructureFaultsOfADiscAreReported) {
  struct Case {
    const char* name;
    int what;  // 0 Joliet size, 1 byte orders, 2 extent beyond the volume
    const char* line;
  };
  const Case cases[] = {
      {"joliet size", 0, "Ошибка структуры диска: деревья ISO 9660 и Joliet расходятся в экстенте или размере файла \"\\DATA\\c.bin\""},
      {"byte orders", 1, "Ошибка структуры диска: запись не разбирается \"\\DATA\""},
      {"extent outside", 2, "Ошибка структуры диска: экстент вне сессии \"\\DATA\\c.bin\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module.reset();
    results.clear();
    Start(Medium::CdR);
    Sources();
    const std::string image = MakeIsoWithGenisoimage();
    std::vector<uint8_t> bytes = ReadFileBytes(image);
    // The Joliet record of c.bin: its UCS-2 name "c.bin;1" or "c.bin".
    const uint8_t name[] = {0, 'c', 0, '.', 0, 'b', 0, 'i', 0, 'n'};
    size_t at = 0;
    for (size_t i = 33; i + sizeof name < bytes.size(); ++i)
      if (std::memcmp(&bytes[i], name, sizeof name) == 0 && bytes[i - 1] >= sizeof name) {
        at = i - 33;
        break;
      }
    ASSERT_GT(at, 0u);
    uint8_t* rec = &bytes[at];
    auto both32 = [](uint8_t* p, uint32_t v) {
      for (int k = 0; k < 4; ++k) p[k] = p[7 - k] = uint8_t(v >> (8 * k));
    };
    if (c.what == 0) both32(rec + 10, 12345);
    if (c.what == 1) rec[10] ^= 0x01;  // the little-endian size only
    if (c.what == 2) both32(rec + 2, 5000000);
    WriteFileBytes(image, bytes);
    ASSERT_TRUE(BurnImage(image));
    ASSERT_TRUE(CheckDisc(0));
    bool found = false;
    for (const std::string& t : LogTexts()) found = found || t.rfind(c.line, 0) == 0;
    EXPECT_TRUE(found) << ::testing::PrintToString(LogTexts());
    EXPECT_EQ(LastLog(), "Проверка записанных данных завершена - с ошибками.");
  }
}

namespace {

// The recorder as the Linux SCSI unit of a program run here.
std::string RecorderUnit() {
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string dir(exe, size_t(n));
  dir.erase(dir.rfind('/'));
  return dir + "/../tools/vrec/preload/libvrec_unit.so";
}

}  // namespace

// Sessions other programs wrote, one after another on the same disc,
// each checked by its number: clean. Their trees differ from ours: Rock
// Ridge fields in the records, a file of no data with extent 0 or any
// extent, later sessions whose records point at files of the earlier
// ones, the last volume named at block 0 of an overwritable disc.
TEST_F(VerifyTest, SessionsOfOtherProgramsAreClean) {
  struct Case {
    Medium medium;
    const char* program;  // "xorriso" or "growisofs"
  };
  const Case cases[] = {{Medium::CdR, "xorriso"},       {Medium::DvdPlusR, "xorriso"},
                        {Medium::DvdPlusRw, "xorriso"}, {Medium::DvdR, "growisofs"},
                        {Medium::DvdPlusRw, "growisofs"}};
  const std::string unit = RecorderUnit();
  ASSERT_EQ(access(unit.c_str(), R_OK), 0) << unit;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(vrec::InfoOf(c.medium).name) + " " + c.program);
    module.reset();
    results.clear();
    Start(c.medium);
    const std::string drive = "VREC_UNIT_DIR='" + dir + "' LD_PRELOAD='" + unit + "' ";
    for (int s = 1; s <= 2; ++s) {
      tree = SourceTree();
      tree.root = work + "/other" + std::to_string(s);
      mkdir(tree.root.c_str(), 0755);
      tree.Add("S" + std::to_string(s) + "/a.bin", 150000 + s, s);
      tree.Add("S" + std::to_string(s) + "/sub/empty.txt", 0, s);
      tree.Add("S" + std::to_string(s) + "/sub/deeper/one.bin", 2048, s + 1);
      const std::string command =
          std::string(c.program) == "xorriso"
              ? "xorriso -abort_on FAILURE " + std::string(s == 1 ? "-outdev" : "-dev") + " /dev/sr0 -joliet on -map '" +
                    tree.root + "' / -commit"
              : "growisofs " + std::string(s == 1 ? "-Z" : "-M") + " /dev/sr0 -R -J '" + tree.root + "'";
      int status = 0;
      const std::string out = Shell(drive + command + " </dev/null", &status);
      ASSERT_EQ(status, 0) << command << "\n" << out;
    }
    // growisofs reloads the tray at its end: the drive is ready again, as
    // a user who waits for it finds it.
    rec->Modify([](vrec::Drive& d) {
      d.becomingReadyPolls = 0;
      d.unitAttention = false;
    });
    const bool overwritable = !vrec::InfoOf(c.medium).sequential;
    for (int n : overwritable ? std::vector<int>{0, 1} : std::vector<int>{1, 2, 0}) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(CheckDisc(n)) << ::testing::PrintToString(LogTexts());
      EXPECT_TRUE(results.back().Clean()) << ::testing::PrintToString(LogTexts());
      EXPECT_EQ(LastLog(), "Проверка записанных данных завершена - без ошибок.");
    }
  }
}

namespace {

uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void PutBoth32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + size_t(k)] = b[at + 7 - size_t(k)] = uint8_t(v >> (8 * k));
}
// The root folder's extent of the descriptor at `descriptor`.
uint32_t RootOf(const std::vector<uint8_t>& image, uint32_t descriptor) {
  return Le32At(image, size_t(descriptor) * 2048 + 156 + 2);
}
// The byte offset of the record named `id` (its identifier bytes) in the
// folder whose first block is `folder`; 0 when there is none.
size_t RecordIn(const std::vector<uint8_t>& image, uint32_t folder, const std::string& id) {
  for (size_t at = size_t(folder) * 2048; at < size_t(folder + 1) * 2048 && image[at] != 0; at += image[at])
    if (image[at + 32] >= id.size() && std::memcmp(&image[at + 33], id.data(), id.size()) == 0) return at;
  return 0;
}
std::string Ucs2(const std::string& ascii) {
  std::string r;
  for (char c : ascii) r += std::string(1, '\0') + c;
  return r;
}

}  // namespace

// Sessions damaged after they were written, each found by its line and
// ending with errors: root folders zeroed (in the ISO 9660 tree, in the
// Joliet tree, in both, in a session without Joliet), a folder without its
// "." and ".." records, a folder block of garbage, a volume that ends past
// the blocks the drive has recorded and a file that lies there; and on
// DVD+RW and DVD-RAM the session whose header reached block 0 while its
// own blocks never did (an abort, a vanished drive or a killed host behind
// the header, as the earlier order of writing left them).
TEST_F(VerifyTest, DamagedSessionsAreNeverClean) {
  enum Damage { IsoRoot, JolietRoot, BothRoots, IsoRootNoJoliet, NoDots, Garbage, VolumeBeyond, FileBeyond, HeaderOnly };
  struct Case {
    const char* name;
    Medium medium;
    Damage damage;
  };
  const Case cases[] = {
      {"iso root zeroed", Medium::CdR, IsoRoot},
      {"joliet root zeroed", Medium::CdR, JolietRoot},
      {"both roots zeroed", Medium::CdR, BothRoots},
      {"root zeroed, no joliet", Medium::CdR, IsoRootNoJoliet},
      {"folder without dots", Medium::CdR, NoDots},
      {"folder block of garbage", Medium::CdR, Garbage},
      {"volume past the recorded blocks", Medium::CdR, VolumeBeyond},
      {"volume past the formatted area", Medium::DvdPlusRw, VolumeBeyond},
      {"file past the recorded blocks", Medium::CdR, FileBeyond},
      {"header only, dvd+rw", Medium::DvdPlusRw, HeaderOnly},
      {"header only, dvd-ram", Medium::DvdRam, HeaderOnly},
  };
  const std::string kDots = " нет записей \".\" и \"..\"";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module.reset();
    results.clear();
    Start(c.medium);
    Sources();
    std::vector<std::string> lines;  // each of them must be in the log
    if (c.damage == HeaderOnly) {
      // Backup A, then B after it: B's header at block 0 names B's blocks.
      ASSERT_TRUE(Burn());
      Sources("second", 7);
      ASSERT_TRUE(Burn());
      const int64_t b = module->burner->SessionStart;
      ASSERT_GT(b, 0);
      std::vector<uint8_t> disc = ReadFileBytes(DiscImage());
      const uint32_t isoRoot = RootOf(disc, 16), jolietRoot = RootOf(disc, 17);
      ASSERT_GT(isoRoot, b);
      // B's own blocks read as a formatted disc reads blocks never written.
      std::fstream f(DiscImage(), std::ios::in | std::ios::out | std::ios::binary);
      const std::vector<char> zeros(size_t(module->burner->VolumeEnd - b) * 2048, 0);
      f.seekp(std::streamoff(b) * 2048);
      f.write(zeros.data(), std::streamsize(zeros.size()));
      f.close();
      ASSERT_EQ(CompareSession(DiscImage(), 0, tree.files).find("missing"), 0u);
      lines.push_back("Ошибка структуры диска: в папке \"\\\" дерева ISO 9660" + kDots + " (блок " +
                      std::to_string(isoRoot) + ").");
      lines.push_back("Ошибка структуры диска: в папке \"\\\" дерева Joliet" + kDots + " (блок " +
                      std::to_string(jolietRoot) + ").");
    } else {
      std::string image = work + "/other.iso";
      int status = 0;
      const std::string out = Shell(std::string("genisoimage -quiet ") + (c.damage == IsoRootNoJoliet ? "" : "-J ") +
                                        "-V OTHER -o '" + image + "' '" + tree.root + "'",
                                    &status);
      ASSERT_EQ(status, 0) << out;
      std::vector<uint8_t> bytes = ReadFileBytes(image);
      const uint32_t imageBlocks = uint32_t(bytes.size() / 2048);
      const uint32_t isoRoot = RootOf(bytes, 16);
      const uint32_t jolietRoot = c.damage == IsoRootNoJoliet ? 0 : RootOf(bytes, 17);
      auto zero = [&bytes](uint32_t block) { std::fill_n(bytes.begin() + std::ptrdiff_t(block) * 2048, 2048, 0); };
      const size_t isoData = RecordIn(bytes, isoRoot, "DATA");
      const size_t jolietData = jolietRoot ? RecordIn(bytes, jolietRoot, Ucs2("DATA")) : 0;
      ASSERT_GT(isoData, 0u);
      const uint32_t isoDataFolder = Le32At(bytes, isoData + 2);
      const uint32_t jolietDataFolder = jolietData ? Le32At(bytes, jolietData + 2) : 0;
      const std::string isoRootLine =
          "Ошибка структуры диска: в папке \"\\\" дерева ISO 9660" + kDots + " (блок " + std::to_string(isoRoot) + ").";
      const std::string jolietRootLine =
          "Ошибка структуры диска: в папке \"\\\" дерева Joliet" + kDots + " (блок " + std::to_string(jolietRoot) + ").";
      // The blocks the recorder will hold: the image as BurnISO sends it.
      const uint32_t recorded = c.medium == Medium::CdR ? imageBlocks : vrec::InfoOf(c.medium).capacity;
      switch (c.damage) {
        case IsoRoot:
        case IsoRootNoJoliet:
          zero(isoRoot);
          lines.push_back(isoRootLine);
          break;
        case JolietRoot:
          zero(jolietRoot);
          lines.push_back(jolietRootLine);
          break;
        case BothRoots:
          zero(isoRoot);
          zero(jolietRoot);
          lines.push_back(isoRootLine);
          lines.push_back(jolietRootLine);
          break;
        case NoDots: {
          // The folder's records from its third on, moved to its start.
          uint8_t* folder = &bytes[size_t(isoDataFolder) * 2048];
          const size_t dots = size_t(folder[0]) + folder[folder[0]];
          std::memmove(folder, folder + dots, 2048 - dots);
          std::memset(folder + 2048 - dots, 0, dots);
          lines.push_back("Ошибка структуры диска: в папке \"\\DATA\" дерева ISO 9660" + kDots + " (блок " +
                          std::to_string(isoDataFolder) + ").");
          break;
        }
        case Garbage: {
          // Bytes of no record; the first is 0, as at the end of a folder's records.
          const std::vector<uint8_t> noise = Pattern(2048, 77);
          std::copy(noise.begin(), noise.end(), bytes.begin() + std::ptrdiff_t(jolietDataFolder) * 2048);
          bytes[size_t(jolietDataFolder) * 2048] = 0;
          lines.push_back("Ошибка структуры диска: запись не разбирается \"\\DATA\" (блок " +
                          std::to_string(jolietDataFolder) + ").");
          break;
        }
        case VolumeBeyond:
        case FileBeyond: {
          const uint32_t volume = recorded + 5000;
          for (uint32_t d : {16u, 17u}) PutBoth32(bytes, size_t(d) * 2048 + 80, volume);
          lines.push_back("Ошибка структуры диска: конец тома (блок " + std::to_string(volume - 1) +
                          ") лежит за последним записанным блоком диска (блок " + std::to_string(recorded - 1) + ").");
          if (c.damage == FileBeyond) {
            // c.bin's data where the drive has recorded nothing, in both trees.
            const uint32_t moved = recorded + 100;
            for (const std::pair<uint32_t, std::string>& f :
                 {std::make_pair(isoDataFolder, std::string("C.BIN")), std::make_pair(jolietDataFolder, Ucs2("c.bin"))}) {
              const size_t at = RecordIn(bytes, f.first, f.second);
              ASSERT_GT(at, 0u) << f.second;
              PutBoth32(bytes, at + 2, moved);
            }
            lines.push_back("Ошибка структуры диска: файл \"\\DATA\\c.bin\" лежит за последним записанным блоком диска (блок " +
                            std::to_string(moved) + ").");
          }
          break;
        }
        case HeaderOnly:
          break;
      }
      WriteFileBytes(image, bytes);
      ASSERT_TRUE(BurnImage(image));
      ASSERT_EQ(LastLog(), "Запись завершена - без ошибок.");
      if (c.medium == Medium::CdR) {
        ASSERT_EQ(DiscState().RecordedEnd(), recorded);
      }
    }
    ASSERT_TRUE(CheckDisc(0));
    for (const std::string& line : lines) EXPECT_TRUE(LogHas(line)) << line << "\n" << ::testing::PrintToString(LogTexts());
    EXPECT_EQ(LastLog(), "Проверка записанных данных завершена - с ошибками.");
    ASSERT_FALSE(results.empty());
    EXPECT_FALSE(results.back().Clean());
  }
}

// On DVD+RW the drive is asked which blocks it holds (the formatted area);
// when it does not answer, the check cannot say the volume lies there: it
// names the command and the drive's answer and ends with errors.
TEST_F(VerifyTest, ADriveThatDoesNotSayWhatIsRecordedLeavesNoCleanCheck) {
  Start(Medium::DvdPlusRw);
  Sources();
  ASSERT_TRUE(Burn());
  ASSERT_TRUE(CheckDisc(0));
  EXPECT_EQ(LastLog(), "Проверка записанных данных завершена - без ошибок.");
  Set("fault.sense_script", "52:04/44/00x*");
  ASSERT_TRUE(CheckDisc(0));
  bool named = false;
  const std::string head =
      "Ошибка проверки: привод не сообщил, какие блоки диска записаны (READ TRACK INFORMATION): HARDWARE ERROR";
  for (const std::string& t : LogTexts()) named = named || t.rfind(head, 0) == 0;
  EXPECT_TRUE(named) << ::testing::PrintToString(LogTexts());
  EXPECT_EQ(LastLog(), "Проверка записанных данных завершена - с ошибками.");
}

// A drive still becoming ready (its tray just closed on the disc) or not
// ready for a few commands is waited for: VerifyDisc checks the session as
// it would a moment later and never says the tray is empty while the disc is
// in it. A tray that is empty says so.
TEST_F(VerifyTest, VerifyDiscWaitsForADriveNotReadyYet) {
  struct Case {
    const char* name;
    Medium medium;
    int becomingReady;  // BECOMING READY answers after the tray closes
    int notReady;       // NOT READY answers after that
  };
  const Case cases[] = {
      {"cd-r, tray reloaded", Medium::CdR, 3, 0},
      {"dvd+rw, tray reloaded", Medium::DvdPlusRw, 3, 0},
      {"cd-r, not ready for a while", Medium::CdR, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.medium);
    Sources();
    ASSERT_TRUE(Burn());
    Set("knob.ready_polls_after_load", std::to_string(c.becomingReady));
    rec->Modify([](vrec::Drive& d) {
      d.OpenTray();
      d.CloseTray();
    });
    Set("fault.not_ready_polls", std::to_string(c.notReady));
    ASSERT_TRUE(CheckDisc(0)) << ::testing::PrintToString(LogTexts());
    EXPECT_TRUE(results.back().Clean()) << ::testing::PrintToString(LogTexts());
    EXPECT_EQ(LastLog(), "Проверка записанных данных завершена - без ошибок.");
  }
  rec->Modify([](vrec::Drive& d) { d.RemoveDisc(); });
  EXPECT_EQ(Call("VerifyDisc", {0}).ToText(), "Лоток дисковода пуст. Установите диск.");
  EXPECT_EQ(LastLog(), "Лоток дисковода пуст. Установите диск.");
}

// Where the drive's recorded blocks end, from its track information of
// the session's first track, per kind of medium and state of the track.
TEST(RecordedEnd, FromTheTrackInformation) {
  struct Case {
    const char* name;
    bool overwritable;
    device::SessionTrack track;
    int64_t end;
  };
  auto track = [](uint32_t start, uint32_t size, bool blank, bool nwaValid, uint32_t nwa, bool lraValid, uint32_t lra) {
    device::SessionTrack t;
    t.start = start;
    t.size = size;
    t.blank = blank;
    t.nextWritableValid = nwaValid;
    t.nextWritable = nwa;
    t.lastRecordedValid = lraValid;
    t.lastRecorded = lra;
    return t;
  };
  const Case cases[] = {
      // Overwritable: the formatted area, whatever the drive says of recording in it.
      {"dvd+rw formatted", true, track(0, 2295104, false, true, 0, true, 40), 2295104},
      {"dvd-ram, no size", true, track(0, 0, false, false, 0, false, 0), -1},
      {"closed track", false, track(11700, 300, false, false, 0, true, 11999), 12000},
      {"closed track, no last recorded", false, track(11700, 300, false, false, 0, false, 0), 12000},
      {"open track, last recorded", false, track(16656, 2281840, false, true, 16832, true, 16790), 16791},
      {"open track, next writable only", false, track(0, 359847, false, true, 500, false, 0), 500},
      {"blank track", false, track(18900, 340947, true, true, 18900, false, 0), 18900},
      {"closed track of no size", false, track(300, 0, false, false, 0, false, 0), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(recording::RecordedEnd(c.track, c.overwritable), c.end) << c.name;
}
