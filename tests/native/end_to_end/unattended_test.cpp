// A job nobody watches: with Unattended 1 no command shows a box or waits
// for a person, and IsBusy, LastResult and LastError tell the script how
// each command ended; with Unattended 0 the boxes are today's. Each case
// runs in both modes on a fresh module.
#include <fstream>
#include <functional>

#include "common/file_size_limit.h"
#include "device/texts.h"
#include "platform/text.h"
#include "service_fixture.h"
#include "tests/standins/message_boxes.h"

using namespace e2e;
using vrec::Medium;

namespace {

const std::string kTrayEmpty = "Лоток дисковода пуст. Установите диск.";
const std::string kNoSpace =
    "Ошибка.Объем свободного места на диске меньше,\r\nчем объем подготовленных данных для записи;";
const std::string kNotIso = "Выбранный файл не является файлом образа ISO.";
const std::string kOverwrite = "Выбранный файл существует. Перезаписать?";
const std::string kParamError = "Ошибка при назначении параметров.";
const std::string kNoSession = "На диске нет сессии с таким номером.";
const std::string kDiscComplete =
    "Диск финализирован (закрыт): дописать на него нельзя. Установите чистый или дописываемый диск.";
const std::string kReplaceDisc = "Что делать: замените диск (он поврежден или плохого качества) и запишите копию заново.";
const std::string kDamaged = "Что делать: не доверяйте этому диску - запишите копию заново на новый диск.";
const std::string kCheckDrive =
    "Что делать: почистите привод, проверьте его и его кабель (или возьмите другой привод) и запишите копию заново.";
const std::string kWriteProtected = "Что делать: диск защищен от записи - снимите защиту или установите другой диск.";
const std::string kDiscFull = "Что делать: на диске нет места - установите новый диск.";
const std::string kGeneral = "Что делать: проверьте диск, привод и исходные файлы и запишите копию заново.";
const std::string kNotReady = "Что делать: проверьте, что диск вставлен и лоток закрыт, и запишите копию заново.";

class UnattendedTest : public ServiceTest {
 protected:
  // A fresh module on a fresh disc, in the mode of the case.
  void Start(Medium m, bool unattended) {
    module.reset();
    aspi::ShutdownTransport();
    InsertDisc(m == Medium::None ? Medium::CdR : m);
    if (m == Medium::None) rec->Modify([](vrec::Drive& d) { d.RemoveDisc(); });
    for (const char* fault : {"fault.corrupt_lba", "fault.medium_error_lba", "fault.read_error_lba", "fault.sense_script"}) Set(fault, "none");
    for (const char* knob : {"knob.pace", "knob.close_ms", "knob.read_pace", "knob.long_op_polls"}) Set(knob, "0");
    MakeModule();
    errors.clear();
    module->methodTable.HostErrorLog = [this](const THostError& e) { errors.push_back(e); };
    script::Set(module->methodTable, "Unattended", Variant(unattended ? 1 : 0));
    script::Set(module->methodTable, "VerifyAfterWrite", Variant(0));  // kept by the engine across modules
    standin::ClearBoxes();
    tree = SourceTree();
    tree.root = work + "/src";
    RemoveTree(tree.root);
    RemoveTree(Target());
    mkdir(tree.root.c_str(), 0755);
    tree.Add("DATA/a.bin", 300000, 1);
    tree.Add("DATA/sub/b.txt", 10, 2);
    tree.Add("REPORT.TXT", 4000, 4);
  }
  std::string List() { return Sys(tree.root + "/DATA") + "," + Sys(tree.root + "/REPORT.TXT"); }
  // The folder a restore goes to; Start leaves none there.
  std::string Target() { return work + "/restored"; }
  // The list burnt as the disc's first session, done without errors.
  void BurnAndWait() {
    EXPECT_TRUE(BurnDisc(List()).IsEmpty());
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(Int("LastResult"), 1);
  }
  Variant BurnDisc(const std::string& list, const std::string& drive = "") {
    return Call("BurnDisc", {list, "BACKUP", drive.empty() ? device : drive, "Max"});
  }
  // Polls as a script does until IsBusy reads 0.
  bool WaitIdle(unsigned ms = 120000) {
    return platform::PumpMessagesUntil(
        [&] {
          Call("Position");
          return Int("IsBusy") == 0;
        },
        ms);
  }
  std::string BigFile() {
    const std::string big = work + "/big.bin";
    { std::ofstream(big).close(); }
    EXPECT_EQ(truncate(big.c_str(), 690LL * 1024000), 0);
    return Sys(big);
  }
  std::string OldIso() {
    const std::string iso = work + "/old.iso";
    { std::ofstream(iso) << std::string(4096, 'o'); }
    return iso;
  }

