// BurnDisc, FinalizeDisc, TestWrite and AbortOperation as a script uses
// them: the log, the progress a script polls, the disc that results, and
// the failures the script learns of.
#include <fstream>
#include <functional>
#include <set>

#include "device/texts.h"
#include "service_fixture.h"
#include "tests/standins/message_boxes.h"
#include "tests/standins/sound_record.h"

using namespace e2e;
using vrec::Medium;

namespace {

class BurnDiscTest : public ServiceTest {
 protected:
  void Sources(size_t big = 2 * 1048576 + 17) {
    tree.root = work + "/src";
    mkdir(tree.root.c_str(), 0755);
    tree.Add("DATA/a.bin", 300000, 1);
    tree.Add("DATA/sub/b.txt", 10, 2);
    tree.Add("DATA/c.bin", big, 3);
    tree.Add("REPORT.TXT", 4000, 4);
  }
  std::string List() { return Sys(tree.root + "/DATA") + "," + Sys(tree.root + "/REPORT.TXT"); }
  Variant BurnDisc(const std::string& list, const std::string& label = "BACKUP") {
    return Call("BurnDisc", {list, label, device, "Max"});
  }
  // Polls as a script does until the running session has written more than `bytes`.
  bool WrittenBeyond(int64_t bytes) {
    return platform::PumpMessagesUntil(
        [&] {
          Call("Position");
          return recording::BytesWritten() > bytes;
        },
        60000);
  }
  SourceTree tree;
};

}  // namespace

// A folder and a file: the log in its order, the progress a polling script
// sees, FileInProcess naming the file being read, and the session read back.
TEST_F(BurnDiscTest, BurnsAFolderAndAFileWithProgressAndLog) {
  InsertDisc(Medium::CdRw);
  Set("knob.pace", "2500");         // about 14x CD: a few seconds of data
  Set("knob.long_op_polls", "12");  // the session close takes a few polls
  MakeModule();
  Sources(10 * 1048576);  // more than the cache: the files are read while the data goes out
  const size_t mark = Finishes();
  EXPECT_TRUE(BurnDisc(List()).IsEmpty());

  // While the data goes out IsBurnNow is 1 and Position rises to 100; then
  // IsFinalizingTrackNow is 1 and Position cycles in steps of ten.
  std::vector<int> burning, finalizing;
  std::set<std::string> filesSeen;
  bool bothAtOnce = false;
  platform::PumpMessagesUntil(
      [&] {
        const int position = Call("Position").ToInteger();
        const std::string file = Get("FileInProcess").ToText();
        if (!file.empty()) filesSeen.insert(file);
        if (std::getenv("REC_TEST_DUMP"))
          std::printf("pos %d burn %d fin %d written %lld\n", position, Int("IsBurnNow"), Int("IsFinalizingTrackNow"),
                      (long long)recording::BytesWritten());
        if (Int("IsBurnNow")) burning.push_back(position);
        // The write thread raises the finalizing state before its flush,
        // possibly a moment before the progress timer has seen all data.
        if (Int("IsFinalizingTrackNow") && !Int("IsBurnNow")) {
          finalizing.push_back(position);
          bothAtOnce = true;
        }
        return Finishes() > mark;
      },
      180000);
  ASSERT_GT(Finishes(), mark);
  ASSERT_FALSE(burning.empty());
  EXPECT_TRUE(std::is_sorted(burning.begin(), burning.end()));
  EXPECT_LE(burning.back(), 100);
  ASSERT_FALSE(finalizing.empty()) << "the progress timer never saw all data written";
  EXPECT_TRUE(bothAtOnce);
  for (int p : finalizing) EXPECT_EQ(p % 10, 0) << p;
  EXPECT_GE(std::set<int>(finalizing.begin(), finalizing.end()).size(), 3u);  // 100, then 10, 20, ...
  EXPECT_GE(std::set<int>(burning.begin(), burning.end()).size(), 3u);
  EXPECT_TRUE(filesSeen.count(Sys(tree.root + "/DATA/c.bin"))) << filesSeen.size();

  // After the write-done event every busy state is 0.
  EXPECT_FALSE(Busy());
  EXPECT_EQ(Get("FileInProcess").ToText(), "");

  const std::vector<std::string> expected = {
      "К записи данные: \"DATA\"",
      "К записи данные: \"REPORT.TXT\"",
      "Имя диска: \"BACKUP\";",
      "Устройство записи: " + device + "\";",
      "Скорость записи: Max\";",
      "Размер диска: 700 MB;",
      "Использовано на компакт-диске: 0 MB;",
      "К записи на компакт-диск: 10 MB;",
      "Происходит запись.",
      "Записано файлов: 6 шт.",
      "Запись завершена - без ошибок.",
  };
  EXPECT_EQ(LogTexts(), expected);
  EXPECT_EQ(Int("FilesCount"), 6);  // DATA, sub, a.bin, b.txt, c.bin, REPORT.TXT
  EXPECT_EQ(Int("DirsCount"), 2);
  EXPECT_EQ(CompareSession(DiscImage(), 0, tree.files), "");
  // The report is the log, every entry followed by CR LF.
  const std::string report = Call("ShowReport").ToText();
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 11);
}

