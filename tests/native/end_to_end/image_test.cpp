// CreateISO and BurnISO as a script uses them: the image file that
// results (read back by independent readers), the questions asked, the
// failures, and an image burnt to a disc.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/file_size_limit.h"
#include "service_fixture.h"
#include "tests/standins/file_hooks.h"
#include "tests/standins/message_boxes.h"

using namespace e2e;
using vrec::Medium;

namespace {

class ImageTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    InsertDisc(Medium::DvdPlusRw);
    MakeModule();
    tree.root = work + "/src";
    mkdir(tree.root.c_str(), 0755);
  }
  void BigSources() {
    tree.Add("DATA/a.bin", 700000, 1);
    tree.Add("DATA/sub/deep/b.txt", 3, 2);
    tree.Add("DATA/c.bin", 5 * 1048576 + 1, 3);
    tree.Add("Отчёт 2005.txt", 12345, 4);
  }
  std::string List() { return Sys(tree.root + "/DATA") + "," + Sys(tree.root + "/Отчёт 2005.txt"); }
  int64_t FileSize(const std::string& native) {
    struct stat st;
    return stat(native.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
  }
  // Runs CreateISO and waits for its end; false when it did not start.
  bool CreateIso(const std::string& list, const std::string& image) {
    const size_t mark = Finishes();
    Call("CreateISO", {list, image});
    if (!Int("IsCreateISONow") && Finishes() == mark) return false;
    return WaitFinished(mark);
  }
  // 7z extracts the Joliet tree of the image; empty when every file matches.
  std::string CompareWith7z(const std::string& image) {
    const std::string out = work + "/7z";
    RemoveTree(out);
    int status = 0;
    const std::string text = Shell("7z x -y -o'" + out + "' '" + image + "'", &status);
    if (status != 0) return "7z failed: " + text;
    std::string problems;
    for (const auto& [path, bytes] : tree.files)
      if (ReadFileBytes(out + "/" + path) != bytes) problems += "differs " + path + "; ";
    RemoveTree(out);
    return problems;
  }
  SourceTree tree;
};

}  // namespace

// The image holds exactly BlocksToWrite blocks, no drive command is sent,
// and three independent readers give every file back.
TEST_F(ImageTest, CreatesAnImageThatReadersGiveBack) {
  BigSources();
  const std::string image = work + "/backup.iso";
  rec->ClearLog();
  ASSERT_TRUE(CreateIso(List(), Sys(image)));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_TRUE(Log().empty()) << vrec::CommandLog::Format(Log()[0]);
  EXPECT_EQ(FileSize(image), module->burner->BlocksToWrite * 2048);
  EXPECT_EQ(CompareSession(image, 0, tree.files), "");
  EXPECT_EQ(CompareSessionXorriso(image, 0, tree.files), "");
  EXPECT_EQ(CompareWith7z(image), "");
  EXPECT_FALSE(Busy());

  const std::vector<std::string> log = LogTexts();
  const std::vector<std::string> expected = {
      "К записи на компакт-диск: " + Sys(tree.root + "/DATA") + "\r\n" + Sys(tree.root + "/Отчёт 2005.txt") + "\r\n",
      "Файл образа *.ISO: " + Sys(image),
      "К записи данные: \"DATA\"",
      "К записи данные: \"Отчёт 2005.txt\"",
      "Добавление директорий / папок к образу ISO завершено.",
      "Начало записи образа ISO...",
      "Записано файлов: 7 шт.",
      "Запись завершена - без ошибок.",
  };
  EXPECT_EQ(log, expected);
}

// After a completed session, a CreateISO whose compilation takes longer
// than a progress tick to fill is running from the call until write-done:
// the timer does not take the last session's figures for its end.
TEST_F(ImageTest, ACommandAfterACompletedSessionRunsUntilItsImageExists) {
  tree.Add("first.txt", 5000, 1);
  ASSERT_TRUE(CreateIso(Sys(tree.root + "/first.txt"), Sys(work + "/first.iso")));
  ASSERT_EQ(LastLog(), "Запись завершена - без ошибок.");
  for (int i = 0; i < 3000; ++i) tree.Add("MANY/f" + std::to_string(i) + ".txt", 10, uint32_t(i));
  module->progressTimer.SetInterval(1);  // ticks while the compilation is filled
  const std::string image = work + "/many.iso";
  const size_t mark = Finishes();
  Call("CreateISO", {Sys(tree.root + "/MANY"), Sys(image)});
  EXPECT_EQ(Int("IsCreateISONow"), 1);
  EXPECT_EQ(Int("IsFinalizingTrackNow"), 0);
  EXPECT_LT(module->Position, 100);
  unsigned polls = 0;
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        if (Finishes() > mark) return true;
        ++polls;
        EXPECT_EQ(Int("IsCreateISONow"), 1) << "at poll " << polls;
        EXPECT_EQ(Int("IsFinalizingTrackNow"), 0) << "at poll " << polls;
        return HasFailure();
      },
      60000));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_EQ(Int("IsCreateISONow"), 0);
  EXPECT_EQ(FileSize(image), module->burner->BlocksToWrite * 2048);
  EXPECT_FALSE(Busy());
}