  SourceTree tree;
  std::vector<THostError> errors;
};

struct Outcome {
  int result;             // LastResult once the command ended
  std::string error;      // LastError starts with this
  std::string returned;   // the command's result text with Unattended 1
  std::string box;        // the box of Unattended 0; empty: none
  int attendedResult = -1;  // LastResult with Unattended 0 when it differs
  bool inReport = true;     // the cause is a line of the report
  std::string advice;       // the line after the drive's text that says what to do
};

struct Case {
  const char* name;
  Medium medium;
  // Runs the command and waits until it has ended.
  std::function<Variant()> run;
  Outcome outcome;
};

}  // namespace

// Every case in both modes: with 1 no box, the result text, LastResult and
// LastError; with 0 today's box (answered by its default button) and the
// same LastResult.
TEST_F(UnattendedTest, EveryFailureEndsWithItsOutcomeAndNoBoxUnattended) {
  const std::string notEmpty =
      "Папка \"" + Sys(Target()) + "\" не пуста: восстановление идет только в новую или пустую папку.";
  const Case cases[] = {
      {"no disc", Medium::None, [this] { return BurnDisc(List()); },
       {3, kTrayEmpty, kTrayEmpty, "", -1, false}},
      {"unknown drive", Medium::CdR, [this] { return BurnDisc(List(), "9:9:9 NOSUCH DRIVE"); },
       {3, "Привод 9:9:9 NOSUCH DRIVE не найден.", kTrayEmpty, ""}},
      {"full disc", Medium::CdR, [this] { return BurnDisc(BigFile()); },
       {3, kNoSpace, kNoSpace, kNoSpace}},
      {"finalized disc", Medium::CdR,
       [this] {
         Call("FinalizeDisc", {1});
         BurnDisc(List());
         EXPECT_TRUE(WaitIdle());
         EXPECT_EQ(Int("LastResult"), 1);
         Call("FinalizeDisc", {0});
         return BurnDisc(List());
       },
       {3, kDiscComplete, kNoSpace, kNoSpace}},
      {"existing ISO, OverwriteISO 0", Medium::CdR,
       [this] {
         standin::QueueAnswer(platform::kAnswerNo);
         return Call("CreateISO", {List(), Sys(OldIso())});
       },
       {3, kOverwrite, kOverwrite, kOverwrite, 4}},  // the person said no
      {"a name that is not .iso", Medium::CdR,
       [this] { return Call("CreateISO", {List(), Sys(work + "/backup.img")}); },
       {3, kNotIso, kNotIso, kNotIso}},
      {"a missing source", Medium::CdR,
       [this] { return Call("CreateISO", {Sys(work + "/missing"), Sys(work + "/x.iso")}); },
       {3, "Источник данных не найден: \"" + Sys(work + "/missing") + "\".", "", ""}},
      {"a missing source to burn", Medium::CdR,
       [this] { return BurnDisc(List() + "," + Sys(work + "/missing.txt")); },
       {3, "Источник данных не найден: \"" + Sys(work + "/missing.txt") + "\".", "", ""}},
      {"a write error", Medium::DvdR,
       [this] {
         Set("fault.medium_error_lba", "300");
         Variant r = BurnDisc(List());
         EXPECT_TRUE(WaitIdle());
         return r;
       },
       {3, "Ошибка записи: WRITER ERROR [", "", "", -1, true, kReplaceDisc}},
      {"a failed check", Medium::CdR,
       [this] {
         // A block of a file's data: its bytes are the same every run, so
         // its check byte always shows which block differs (the volume
         // descriptor at 16 holds the time of the burn).
         Set("fault.corrupt_lba", "200");
         script::Set(module->methodTable, "VerifyAfterWrite", Variant(1));
         Variant r = BurnDisc(List());
         EXPECT_TRUE(WaitIdle());
         return r;
       },
       {3, "Ошибка проверки: блок 200 (файл \"\\DATA\\a.bin\") прочитан с диска не таким", "", "", -1, true, kDamaged}},
      {"an abort", Medium::CdR,
       [this] {
         Set("knob.pace", "600");
         Variant r = BurnDisc(List());
         EXPECT_EQ(Int("IsBusy"), 1);
         Call("AbortOperation", {0});
         EXPECT_TRUE(WaitIdle());
         return r;
       },
       {4, std::string("Ошибка записи: ") + device_text::kOperationAborted, "", ""}},
      {"a method called with bad parameters", Medium::CdR,
       [this] { return Call("BurnDisc", {List(), "BACKUP", device, "fast"}); },
       {3, "Ошибка выполнения метода BurnDisc / ЗаписатьДиск", "", "Ошибка выполнения метода BurnDisc / ЗаписатьДиск"}},
      {"an erase with a bad mode", Medium::CdRw, [this] { return Call("EraseDisc", {7}); },
       {3, kParamError, "Условия проверены;", "", -1, false}},
      {"an erase the drive refuses", Medium::CdRw,
       [this] {
         Set("fault.sense_script", "A1:04/44/00");
         return Call("EraseDisc", {1});
       },
       {3, "Ошибка стирания: HARDWARE ERROR", "Условия проверены;", "", -1, true, kCheckDrive}},
      {"a restore into a folder that is not empty", Medium::CdR,
       [this] {
         BurnAndWait();
         mkdir(Target().c_str(), 0755);
         { std::ofstream(Target() + "/mine.txt") << "mine"; }
         return Call("RestoreSession", {1, Sys(Target())});
       },
       {3, notEmpty, notEmpty, ""}},
      {"a restore with no disc", Medium::None, [this] { return Call("RestoreSession", {1, Sys(Target())}); },
       {3, kTrayEmpty, kTrayEmpty, ""}},
      {"a restore of a session the disc does not have", Medium::CdR,
       [this] {
         BurnAndWait();
         return Call("RestoreSession", {7, Sys(Target())});
       },
       {3, kNoSession, kNoSession, ""}},
      {"a restore with a file that does not read", Medium::CdR,
       [this] {
         BurnAndWait();
         Set("fault.read_error_lba", "200");  // in a.bin's data
         Variant r = Call("RestoreSession", {1, Sys(Target())});
         EXPECT_TRUE(WaitIdle());
         return r;
       },
       {3, "Файл \"\\DATA\\a.bin\" не восстановлен: блок 200 не читается: ", "", ""}},
      {"a restore into a folder that runs full", Medium::CdR,
       [this] {
         BurnAndWait();
         FileSizeLimit full(100000);
         EXPECT_TRUE(full.Set());
         Variant r = Call("RestoreSession", {1, Sys(Target())});
         EXPECT_TRUE(WaitIdle());
         return r;
       },
       {3, "Восстановление остановлено: папка не принимает запись: ", "", ""}},
      {"a restore stopped by the user", Medium::CdR,
       [this] {
         BurnAndWait();
         Set("knob.read_pace", "100");
         Variant r = Call("RestoreSession", {1, Sys(Target())});
         EXPECT_EQ(Int("IsBusy"), 1);
         Call("AbortOperation", {0});
         EXPECT_TRUE(WaitIdle());
         return r;
       },
       {4, "Восстановление прервано пользователем.", "", ""}},
      {"a restore called with bad parameters", Medium::CdR,
       [this] { return Call("RestoreSession", {"первая", Sys(Target())}); },
       {3, "Ошибка выполнения метода RestoreSession / ВосстановитьСессию", "",
        "Ошибка выполнения метода RestoreSession / ВосстановитьСессию"}},
  };
  for (const Case& c : cases) {
    for (bool unattended : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (unattended ? ", unattended" : ", attended"));
      Start(c.medium, unattended);
      EXPECT_EQ(Int("LastResult"), 0);
      const Variant returned = c.run();
      ASSERT_TRUE(WaitIdle());
      const int result = !unattended && c.outcome.attendedResult >= 0 ? c.outcome.attendedResult : c.outcome.result;
      EXPECT_EQ(Int("LastResult"), result) << ::testing::PrintToString(LogTexts());
      const std::string lastError = Get("LastError").ToText();
      EXPECT_EQ(lastError.rfind(c.outcome.error, 0), 0u) << lastError;
      const std::vector<standin::ShownMessageBox> boxes = standin::ShownBoxes();
      // The report file a job leaves: the cause is in it, in Windows-1251
      // (a method error only where nobody saw its box).
      const std::string reportFile = work + "/report.txt";
      unlink(reportFile.c_str());
      EXPECT_EQ(Call("SaveReport", {Sys(reportFile)}).ToText(), "");
      const std::vector<uint8_t> saved = ReadFileBytes(reportFile);
      const std::string savedText(saved.begin(), saved.end());
      const bool causeLogged = c.outcome.error.rfind("Ошибка выполнения метода", 0) != 0 || unattended;
      if (causeLogged && c.outcome.inReport) {
        EXPECT_NE(savedText.find(platform::Windows1251FromUtf8(c.outcome.error)), std::string::npos) << savedText;
      }
      if (unattended) {
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
        if (!c.outcome.returned.empty()) {
          EXPECT_EQ(returned.ToText(), c.outcome.returned);
        } else {
          EXPECT_TRUE(returned.IsEmpty() || returned.ToText().empty()) << returned.ToText();
        }
      } else if (c.outcome.box.empty()) {
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
      } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.outcome.box);
      }
      // A failed write or check says what to do right after the drive's own
      // text, attended or not; nothing else ends with such a line.
      const std::vector<std::string> lines = LogTexts();
      size_t advice = lines.size();
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("Что делать:", 0) == 0) advice = i;
      if (!c.outcome.advice.empty()) {
        ASSERT_LT(advice, lines.size()) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[advice], c.outcome.advice);
        const std::string before = lines[advice - 1];
        EXPECT_TRUE(before.rfind("Ошибка записи: ", 0) == 0 || before.rfind("Ошибка стирания: ", 0) == 0) << before;
      } else {
        EXPECT_EQ(advice, lines.size()) << lines[advice];
      }
      // A method error reaches the host's error log only unattended, with a
      // failure code that shows no box and a scode that raises it.
      const bool methodError = c.outcome.error.rfind("Ошибка выполнения метода", 0) == 0;
      if (methodError && unattended) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 1006);
        EXPECT_EQ(errors[0].scode, static_cast<int32_t>(0x80004005u));
        EXPECT_EQ(errors[0].description, c.outcome.error);
        const size_t name = c.outcome.error.find("метода ") + std::string("метода ").size();
        EXPECT_EQ(errors[0].name, c.outcome.error.substr(name, c.outcome.error.find(" /") - name));
        EXPECT_TRUE(LogHas(c.outcome.error));
      } else {
        EXPECT_TRUE(errors.empty());
      }
    }
  }
}