// Test write: nothing recorded, no close, the message after the start
// message. FinalizeDisc(1): the disc ends complete. FinalizeTrack off: the
// session stays open.
TEST_F(BurnDiscTest, TestWriteFinalizeDiscAndFinalizeTrackOff) {
  InsertDisc(Medium::CdR);
  MakeModule();
  Sources();

  Call("TestWrite", {1});
  size_t mark = Finishes();
  BurnDisc(List());
  ASSERT_TRUE(WaitFinished(mark));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_TRUE(Commands(0x5B).empty());
  EXPECT_EQ(DiscState().Status(), vrec::DiscStatus::Blank);
  size_t start = 0;
  for (; start < messages.size(); ++start)
    if (messages[start].rfind(">>> STARTING WRITE PROCESS ON CD-R AT ", 0) == 0) break;
  ASSERT_LT(start + 1, messages.size());
  EXPECT_EQ(messages[start + 1], ">>> TEST/DUMMY WRITE");
  Call("TestWrite", {0});

  Call("FinalizeDisc", {"1"});  // a text 1 equals the number 1
  EXPECT_TRUE(module->burner->FinalizeDisc);
  rec->ClearLog();
  mark = Finishes();
  BurnDisc(List());
  ASSERT_TRUE(WaitFinished(mark));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_EQ(DiscState().Status(), vrec::DiscStatus::Complete);
  EXPECT_EQ(CompareSession(DiscImage(), 0, tree.files), "");
  Call("FinalizeDisc", {0});

  InsertDisc(Medium::CdR);
  module->burner->FinalizeTrack = false;
  rec->ClearLog();
  mark = Finishes();
  BurnDisc(List());
  ASSERT_TRUE(WaitFinished(mark));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_TRUE(Commands(0x5B).empty());
  EXPECT_EQ(DiscState().LastSessionState(), vrec::SessionState::Incomplete);
}

// FinalizeDisc changed while a burn runs is the next session's choice: the
// running one closes as it was started, and the setting keeps the value the
// script gave it.
TEST_F(BurnDiscTest, FinalizeDiscSetDuringABurnIsForTheNextSession) {
  for (int during : {1, 0}) {
    SCOPED_TRACE(during);
    InsertDisc(Medium::CdR);
    Set("knob.pace", "600");
    if (!module) MakeModule();
    Sources();
    Call("FinalizeDisc", {1 - during});
    const size_t mark = Finishes();
    BurnDisc(List());
    ASSERT_TRUE(WrittenBeyond(200000));
    Call("FinalizeDisc", {during});
    Set("knob.pace", "0");  // the rest at once
    ASSERT_TRUE(WaitFinished(mark));
    EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
    EXPECT_EQ(DiscState().Status(), during ? vrec::DiscStatus::Appendable : vrec::DiscStatus::Complete);
    EXPECT_EQ(module->burner->FinalizeDisc, during == 1);
  }
}

