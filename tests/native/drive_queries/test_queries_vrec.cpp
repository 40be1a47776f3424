// The script's drive and disc queries against the virtual recorder, for
// each medium and for the drive states that must give neutral answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "device/transport.h"
#include "common/script_calls.h"
#include "frame/method_table.h"
#include "image/burner.h"
#include "platform/dialogs.h"
#include "platform/dispatcher.h"
#include "platform/passthrough.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "service/service_module.h"
#include "tools/vrec/inprocess.h"
#include "tests/standins/drive_letters.h"
#include "tests/standins/message_boxes.h"
#include "tests/standins/registry_store.h"

namespace {

using vrec::Medium;

// mkdtemp replaces the X's in place, so the template has to be a writable array and not a string
// literal. A failure comes back as an empty string, which SetUp turns into a fatal assertion
// before it installs a recorder.
std::string TempDir() {
  char templ[] = "/tmp/arkburn-queries-XXXXXX";
  const char* dir = mkdtemp(templ);
  return dir ? dir : "";
}

// A small ISO 9660 volume: system area, primary descriptor at 16 saying
// `blocks`, terminator at 17, zeros up to `blocks`.
std::string WriteIsoImage(const std::string& dir, uint32_t blocks) {
  // `blocks` must be at least 18: the two descriptors are written at blocks 16 and 17 with no
  // check against the buffer's size.
  std::vector<uint8_t> image(size_t(blocks) * 2048, 0);
  uint8_t* pvd = &image[16 * 2048];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  // ISO 9660 stores the volume size twice, little-endian at 80..83 and big-endian at 84..87. For
  // 640 blocks (0x280) bytes 80 and 81 become 80 02, and bytes 86 and 87 become 02 80.
  for (int i = 0; i < 4; ++i) {
    pvd[80 + i] = uint8_t(blocks >> (8 * i));
    pvd[87 - i] = uint8_t(blocks >> (8 * i));
  }
  uint8_t* term = &image[17 * 2048];
  term[0] = 0xFF;
  std::memcpy(term + 1, "CD001", 5);
  term[6] = 1;
  const std::string path = dir + "/volume.iso";
  // The stream is a temporary, closed at the end of this statement, so the file is complete on
  // disk before a caller opens the returned path.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  return path;
}

// Records `blocks` in the open session and closes it, keeping the disc open.
void AddClosedSession(vrec::Disc& d, uint32_t blocks) {
  // CheckWrite fills in the track that Record then writes to, so the order of these calls matters.
  // A failing ASSERT returns from this helper only; the caller carries on with the disc as it is
  // at that point.
  int track = -1;
  ASSERT_EQ(d.CheckWrite(d.NextWritableAddress(), blocks, &track).key, 0);
  d.Record(track, blocks);
  ASSERT_EQ(d.CloseSession(true).key, 0);
}

class VrecQueriesTest : public ::testing::Test {
 protected:
  // The transport is shut down before the recorder goes in, so a library loaded by an earlier test
  // cannot stay in use. The separators are fixed because the expected sizes are compared as
  // formatted text.
  void SetUp() override {
    platform::BindMainThread();
    standin::ClearRegistry();
    standin::ClearBoxes();
    standin::SetFakeDriveProvider(nullptr);
    platform::OverrideRegionalSettings({".", ",", ":"});
    aspi::ShutdownTransport();
    dir = TempDir();
    ASSERT_FALSE(dir.empty());
    std::string error;
    rec = vrec::InstallInProcess(dir, &error);
    ASSERT_TRUE(rec) << error;
    rec->Modify([](vrec::Drive& d) {
      // No polls spent becoming ready: without this, the timing tests would also measure the
      // drive's load time.
      d.becomingReadyPolls = 0;
      d.settings.readyPollsAfterLoad = 0;
      d.settings.letter = "E";
    });
    module = std::make_unique<TServiceModule>();
  }
  // Takes things down from user to provider: the module, then the transport it works through, then
  // the recorder behind that. The directory goes last, when the recorder no longer needs it.
  void TearDown() override {
    module.reset();
    aspi::ShutdownTransport();
    rec.reset();
    vrec::UninstallAll();
    platform::ResetRegionalSettings();
    (void)std::system(("rm -rf '" + dir + "'").c_str());
  }
  // The resets come after InsertDisc so that they hold for the new disc: the first query meets a
  // ready drive with no media-change condition waiting to be reported.
  void Insert(const vrec::Disc& d) {
    rec->Modify([&](vrec::Drive& drive) {
      drive.InsertDisc(d);
      drive.becomingReadyPolls = 0;
      drive.unitAttention = false;
    });
  }
  // Works on its own copy of the arguments and keeps that copy in lastParams after the call, so a
  // test can read a value the method wrote back into a parameter, as WriteSpeed does with its
  // first one.
  Variant Call(const char* name, std::vector<Variant> host = {}) {
    Variant ret = script::Call(module->methodTable, name, host);
    lastParams = host;
    return ret;
  }
  Variant Get(const char* name) { return script::Get(module->methodTable, name); }
  std::string Text(const char* name) { return Get(name).RawText(); }