// IsBusy is the one flag a script waits on: 1 from the call through the
// data, the close (made slow here), the finalize and the check after write,
// while IsBurnNow has dropped long before; 0 only once the report's last
// line is written, and then LastResult is there. Until then LastResult is 0.
TEST_F(UnattendedTest, IsBusyCoversCloseFinalizeAndCheckUntilTheLastLine) {
  for (Medium m : {Medium::CdR, Medium::DvdPlusR}) {
    SCOPED_TRACE(vrec::NameOf(m));
    Start(m, true);
    // The closes take seconds. A CD closes with Immed: the drive answers
    // NOT READY for a few readiness polls (half a second each here). A
    // DVD+R closes without: the drive answers none of its closes and the
    // writer gives up on each after its time limit (a hundredth here,
    // 1.8 s), then waits until the drive is ready.
    if (m == Medium::DvdPlusR) {
      device::Timing().divisor = 100;
      device::Timing().limitFloorMs = 1000;
      Set("knob.close_ms", "2500");
    } else {
      Set("knob.long_op_polls", "6");
    }
    Set("knob.read_pace", "1000");  // the check's read-back takes its time too
    Call("FinalizeDisc", {1});
    script::Set(module->methodTable, "VerifyAfterWrite", Variant(1));
    EXPECT_TRUE(BurnDisc(List()).IsEmpty());
    bool busyAfterData = false, busyWhileChecking = false, zeroSeen = false;
    std::string lastLineAtZero;
    int resultAtZero = -1;
    ASSERT_TRUE(platform::PumpMessagesUntil(
        [&] {
          Call("Position");
          const int busy = Int("IsBusy");
          if (std::getenv("REC_TEST_DUMP"))
            std::printf("%llu busy %d burn %d fin %d verify %d\n", (unsigned long long)platform::TickCountMs(), busy,
                        Int("IsBurnNow"), Int("IsFinalizingTrackNow"), Int("IsVerifyNow"));
          if (busy) {
            EXPECT_EQ(Int("LastResult"), 0);
            EXPECT_EQ(Get("LastError").ToText(), "");
            if (!Int("IsBurnNow")) busyAfterData = true;
            if (Int("IsVerifyNow")) busyWhileChecking = true;
            return false;
          }
          zeroSeen = true;
          lastLineAtZero = LastLog();
          resultAtZero = Int("LastResult");
          return true;
        },
        180000));
    ASSERT_TRUE(zeroSeen);
    EXPECT_TRUE(busyAfterData);
    EXPECT_TRUE(busyWhileChecking);
    EXPECT_EQ(lastLineAtZero, "Запись завершена - без ошибок.");
    EXPECT_EQ(resultAtZero, 1);
    EXPECT_EQ(Get("LastError").ToText(), "");
    EXPECT_TRUE(LogHas("Проверка записанных данных завершена - без ошибок."));
    EXPECT_EQ(CompareSession(DiscImage(), 0, tree.files), "");
    EXPECT_TRUE(standin::ShownBoxes().empty());
    device::Timing().divisor = 10;
    device::Timing().limitFloorMs = 180000;
  }
}