// The parameter checks: a missing item, an empty label, too little space,
// an empty tray.
TEST_F(BurnDiscTest, ParameterProblemsEndInTheLog) {
  InsertDisc(Medium::CdR);
  MakeModule();
  Sources();

  EXPECT_TRUE(BurnDisc(List() + "," + Sys(work + "/missing.txt")).IsEmpty());
  EXPECT_EQ(LogCount("Ошибка при назначении параметров."), 2u);
  EXPECT_FALSE(LogHas("Происходит запись."));
  EXPECT_EQ(Int("IsBurnNow"), 0);

  module->OperationLog.clear();
  BurnDisc(List(), "");
  EXPECT_EQ(LogCount("Ошибка при назначении параметров."), 2u);
  EXPECT_EQ(LogTexts()[0], "Ошибка при назначении параметров.");
  EXPECT_EQ(LogTexts().back(), "Ошибка при назначении параметров.");

  // 690 MB do not fit on a CD: the log line and the box, Yes or No.
  module->OperationLog.clear();
  const std::string big = work + "/big.bin";
  { std::ofstream(big).close(); }
  ASSERT_EQ(truncate(big.c_str(), 690LL * 1024000), 0);
  standin::QueueAnswer(platform::kAnswerYes);
  BurnDisc(Sys(big));
  const std::string noSpace = "Ошибка.Объем свободного места на диске меньше,\r\nчем объем подготовленных данных для записи;";
  EXPECT_TRUE(LogHas(noSpace));
  ASSERT_EQ(standin::ShownBoxes().size(), 1u);
  EXPECT_EQ(standin::ShownBoxes()[0].text, noSpace);
  EXPECT_EQ(standin::ShownBoxes()[0].caption, "Arkadisk:1С - Ошибка!");
  EXPECT_EQ(standin::ShownBoxes()[0].flags,
            unsigned(platform::kBoxYesNo | platform::kBoxIconWarning | platform::kBoxDefault2));
  EXPECT_FALSE(LogHas("Происходит запись."));
  EXPECT_EQ(CountWrites(), 0u);

  // An empty tray: the result says so, the log says nothing.
  rec->Modify([](vrec::Drive& d) { d.OpenTray(); });
  module->OperationLog.clear();
  EXPECT_EQ(BurnDisc(List()).ToText(), "Лоток дисковода пуст. Установите диск.");
  EXPECT_TRUE(LogTexts().empty());
}

// Two drives: BurnDisc looks for the disc in the drive it is told to burn
// with, not in the one selected before.
TEST_F(BurnDiscTest, TheEmptyTrayCheckLooksAtTheNamedDrive) {
  InsertDisc(Medium::CdR);
  const std::string emptyDir = MakeTempDir("vrec-empty");
  std::string error;
  std::shared_ptr<vrec::Recorder> empty =
      vrec::InstallFakeDriveLetter('F', emptyDir, vrec::ScsiAddress{0, 0, 2, 0}, &error);
  ASSERT_TRUE(empty) << error;
  empty->Modify([](vrec::Drive& d) { d.RemoveDisc(); });
  ASSERT_TRUE(vrec::InstallFakeDriveLetter('E', dir, vrec::ScsiAddress{0, 0, 1, 0}));
  MakeModule();
  ASSERT_EQ(Call("DrivesCount").ToInteger(), 2);
  std::string withDisc, withoutDisc;
  for (int i = 0; i < 2; ++i) {
    const std::string line = Call("CheckDrives", {i}).ToText();
    (line.find("E:") != std::string::npos ? withDisc : withoutDisc) = line;
  }
  ASSERT_FALSE(withDisc.empty());
  ASSERT_FALSE(withoutDisc.empty());
  Sources();

  Call("IsWorkDrive", {withDisc});
  EXPECT_EQ(Call("BurnDisc", {List(), "LABEL", withoutDisc, "Max"}).ToText(), "Лоток дисковода пуст. Установите диск.");
  EXPECT_FALSE(Busy());

  Call("IsWorkDrive", {withoutDisc});
  const size_t mark = Finishes();
  EXPECT_TRUE(Call("BurnDisc", {List(), "LABEL", withDisc, "Max"}).IsEmpty());
  ASSERT_TRUE(WaitFinished(mark));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_EQ(CompareSession(DiscImage(), 0, tree.files), "");
  RemoveTree(emptyDir);
}