  std::string dir;
  std::shared_ptr<vrec::Recorder> rec;
  std::unique_ptr<TServiceModule> module;
  std::vector<Variant> lastParams;
};

// One row of expected answers. `make` builds the disc anew on each use, so nothing done to a disc
// carries over to the next test. `report` needs at least two lines, since Expect reads entries 0
// and 1 without a check.
struct MediumCase {
  const char* name;
  std::function<vrec::Disc()> make;
  const char* type;
  const char* status;
  int sessions;
  const char* used;
  const char* free;
  const char* total;
  std::vector<std::string> report;  // lines of CheckSessions
};

// The DiscStatus texts have no full stop; the report lines further down end in one. The two pairs
// are not interchangeable.
const char* const kOpen = "Диск не финализирован";
const char* const kClosed = "Диск финализирован";
const char* const kNoSessions = "Количество дисковых сессий = 0.";
const char* const kOpenLine = "Диск не финализирован.";
const char* const kClosedLine = "Диск финализирован.";

// Closes one session per size, in order, and leaves the disc appendable. An empty list gives a
// blank disc.
vrec::Disc WithSessions(Medium m, std::vector<uint32_t> sizes) {
  vrec::Disc d = vrec::Disc::Blank(m);
  for (uint32_t n : sizes) AddClosedSession(d, n);
  return d;
}

// In each row used + free = total. Sizes are 2048-byte blocks in units of 1048576 bytes: 150000
// blocks are 292.97 MB, shown as 293 in the report. Used space also counts the gaps that closing a
// session costs: 100000 blocks on DVD-R are 195 Mb of data but 227.31 MB used. On CD-R the second
// session starts at 21400, not 10000, for the same reason.
const std::vector<MediumCase>& Media() {
  static const std::vector<MediumCase> media = {
      {"blank CD-R", [] { return vrec::Disc::Blank(Medium::CdR); }, "CD-R", kOpen, 0, "0.00 MB", "702.83 MB",
       "702.83 MB", {kNoSessions, kOpenLine}},
      {"CD-R with two closed sessions and an open third", [] { return WithSessions(Medium::CdR, {10000, 20000}); },
       "CD-R", kOpen, 2, "94.34 MB", "608.49 MB", "702.83 MB",
       {"001\t       0\t  20 Mb", "002\t   21400\t  39 Mb", kOpenLine}},
      {"finalized CD-R", [] { return vrec::Disc::Prerecorded(Medium::CdR, 150000); }, "CD-R", kClosed, 1,
       "292.97 MB", "0.00 MB", "292.97 MB", {"001\t       0\t 293 Mb", kClosedLine}},
      {"pressed CD-ROM", [] { return vrec::Disc::Prerecorded(Medium::CdRom, 300000); }, "CD-ROM", kClosed, 1,
       "585.94 MB", "0.00 MB", "585.94 MB", {"001\t       0\t 586 Mb", kClosedLine}},
      {"blank CD-RW", [] { return vrec::Disc::Blank(Medium::CdRw); }, "CD-RW", kOpen, 0, "0.00 MB", "702.83 MB",
       "702.83 MB", {kNoSessions, kOpenLine}},
      {"blank DVD+RW", [] { return vrec::Disc::Blank(Medium::DvdPlusRw); }, "DVD+RW", kOpen, 0, "0.00 MB",
       "4,482.63 MB", "4,482.63 MB", {kNoSessions, kOpenLine}},
      {"blank DVD-R", [] { return vrec::Disc::Blank(Medium::DvdR); }, "DVD-R", kOpen, 0, "0.00 MB", "4,489.25 MB",
       "4,489.25 MB", {kNoSessions, kOpenLine}},
      {"DVD-R with one closed session", [] { return WithSessions(Medium::DvdR, {100000}); }, "DVD-R", kOpen, 1,
       "227.31 MB", "4,261.94 MB", "4,489.25 MB", {"001\t       0\t 195 Mb", kOpenLine}},
      {"blank DVD-RW sequential", [] { return vrec::Disc::Blank(Medium::DvdRwSequential); }, "DVD-RW", kOpen, 0,
       "0.00 MB", "4,489.25 MB", "4,489.25 MB", {kNoSessions, kOpenLine}},
      {"DVD-RW sequential with one closed session", [] { return WithSessions(Medium::DvdRwSequential, {100000}); },
       "DVD-RW", kOpen, 1, "227.31 MB", "4,261.94 MB", "4,489.25 MB", {"001\t       0\t 195 Mb", kOpenLine}},
      // On overwritable media the sessions are the backups' volumes: a
      // blank one holds none (the session report still shows the drive's
      // formatted track).
      {"DVD-RW restricted overwrite", [] { return vrec::Disc::Blank(Medium::DvdRwRestricted); }, "DVD-RW", kClosed,
       0, "0.00 MB", "4,489.25 MB", "4,489.25 MB", {"001\t       0\t4489 Mb", kClosedLine}},
      {"DVD-RAM", [] { return vrec::Disc::Blank(Medium::DvdRam); }, "DVD-RAM", kClosed, 0, "0.00 MB",
       "4,368.56 MB", "4,368.56 MB", {"001\t       0\t4369 Mb", kClosedLine}},
  };
  return media;
}


class MediaTest : public VrecQueriesTest {
 public:
  // Runs on a module that has already answered for the previous medium, so an answer kept from the
  // last disc shows up as a mismatch in the next row.
  void Expect(const MediumCase& c) {
    SCOPED_TRACE(c.name);
    Insert(c.make());
    EXPECT_EQ(Text("DiscType"), c.type);
    EXPECT_EQ(Text("DiscStatus"), c.status);
    EXPECT_EQ(Get("SessionsCount").RawInteger(), c.sessions);
    EXPECT_EQ(Text("DiscUsedSpace"), c.used);
    EXPECT_EQ(Text("DiscFreeSpace"), c.free);
    EXPECT_EQ(Text("DiscTotalSpace"), c.total);
    // Lines 0 and 1 can be read; 2 is the drive letter, above 2 a refusal.
    EXPECT_EQ(Call("CheckSessions", {Variant(0)}).RawText(), c.report[0]);
    // The line number is passed as text here and as a number above; both must select a line.
    EXPECT_EQ(Call("CheckSessions", {Variant("1")}).RawText(), c.report[1]);
    EXPECT_EQ(module->SessionReport, c.report);
    EXPECT_EQ(Call("CheckSessions", {Variant(2)}).RawText(), letterLine);
    // A number out of range is answered with text in the return value, not with a message box; the
    // count of boxes below confirms it.
    EXPECT_EQ(Call("CheckSessions", {Variant(3)}).RawText(), "Значение параметра не может быть больше 2");
    EXPECT_EQ(standin::ShownBoxes().size(), 0u);
  }
  // Depends on the transport: the recorder's own letter E by default, replaced by the test that
  // reaches the drive through G.
  std::string letterLine = "Буква компакт-диска:= E:\\";
};

TEST_F(MediaTest, EveryMediumThroughTheLibrary) {
  EXPECT_EQ(Call("InitializeASPI").RawInteger(), 1);
  // A repeated call is told apart from a first one: it returns an empty value, neither 1 nor 0.
  EXPECT_TRUE(Call("InitializeASPI").IsEmpty());
  ASSERT_EQ(Call("DrivesCount").RawInteger(), 1);
  // Nine characters cover the address, the letter and the space after it; the rest of the line is
  // left unchecked.
  EXPECT_EQ(Call("CheckDrives", {Variant(0)}).RawText().substr(0, 9), "0:1:0,E: ");
  EXPECT_EQ(aspi::TransportName(), "WNASPI32.DLL");
  for (const MediumCase& c : Media()) Expect(c);
  EXPECT_EQ(Call("DeInitializeASPI").RawInteger(), 0);
  EXPECT_FALSE(module->burner->ASPIInitialized());
}

TEST_F(MediaTest, EveryMediumThroughThePassThroughEmulation) {
  std::string error;
  // Puts the same recorder, found by its directory, behind a drive letter. This must precede
  // InitializeASPI, which picks the transport: with the letter present it takes the pass-through
  // emulation and the drive's address changes from 0:1:0 to 1:0:0.
  ASSERT_TRUE(vrec::InstallFakeDriveLetter('G', dir, std::nullopt, &error)) << error;
  EXPECT_EQ(Call("InitializeASPI").RawInteger(), 1);
  EXPECT_EQ(aspi::TransportName(), "PTASPI32");
  ASSERT_EQ(Call("DrivesCount").RawInteger(), 1);
  EXPECT_EQ(Call("CheckDrives", {Variant(0)}).RawText().substr(0, 9), "1:0:0,G: ");
  letterLine = "Буква компакт-диска:= G:\\";
  for (const MediumCase& c : Media()) Expect(c);
  // After all the media have been queried, no device handle may be left open.
  EXPECT_EQ(standin::OpenDeviceCount(), 0);
  // The emulation stays loaded.
  EXPECT_EQ(Call("DeInitializeASPI").RawInteger(), 0);
  EXPECT_TRUE(module->burner->ASPIInitialized());
}

TEST_F(MediaTest, DvdPlusRwWrittenThroughTheDrive) {
  Call("InitializeASPI");
  Insert(vrec::Disc::Blank(Medium::DvdPlusRw));
  std::ifstream in(WriteIsoImage(dir, 640), std::ios::binary);
  std::vector<uint8_t> image(640 * 2048);
  in.read(reinterpret_cast<char*>(image.data()), image.size());
  // 640 blocks in steps of 32 make 20 full commands of 64 KB, with no shorter one at the end.
  for (uint32_t lba = 0; lba < 640; lba += 32)
    ASSERT_TRUE(module->burner->Write10(lba, 32, image.data() + lba * 2048, 32 * 2048));
  ASSERT_TRUE(module->burner->SynchronizeCache(10000, false));
  EXPECT_EQ(Text("DiscType"), "DVD+RW");
  // 640 blocks, both as written and as the volume descriptor says, are 1310720 bytes = 1.25 MB;
  // 4,482.63 - 1.25 leaves the 4,481.38 free.
  EXPECT_EQ(Text("DiscUsedSpace"), "1.25 MB");
  EXPECT_EQ(Text("DiscFreeSpace"), "4,481.38 MB");
  EXPECT_EQ(Text("DiscTotalSpace"), "4,482.63 MB");
}

TEST_F(MediaTest, RussianNumberFormats) {
  // The first field is the decimal mark and the second the thousands separator, so 4,489.25 turns
  // into 4 489,25. TearDown restores the settings for later tests.
  platform::OverrideRegionalSettings({",", " ", ":"});
  Call("InitializeASPI");
  Insert(vrec::Disc::Blank(Medium::DvdR));
  EXPECT_EQ(Text("DiscFreeSpace"), "4 489,25 MB");
  EXPECT_EQ(Text("DiscUsedSpace"), "0,00 MB");
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a test cannot upset the time
// limits.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The KB/s figures follow from the factor: 176.4 per X for CD (48 x 176.4 = 8467) and 1385 per X
// for DVD (2.4 x 1385 = 3324).
TEST_F(MediaTest, SpeedListsOfTheRecorder) {
  Call("InitializeASPI");
  struct {
    Medium medium;
    std::vector<std::string> list;
    int slowest;
  } cases[] = {
      {Medium::CdR,
       {"Max", "48X (8,467 KB/s)", "40X (7,056 KB/s)", "32X (5,645 KB/s)", "24X (4,234 KB/s)", "16X (2,822 KB/s)"},
       2822},
      {Medium::DvdPlusRw, {"Max", "8.0X (11,080 KB/s)", "4.0X (5,540 KB/s)", "2.4X (3,324 KB/s)"}, 3324},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vrec::NameOf(c.medium));
    Insert(vrec::Disc::Blank(c.medium));
    for (size_t i = 0; i < c.list.size(); ++i)
      EXPECT_EQ(Call("CheckSpeeds", {Variant(int32_t(i))}).RawText(), c.list[i]) << i;
    // The count includes the "Max" entry: 6 for the CD-R list, 4 for DVD+RW.
    EXPECT_EQ(Call("SpeedsCount").RawInteger(), int32_t(c.list.size()));
    // WriteSpeed counts from 1 where CheckSpeeds counts from 0, so entry 1 is "Max" and the entry
    // numbered with the count is the slowest. Its first parameter is an output that receives the
    // count.
    EXPECT_EQ(Call("WriteSpeed", {Variant(), Variant(1)}).RawText(), "Max");
    EXPECT_EQ(lastParams[0].RawInteger(), int32_t(c.list.size()));
    EXPECT_EQ(Call("ЗаписиСкорость", {Variant(), Variant(int32_t(c.list.size()))}).RawText(), c.list.back());
    // The drive is left at the slowest speed tried.
    EXPECT_EQ(Get("CurrentWriteSpeed").RawInteger(), c.slowest);
  }
  EXPECT_EQ(standin::ShownBoxes().size(), 0u);
}

TEST_F(MediaTest, DriveReportOfTheRecorder) {
  Call("InitializeASPI");
  Insert(vrec::Disc::Blank(Medium::CdR));
  const std::string device = Text("CurrentDevice");
  EXPECT_EQ(Call("DriveInfo", {Variant(1)}).RawText(), "Рабочее устройство:= " + device + ";");
  EXPECT_EQ(Call("DriveInfo", {Variant(12)}).RawText(), "Запись CD-R:=  Поддерживается");
  EXPECT_EQ(Call("DriveInfo", {Variant(21)}).RawText(), "Значение параметра не может быть больше 20");
  // The text of CurrentDevice must be accepted back unchanged as the name of a drive to select.
  EXPECT_EQ(Call("IsWorkDrive", {Variant(device)}).RawInteger(), 1);
  for (int n = 0; n <= 20; ++n) EXPECT_FALSE(Call("DriveInfo", {Variant(n)}).RawText().empty()) << n;
}

// FullDriveReport 1 goes on past line 20 with what the drive does with the
// double-layer DVDs and BD; 0 (the default) keeps the 21 lines and the
// refusal of line 21, whatever the drive.
TEST_F(MediaTest, FullDriveReportNamesDoubleLayerAndBdAbilities) {
  const char* const kLines[] = {"Чтение DVD+R DL:= ", "Чтение BD-R:= ",     "Чтение BD-RE:= ",
                                "Запись DVD+R DL:= ", "Запись DVD-R DL:= ", "Запись BD-R:= ",
                                "Запись BD-RE:= "};
  struct KindCase {
    const char* kind;
    bool dvdDl, bd;
  } const kinds[] = {{"bd-writer", true, true}, {"dvd-writer", true, false}, {"cd-writer", false, false}};
  for (const KindCase& k : kinds) {
    SCOPED_TRACE(k.kind);
    rec->Modify([&](vrec::Drive& d) { ASSERT_TRUE(vrec::SetSetting(d.settings, "drive.kind", k.kind, nullptr)); });
    // The drive changes its kind, so transport and module are both replaced: what was learned
    // about the previous kind must not answer for this one. The new module also starts with
    // FullDriveReport at 0 again.
    aspi::ShutdownTransport();
    module = std::make_unique<TServiceModule>();
    ASSERT_EQ(Call("InitializeASPI").RawInteger(), 1);
    Insert(vrec::Disc::Blank(Medium::CdR));
    EXPECT_EQ(Get("FullDriveReport").RawInteger(), 0);
    EXPECT_EQ(Call("DriveInfo", {Variant(21)}).RawText(), "Значение параметра не может быть больше 20");
    const std::string line20 = Call("DriveInfo", {Variant(20)}).RawText();
    EXPECT_EQ(module->DriveReport.size(), 21u);

    // Set under the Russian name and read under the English one: both must reach the same
    // property.
    script::Set(module->methodTable, "ПолныйОтчетПривода", Variant(1));
    EXPECT_EQ(Get("FullDriveReport").RawInteger(), 1);
    EXPECT_EQ(Call("DriveInfo", {Variant(20)}).RawText(), line20);
    for (int n = 21; n <= 27; ++n) {
      const bool yes = n <= 21 || n == 24 || n == 25 ? k.dvdDl : k.bd;
      EXPECT_EQ(Call("DriveInfo", {Variant(n)}).RawText(),
                std::string(kLines[n - 21]) + (yes ? " Поддерживается" : " Не поддерживается"))
          << n;
    }
    EXPECT_EQ(Call("DriveInfo", {Variant(28)}).RawText(), "Значение параметра не может быть больше 27");
    script::Set(module->methodTable, "FullDriveReport", Variant(0));
    EXPECT_EQ(Call("DriveInfo", {Variant(21)}).RawText(), "Значение параметра не может быть больше 20");
  }
}

TEST_F(MediaTest, NoDiscAndOpenTrayGiveNeutralAnswersInTime) {
  Call("InitializeASPI");
  for (bool openTray : {false, true}) {
    SCOPED_TRACE(openTray ? "open tray" : "no disc");
    // A disc goes in first in both rounds, so each one tests a drive that has just lost its disc
    // and starts from the same state.
    rec->Modify([&](vrec::Drive& d) {
      d.InsertBlankDisc(Medium::CdR);
      if (openTray)
        d.OpenTray();
      else
        d.RemoveDisc();
    });
    const auto start = Clock::now();
    EXPECT_EQ(Text("DiscType"), "Неопределен");
    EXPECT_EQ(Text("DiscStatus"), "Статус диска не определен");
    EXPECT_EQ(Get("SessionsCount").RawInteger(), 0);
    EXPECT_EQ(Text("DiscUsedSpace"), "0.00 MB");
    EXPECT_EQ(Text("DiscFreeSpace"), "0.00 MB");
    EXPECT_EQ(Text("DiscTotalSpace"), "0.00 MB");
    EXPECT_EQ(Call("CheckSessions", {Variant(0)}).RawText(), "Ошибка. Определение дисковых сессий завершилось ");
    EXPECT_EQ(Call("CheckSessions", {Variant(1)}).RawText(), "неудачно. Возможно в приводе отсутствует диск.");
    EXPECT_GE(Call("SpeedsCount").RawInteger(), 1);
    // Only the disc description waits (one 5 s step) per session check.
    EXPECT_LT(Seconds(start), 20.0);
  }
  EXPECT_EQ(standin::ShownBoxes().size(), 0u);
}

TEST_F(MediaTest, NoTransportAtAll) {
  // The recorder is removed before InitializeASPI, so that call finds neither a library nor a
  // drive letter. TearDown repeats both steps, which must therefore stay harmless when done twice.
  vrec::UninstallAll();
  rec.reset();
  const auto start = Clock::now();
  EXPECT_EQ(Call("InitializeASPI").RawInteger(), 0);
  EXPECT_EQ(Call("DrivesCount").RawInteger(), 0);
  EXPECT_EQ(standin::ShownBoxes().size(), 1u);  // no first device to select
  EXPECT_EQ(Text("DiscType"), "Неопределен");
  EXPECT_EQ(Text("DiscFreeSpace"), "0.00 MB");
  EXPECT_EQ(Text("CurrentDevice"), "");
  EXPECT_EQ(Call("SpeedsCount").RawInteger(), 1);
  EXPECT_EQ(Call("DriveInfo", {Variant(2)}).RawText(), "Максимальная скорость записи:= 0 KB/s");
  // With no drive to wait for, none of these answers may run into a command's time limit.
  EXPECT_LT(Seconds(start), 5.0);
}

TEST_F(MediaTest, DriveRefusingGetConfigurationOrBufferCapacity) {
  // Set before InitializeASPI, so the drive refuses these commands from the module's first contact
  // with it.
  rec->Modify([](vrec::Drive& d) {
    d.settings.noGetConfiguration = true;
    d.settings.noReadBufferCapacity = true;
  });
  Call("InitializeASPI");
  Insert(vrec::Disc::Blank(Medium::CdR));
  EXPECT_EQ(Text("DiscType"), "CD-R");  // from the ATIP
  EXPECT_EQ(Text("DiscFreeSpace"), "702.83 MB");
  Insert(vrec::Disc::Blank(Medium::CdRw));
  EXPECT_EQ(Text("DiscType"), "CD-RW");
  Insert(vrec::Disc::Blank(Medium::DvdR));
  EXPECT_NE(Text("DiscType"), "DVD-R");  // nothing tells a DVD apart without the profile
  EXPECT_EQ(Call("CheckSessions", {Variant(0)}).RawText(), "Количество дисковых сессий = 0.");
  uint32_t size = 0, free = 0;
  // Any value but zero will do: it shows that the refused command clears the field and does not
  // merely leave it untouched.
  module->burner->DeviceFreeBufferSize = 12345;
  const device::CommandOutcome refused = module->burner->ReadBufferCapacity(size, free);
  EXPECT_FALSE(refused);
  EXPECT_EQ(module->burner->DeviceFreeBufferSize, 0u);
  EXPECT_NE(refused.errorText.find("ILLEGAL REQUEST"), std::string::npos);
  EXPECT_EQ(standin::ShownBoxes().size(), 0u);
}

TEST_F(MediaTest, CommandThatNeverCompletesEndsAfterItsTimeLimit) {
  Call("InitializeASPI");
  Insert(vrec::Disc::Blank(Medium::CdR));
  // Armed only after initialization and the disc change, so that the single hang is spent on the
  // DiscStatus query below and not on a command sent earlier. With no skips and a count of 1, only
  // the next such command hangs.
  rec->Modify([](vrec::Drive& d) {
    d.settings.hangOpcode = 0x51;  // READ DISC INFORMATION
    d.settings.hangSkip = 0;
    d.settings.hangCount = 1;
  });
  const auto start = Clock::now();
  EXPECT_EQ(Text("DiscStatus"), "Статус диска не определен");
  const double waited = Seconds(start);
  // The lower bound shows that the command was really waited for, up to a limit of about 10 s; the
  // upper one shows that it was not followed by a second full wait.
  EXPECT_GE(waited, 9.9);
  EXPECT_LT(waited, 20.0);
  EXPECT_EQ(Text("DiscStatus"), "Диск не финализирован");  // the next one goes through
}

}  // namespace