// An existing image file: OverwriteISO 1 makes the new one in its place
// without a question; unattended, a name in capitals is an ISO name too,
// while attended it keeps today's box.
TEST_F(UnattendedTest, OverwriteIsoAnswersTheQuestionAndCapitalsAreAnIsoName) {
  Start(Medium::CdR, true);
  script::Set(module->methodTable, "OverwriteISO", Variant(1));
  EXPECT_EQ(Int("OverwriteISO"), 1);
  const std::string iso = OldIso();
  Call("CreateISO", {List(), Sys(iso)});
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Int("LastResult"), 1);
  EXPECT_EQ(Get("LastError").ToText(), "");
  EXPECT_TRUE(LogHas(kOverwrite));  // logged as it always was
  EXPECT_TRUE(standin::ShownBoxes().empty());
  EXPECT_EQ(CompareSession(iso, 0, tree.files), "");

  const std::string capitals = work + "/ARHIV.ISO";
  Call("CreateISO", {List(), Sys(capitals)});
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Int("LastResult"), 1);
  EXPECT_EQ(CompareSession(capitals, 0, tree.files), "");

  Start(Medium::CdR, false);
  unlink(capitals.c_str());
  Call("CreateISO", {List(), Sys(capitals)});
  ASSERT_EQ(standin::ShownBoxes().size(), 1u);
  EXPECT_EQ(standin::ShownBoxes()[0].text, kNotIso);
  EXPECT_EQ(Int("LastResult"), 3);
  EXPECT_FALSE(platform::FileExists(Sys(capitals)));
}