// A parameter the host cannot take fails the method (the host's error box)
// and leaves the module idle: nothing runs, the drive queries answer from
// the drive again and DeInitializeASPI releases the transport.
TEST_F(BurnDiscTest, AMethodErrorLeavesTheModuleIdle) {
  InsertDisc(Medium::CdRw);
  MakeModule();
  Sources();
  const std::string iso = work + "/some.iso";
  { std::ofstream(iso) << std::string(8192, 'x'); }
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"BurnISO without a speed", [&] { Call("BurnISO", {Sys(iso), "LABEL", device}); }},
      {"BurnISO with an unknown speed", [&] { Call("BurnISO", {Sys(iso), "LABEL", device, "fast"}); }},
      {"BurnDisc without a speed", [&] { Call("BurnDisc", {List(), "LABEL", device}); }},
      {"BurnDisc with an unknown speed", [&] { Call("BurnDisc", {List(), "LABEL", device, "fast"}); }},
      {"EraseDisc with a mode that is no number", [&] { Call("EraseDisc", {"fast"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::ClearBoxes();
    c.call();
    ASSERT_EQ(standin::ShownBoxes().size(), 1u);
    EXPECT_EQ(standin::ShownBoxes()[0].caption, kMethodErrorCaption);
    for (const char* state : {"IsBurnNow", "IsSaveISONow", "IsCreateISONow", "IsFinalizingTrackNow", "IsEraseNow"})
      EXPECT_EQ(Int(state), 0) << state;
    EXPECT_EQ(Get("DiscType").ToText(), "CD-RW");
    EXPECT_FALSE(module->progressTimer.Enabled());
    EXPECT_FALSE(Busy());
  }
  EXPECT_EQ(Call("DeInitializeASPI").ToInteger(), 0) << "the transport is still held";
}

// A drive that fails a write: the sense text in the engine's message, the
// log line with errors, no close, no restore.
TEST_F(BurnDiscTest, MediumErrorMidBurnEndsWithErrors) {
  InsertDisc(Medium::DvdR);
  Set("fault.medium_error_lba", "600");
  MakeModule();
  Sources();
  std::vector<std::string> errors;
  RecordWriteDone(errors);
  const size_t mark = Finishes();
  BurnDisc(List());
  ASSERT_TRUE(WaitFinished(mark));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("WRITER ERROR [", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("WRITE ERROR"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[0].back(), ']');
  EXPECT_TRUE(LogHas("Ошибка записи: " + errors[0]));
  EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
  EXPECT_TRUE(Commands(0x5B).empty());
  EXPECT_TRUE(Commands(0x1E).empty());  // no restore: the medium stays as it is
  EXPECT_FALSE(Busy());
}

// An abort mid-burn, with and without opening the tray: the log line with
// errors, no close and no restore.
TEST_F(BurnDiscTest, AbortMidBurnWithAndWithoutTheTray) {
  for (int openTray : {0, 1}) {
    SCOPED_TRACE(openTray);
    InsertDisc(Medium::CdR);
    Set("knob.pace", "600");
    if (!module) {
      MakeModule();
      ASSERT_TRUE(vrec::InstallFakeDriveLetter('E', dir, vrec::ScsiAddress{0, 0, 1, 0}));
    }
    Sources();
    standin::ClearSound();
    rec->ClearLog();
    const size_t mark = Finishes();
    BurnDisc(List());
    ASSERT_TRUE(WrittenBeyond(300000));
    EXPECT_EQ(Call("AbortOperation", {openTray}).ToText(), "Произведено прерывание текущей операции с компакт-диском;");
    ASSERT_TRUE(WaitFinished(mark));
    EXPECT_TRUE(LogHas(std::string("Ошибка записи: ") + device_text::kOperationAborted));
    EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
    EXPECT_TRUE(Commands(0x5B).empty());
    EXPECT_TRUE(Commands(0x1E).empty());
    EXPECT_FALSE(Busy());
    const std::string mci = standin::MciCommands();
    EXPECT_EQ(mci.find("Set cdaudio door open wait") != std::string::npos, openTray == 1) << mci;
  }
}

// A source file that disappears while the burn runs: the message through
// write-done, FileInProcess naming the file at that moment.
TEST_F(BurnDiscTest, SourceFileThatCannotBeOpenedMidBurn) {
  InsertDisc(Medium::DvdPlusRw);
  Set("knob.pace", "2000");
  MakeModule();
  tree.root = work + "/src";
  mkdir(tree.root.c_str(), 0755);
  tree.Add("DATA/a_big.bin", 12 * 1048576, 1);  // more than the cache holds
  tree.Add("DATA/z_late.txt", 5000, 2);
  std::vector<std::string> errors, files;
  module->burner->OnWriteDone = [&](void* s, const std::string& e) {
    errors.push_back(e);
    files.push_back(Get("FileInProcess").ToText());
    module->HandleWriteDone(s, e);
  };
  const size_t mark = Finishes();
  BurnDisc(Sys(tree.root + "/DATA"));
  ASSERT_EQ(unlink((tree.root + "/DATA/z_late.txt").c_str()), 0);
  ASSERT_TRUE(WaitFinished(mark));
  ASSERT_EQ(errors.size(), 1u);
  const std::string late = Sys(tree.root + "/DATA/z_late.txt");
  EXPECT_EQ(errors[0], "CAN'T OPEN FILE \"" + late + "\" OR FILE IS IN USES BY OTHER SOFTWARE");
  EXPECT_EQ(files[0], late);
  EXPECT_TRUE(LogHas("Ошибка записи: " + errors[0]));
  EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
  EXPECT_FALSE(Busy());
}

// A second recording command while one runs is refused with a log line;
// the running burn goes on and ends well.
TEST_F(BurnDiscTest, ACommandWhileABurnRunsIsRefused) {
  InsertDisc(Medium::DvdRam);
  Set("knob.pace", "3000");
  MakeModule();
  Sources();
  const size_t mark = Finishes();
  BurnDisc(List());
  ASSERT_TRUE(recording::RecordingBusy());
  BurnDisc(List(), "OTHER");
  Call("CreateISO", {List(), Sys(work + "/x.iso")});
  Call("BurnISO", {Sys(work + "/x.iso"), "X", device, "Max"});
  EXPECT_EQ(Call("EraseDisc", {1}).IsEmpty(), true);
  EXPECT_EQ(LogCount("Операция отклонена: идет запись или стирание диска."), 4u);
  ASSERT_TRUE(WaitFinished(mark));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_EQ(CompareSession(DiscImage(), 0, tree.files), "");
  EXPECT_FALSE(platform::FileExists(Sys(work + "/x.iso")));
}

// Destroying the module while a burn runs ends the engine's threads first.
TEST_F(BurnDiscTest, ModuleDestroyedWhileBurning) {
  InsertDisc(Medium::CdR);
  Set("knob.pace", "500");
  MakeModule();
  Sources();
  BurnDisc(List());
  ASSERT_TRUE(recording::RecordingBusy());
  module.reset();
  EXPECT_FALSE(recording::RecordingBusy());
  EXPECT_FALSE(recording::Engine().ActiveWriter);
}