// However long the image's last steps take (here its move into its own
// name is held while the script polls), IsCreateISONow stays 1 until they
// are done: the first poll that shows 0 finds the image under its name,
// whole, and the report ending with the outcome.
TEST_F(ImageTest, IsCreateISONowEndsOnlyWithTheImageInItsPlace) {
  BigSources();
  const std::string image = work + "/slow.iso";
  struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    void Open() {
      std::lock_guard<std::mutex> lock(m);
      open = true;
      cv.notify_all();
    }
    ~Hold() {
      Open();
      standin::SetCallHook(nullptr);
    }
  } hold;
  standin::SetCallHook([&](standin::FileCall call, const std::string& path) {
    if (call == standin::FileCall::Replace && path == image) {
      std::unique_lock<std::mutex> lock(hold.m);
      hold.entered = true;
      hold.cv.wait_for(lock, std::chrono::seconds(60), [&] { return hold.open; });
    }
    return 0;
  });
  module->progressTimer.SetInterval(1);  // many ticks while the move is held
  const size_t mark = Finishes();
  Call("CreateISO", {List(), Sys(image)});
  unsigned heldPolls = 0;
  int64_t size = -1;
  std::vector<uint8_t> bytes;
  std::string last;
  bool partLeft = true;
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        Call("Position");
        if (!Int("IsCreateISONow")) {
          size = FileSize(image);
          bytes = ReadFileBytes(image);
          last = LastLog();
          partLeft = platform::FileExists(Sys(image + ".part"));
          return true;
        }
        std::lock_guard<std::mutex> lock(hold.m);
        if (hold.entered && ++heldPolls >= 20) {
          hold.open = true;
          hold.cv.notify_all();
        }
        return false;
      },
      60000));
  hold.Open();
  ASSERT_TRUE(WaitFinished(mark));
  EXPECT_GE(heldPolls, 20u) << "the move was not held while the script polled";
  EXPECT_EQ(last, "Запись завершена - без ошибок.");
  EXPECT_FALSE(partLeft);
  EXPECT_EQ(size, module->burner->BlocksToWrite * 2048);
  const std::string seen = work + "/seen.iso";
  WriteFileBytes(seen, bytes);
  EXPECT_EQ(CompareSessionXorriso(seen, 0, tree.files), "");
  EXPECT_FALSE(Busy());
}

// A small image is padded to 300 blocks with WritePostGap.
TEST_F(ImageTest, ASmallImageHas300Blocks) {
  tree.Add("one.txt", 100, 9);
  const std::string image = work + "/small.iso";
  ASSERT_TRUE(CreateIso(Sys(tree.root + "/one.txt"), Sys(image)));
  EXPECT_LT(module->burner->BlocksToWrite, 300);
  EXPECT_EQ(FileSize(image), 300 * 2048);
  EXPECT_EQ(CompareSession(image, 0, tree.files), "");
}

// ".ISO" in capitals is refused with the box; an existing file is
// overwritten only when the answer is Yes.
TEST_F(ImageTest, ExtensionAndOverwriteQuestions) {
  tree.Add("one.txt", 100, 9);
  const std::string upper = work + "/BACKUP.ISO";
  EXPECT_FALSE(CreateIso(Sys(tree.root + "/one.txt"), Sys(upper)));
  EXPECT_TRUE(LogHas("Выбранный файл не является файлом образа ISO."));
  ASSERT_EQ(standin::ShownBoxes().size(), 1u);
  EXPECT_EQ(standin::ShownBoxes()[0].caption, "Arkadisk:1С - Внимание!");
  EXPECT_EQ(standin::ShownBoxes()[0].flags, unsigned(platform::kBoxYesNo | platform::kBoxIconWarning));
  EXPECT_EQ(FileSize(upper), -1);
  EXPECT_EQ(Int("IsCreateISONow"), 0);

  const std::string existing = work + "/old.iso";
  WriteFileBytes(existing, Pattern(1000, 5));
  standin::QueueAnswer(platform::kAnswerNo);
  EXPECT_FALSE(CreateIso(Sys(tree.root + "/one.txt"), Sys(existing)));
  EXPECT_TRUE(LogHas("Выбранный файл существует. Перезаписать?"));
  EXPECT_EQ(FileSize(existing), 1000);

  standin::QueueAnswer(platform::kAnswerYes);
  ASSERT_TRUE(CreateIso(Sys(tree.root + "/one.txt"), Sys(existing)));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_EQ(FileSize(existing), 300 * 2048);
  EXPECT_EQ(CompareSession(existing, 0, tree.files), "");
}