// Without a host error log a method error is the log line alone; Unattended
// reads back what was written, and a value other than 1 is 0.
TEST_F(UnattendedTest, AMethodErrorWithoutAnErrorLogIsTheLogLine) {
  Start(Medium::CdRw, true);
  module->methodTable.HostErrorLog = nullptr;
  Call("EraseDisc", {"fast"});
  EXPECT_TRUE(standin::ShownBoxes().empty());
  EXPECT_EQ(LastLog(), "Ошибка выполнения метода EraseDisc / СтеретьДиск");
  EXPECT_EQ(Int("LastResult"), 3);
  EXPECT_EQ(Get("LastError").ToText(), "Ошибка выполнения метода EraseDisc / СтеретьДиск");
  EXPECT_EQ(Int("IsBusy"), 0);
  for (const Variant& v : {Variant(2), Variant("1"), Variant()}) {
    script::Set(module->methodTable, "Unattended", v);
    EXPECT_EQ(Int("Unattended"), v == Variant(1) ? 1 : 0);
  }
  // A short method that raises leaves the last outcome alone.
  script::Set(module->methodTable, "Unattended", Variant(1));
  Call("CheckDrives", {"abc"});
  EXPECT_EQ(LastLog(), "Ошибка выполнения метода CheckDrives / ОпределитьПриводы");
  EXPECT_EQ(Get("LastError").ToText(), "Ошибка выполнения метода EraseDisc / СтеретьДиск");
}

namespace {


struct AdviceCase {
  const char* name;
  Medium medium;
  const char* script;  // fault.sense_script; "" for none
  // Runs the command (the test waits until IsBusy reads 0).
  std::function<void()> run;
  std::string advice;  // the one line that says what to do; empty: none
  std::string before;  // the line right before it starts with this; empty: not checked
  std::string verdict;  // the report's last line
};

}  // namespace

// Every failed write, erase or check, attended or not, says once what to
// do next, chosen from the drive's sense: right after the line with the
// drive's own text, before the verdict, which stays the last line. A
// command that succeeded, or that the user stopped, has no such line.
TEST_F(UnattendedTest, EveryFailedWriteEraseOrCheckSaysOnceWhatToDo) {
  const std::string kWriteError = "Ошибка записи: WRITER ERROR [";
  const std::string kWriteDone = "Запись завершена - с ошибками.";
  const std::string kWriteClean = "Запись завершена - без ошибок.";
  const std::string kCheckFailed = "Проверка записанных данных завершена - с ошибками.";
  auto burn = [this] { BurnDisc(List()); };
  auto image = [this] {
    const std::string iso = work + "/made.iso";
    unlink(iso.c_str());
    Call("CreateISO", {List(), Sys(iso)});
    return iso;
  };
  const AdviceCase cases[] = {
      {"write: medium error", Medium::CdR, "2A:03/0C/00", burn, kReplaceDisc, kWriteError + "MEDIUM ERROR", kWriteDone},
      {"write: hardware error", Medium::DvdR, "2A:04/08/03", burn, kCheckDrive, kWriteError + "HARDWARE ERROR",
       kWriteDone},
      {"write: write protected", Medium::CdR, "2A:07/27/00", burn, kWriteProtected, kWriteError + "DATA PROTECT",
       kWriteDone},
      {"write: beyond the disc's end", Medium::DvdR, "2A@3:05/21/00", burn, kDiscFull, kWriteError, kWriteDone},
      {"image burn: medium error", Medium::CdR, "",
       [this, image] {
         const std::string iso = image();
         EXPECT_TRUE(WaitIdle());
         EXPECT_EQ(Int("LastResult"), 1);
         Set("fault.sense_script", "2A@2:03/0C/00");
         Call("BurnISO", {Sys(iso), "BACKUP", device, "Max"});
       },
       kReplaceDisc, kWriteError + "MEDIUM ERROR", kWriteDone},
      {"image file: the folder takes nothing", Medium::CdR, "",
       [this, image] {
         FileSizeLimit full(1);
         ASSERT_TRUE(full.Set());
         image();
         EXPECT_TRUE(WaitIdle());
       },
       kGeneral, kWriteError, kWriteDone},
      {"check after write: damage", Medium::CdR, "",
       [this] {
         Set("fault.corrupt_lba", "16");
         script::Set(module->methodTable, "VerifyAfterWrite", Variant(1));
         BurnDisc(List());
       },
       kDamaged, "Ошибка записи: VERIFY ERROR [", kWriteDone},
      {"disc check: damage", Medium::CdR, "",
       [this] {
         BurnDisc(List());
         EXPECT_TRUE(WaitIdle());
         EXPECT_EQ(Int("LastResult"), 1);
         Set("fault.read_error_lba", "200");  // in a file's data
         EXPECT_TRUE(Call("VerifyDisc", {1}).IsEmpty());
       },
       kDamaged, "Сбойных блоков: ", kCheckFailed},
      {"erase: the drive refuses it", Medium::CdRw, "A1:04/44/00", [this] { Call("EraseDisc", {1}); }, kCheckDrive,
       "Ошибка стирания: HARDWARE ERROR", kWriteDone},
      {"erase: the disc taken out meanwhile", Medium::CdRw, "",
       [this] {
         Set("knob.pace", "600");  // the blanking takes its time
         Call("EraseDisc", {1});
         EXPECT_EQ(Int("IsBusy"), 1);
         rec->Modify([](vrec::Drive& d) { d.RemoveDisc(); });
       },
       kNotReady, "Ошибка стирания: NOT READY", kWriteDone},
      {"write: done", Medium::CdR, "", burn, "", "", kWriteClean},
      {"image file: done", Medium::CdR, "", [image] { image(); }, "", "", kWriteClean},
      {"disc check: clean", Medium::CdR, "",
       [this] {
         BurnDisc(List());
         EXPECT_TRUE(WaitIdle());
         Call("VerifyDisc", {1});
       },
       "", "", "Проверка записанных данных завершена - без ошибок."},
      {"erase: done", Medium::CdRw, "", [this] { Call("EraseDisc", {1}); }, "", "", kWriteClean},
      {"write: stopped by the user", Medium::CdR, "",
       [this] {
         Set("knob.pace", "600");
         BurnDisc(List());
         Call("AbortOperation", {0});
       },
       "", "", kWriteDone},
  };
  for (const AdviceCase& c : cases) {
    for (bool unattended : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (unattended ? ", unattended" : ", attended"));
      Start(c.medium, unattended);
      if (*c.script) Set("fault.sense_script", c.script);
      c.run();
      ASSERT_TRUE(WaitIdle());
      const std::vector<std::string> lines = LogTexts();
      std::vector<size_t> advice;
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("Что делать:", 0) == 0) advice.push_back(i);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.verdict) << ::testing::PrintToString(lines);
      if (c.advice.empty()) {
        EXPECT_TRUE(advice.empty()) << ::testing::PrintToString(lines);
        EXPECT_NE(Int("LastResult"), 3);
        continue;
      }
      ASSERT_EQ(advice.size(), 1u) << ::testing::PrintToString(lines);
      EXPECT_EQ(lines[advice[0]], c.advice);
      if (!c.before.empty()) {
        ASSERT_GT(advice[0], 0u);
        EXPECT_EQ(lines[advice[0] - 1].rfind(c.before, 0), 0u) << lines[advice[0] - 1];
      }
      EXPECT_EQ(Int("LastResult"), 3);
      EXPECT_TRUE(standin::ShownBoxes().empty());
    }
  }
}