// A listed file that does not exist stops CreateISO silently; the
// corrected call then runs normally.
TEST_F(ImageTest, AFailedCallThenACorrectedOne) {
  tree.Add("one.txt", 100, 9);
  const std::string image = work + "/x.iso";
  EXPECT_FALSE(CreateIso(Sys(tree.root + "/one.txt") + "," + Sys(work + "/nothing"), Sys(image)));
  EXPECT_TRUE(module->ParamError);
  EXPECT_EQ(FileSize(image), -1);
  ASSERT_TRUE(CreateIso(Sys(tree.root + "/one.txt"), Sys(image)));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
}

// A disk that fills up (the process's file size limit stands in for it):
// the session ends with errors and leaves no truncated image behind.
TEST_F(ImageTest, AFullDiskEndsWithErrors) {
  BigSources();
  const std::string image = work + "/full.iso";
  std::vector<std::string> errors;
  RecordWriteDone(errors);
  bool done;
  {
    FileSizeLimit full(100000);
    ASSERT_TRUE(full.Set());
    done = CreateIso(List(), Sys(image));
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("WRITER ERROR [", 0), 0u) << errors[0];
  EXPECT_FALSE(platform::FileExists(Sys(image)));
  EXPECT_FALSE(platform::FileExists(Sys(image + ".part")));
  EXPECT_FALSE(Busy());
}

// CreateISO, then BurnISO of that image on a disc: the disc holds it from
// block 0; the log has no file count for an image burn.
TEST_F(ImageTest, BurnsAnImageFileAndReportsAMissingOne) {
  BigSources();
  const std::string image = work + "/backup.iso";
  ASSERT_TRUE(CreateIso(List(), Sys(image)));
  module->OperationLog.clear();
  const size_t mark = Finishes();
  Call("BurnISO", {Sys(image), "BACKUP", device, "Max"});
  EXPECT_EQ(Int("IsSaveISONow"), 1);
  ASSERT_TRUE(WaitFinished(mark));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_EQ(LogTexts()[0], "Сейчас будет проведена запись образа *.ISO.\r\nФайл для записи: \"backup.iso\".");
  // An image burn counts no files, even when the progress timer saw the
  // last block (and cleared IsSaveISONow) before the write-done event.
  for (const std::string& line : LogTexts()) EXPECT_NE(line.rfind("Записано файлов", 0), 0u) << line;
  EXPECT_EQ(CompareSession(DiscImage(), 0, tree.files), "");
  EXPECT_EQ(CompareSessionXorriso(DiscImage(), 0, tree.files), "");
  EXPECT_FALSE(Busy());

  // A file that does not exist: the engine's message through write-done.
  std::vector<std::string> errors;
  RecordWriteDone(errors);
  rec->ClearLog();
  const std::string missing = Sys(work + "/missing.iso");
  const size_t mark2 = Finishes();
  Call("BurnISO", {missing, "BACKUP", device, "Max"});
  ASSERT_TRUE(WaitFinished(mark2));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "CAN'T OPEN FILE \"" + missing + "\" OR FILE IS IN USES BY OTHER SOFTWARE");
  EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
  EXPECT_EQ(CountWrites(), 0u);
  EXPECT_FALSE(Busy());
}

// A file the compilation refuses (a name too long for the disc) is named in
// the log, and the image holds the rest.
TEST_F(ImageTest, RefusedEntryIsNamedInTheLog) {
  const std::string longName(120, 'n');
  tree.Add("DATA/kept.txt", 10, 5);
  tree.Add("DATA/" + longName + ".txt", 10, 6);
  const std::string image = work + "/refused.iso";
  ASSERT_TRUE(CreateIso(Sys(tree.root + "/DATA"), Sys(image)));
  const std::vector<std::string> log = LogTexts();
  const std::string refusedPath = Sys(tree.root + "/DATA/" + longName + ".txt");
  bool named = false;
  for (const std::string& line : log)
    if (line.rfind("Не добавлено к записи: \"", 0) == 0 && line.find(refusedPath) != std::string::npos) named = true;
  EXPECT_TRUE(named) << "no log line names " << refusedPath;
  // The rest is written, and the end says that not everything is.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Не добавлено к записи файлов и папок: 1 шт.");
  EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
}