// A restore is a long command like a burn: IsBusy 1 and LastResult 0 while
// it runs, 1 with no LastError once every file is back. A restore refused
// while another operation runs (the restore itself, or a burn) leaves that
// operation's outcome alone, as a refused burn does.
TEST_F(UnattendedTest, ARestoreEndsWithItsOutcome) {
  const std::string kRestoreBusy = "Операция отклонена: идет запись, стирание, проверка или восстановление диска.";
  Start(Medium::CdR, true);
  // The last outcome before it is a failure: the restore's own replaces it.
  EXPECT_EQ(Call("RestoreSession", {7, Sys(Target())}).ToText(), "На диске нет сессии с таким номером.");
  EXPECT_EQ(Int("LastResult"), 3);
  BurnAndWait();
  Set("knob.read_pace", "300");
  ASSERT_TRUE(Call("RestoreSession", {1, Sys(Target())}).IsEmpty());
  EXPECT_EQ(Int("IsBusy"), 1);
  EXPECT_EQ(Int("LastResult"), 0);
  EXPECT_EQ(Get("LastError").ToText(), "");
  EXPECT_EQ(Call("RestoreSession", {1, Sys(work + "/second")}).ToText(), kRestoreBusy);
  EXPECT_EQ(Int("IsBusy"), 1);
  EXPECT_EQ(Int("LastResult"), 0);
  EXPECT_EQ(Get("LastError").ToText(), "");
  bool zeroWhileBusy = true;
  std::string lastLineAtZero;
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        Call("Position");
        if (Int("IsBusy")) {
          zeroWhileBusy = zeroWhileBusy && Int("LastResult") == 0;
          return false;
        }
        lastLineAtZero = LastLog();
        return true;
      },
      120000));
  EXPECT_TRUE(zeroWhileBusy);
  EXPECT_EQ(lastLineAtZero, "Восстановление завершено - без ошибок.");
  EXPECT_EQ(Int("LastResult"), 1);
  EXPECT_EQ(Get("LastError").ToText(), "");
  int status = 0;
  const std::string differences = Shell("diff -r '" + tree.root + "' '" + Target() + "'", &status);
  EXPECT_EQ(status, 0) << differences;

  // Refused while a burn runs: the burn's outcome is the one that counts.
  // (The burn ends on the main thread, which runs nothing in between; the
  // drive answers NOT READY to a few polls while it closes besides.)
  Set("knob.read_pace", "0");
  Set("knob.long_op_polls", "6");
  EXPECT_TRUE(BurnDisc(List()).IsEmpty());
  EXPECT_EQ(Call("RestoreSession", {1, Sys(work + "/third")}).ToText(), kRestoreBusy);
  EXPECT_EQ(Int("IsBusy"), 1);
  EXPECT_EQ(Int("LastResult"), 0);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Int("LastResult"), 1);
  EXPECT_EQ(Get("LastError").ToText(), "");
  EXPECT_FALSE(platform::DirectoryExists(Sys(work + "/third")));
  EXPECT_TRUE(standin::ShownBoxes().empty());
}
