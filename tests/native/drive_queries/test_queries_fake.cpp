// Query handlers over exact drive answers: texts, number formats, list
// bounds, the speed list, and no drive traffic while a burn runs.
#include <algorithm>
#include <set>

#include "queries_fixture.h"

namespace {

std::vector<uint8_t> ModeReply(const std::vector<uint8_t>& page) {
  // The 8-byte header stays zero apart from the length, so no block descriptor is announced. The
  // length leaves out its own two bytes: a 28-byte page makes 36 bytes and a length of 34.
  std::vector<uint8_t> r(8, 0);
  r.insert(r.end(), page.begin(), page.end());
  r[1] = uint8_t(r.size() - 2);
  return r;
}

// A drive that takes the nearest supported write speed at or below the one asked.
struct SpeedDrive {
  // The order matters: front() is taken as the maximum and back() as the lowest, and the search in
  // Install stops at the first match.
  std::vector<uint16_t> speeds;  // descending
  uint16_t profile = 0x09;
  uint16_t maxRead = 8467;
  uint8_t readBits = 0x01, writeBits = 0x01;
  uint16_t current = 0;
  bool refuseModeSense = false;

  void Install() {
    current = speeds.empty() ? 0 : speeds.back();
    // The hook captures a pointer to this object, which must therefore stay alive and in place
    // while commands are sent. A field changed after Install takes effect with the next command;
    // tests use this to alter writeBits between calls.
    fake::Aspi::Get().custom = [this](const aspi::SRB_ExecSCSICmd& s, fake::Reply& r) {
      const uint8_t op = s.CDBByte[0];
      if (op == 0x5A && (s.CDBByte[2] & 0x3F) == 0x2A) {
        if (refuseModeSense) {
          r = fake::Fail(0x05, 0x24, 0x00);
          return true;
        }
        std::vector<uint8_t> p(28, 0);
        p[0] = 0x2A;
        p[1] = 26;
        p[2] = readBits;
        p[3] = writeBits;
        const uint16_t max = speeds.empty() ? 0 : speeds.front();
        // Speeds are stored high byte first: 8467 is 2113h, so byte 8 is 21h and byte 9 is 13h.
        p[8] = uint8_t(maxRead >> 8);
        p[9] = uint8_t(maxRead);
        p[18] = uint8_t(max >> 8);
        p[19] = uint8_t(max);
        p[20] = uint8_t(current >> 8);
        p[21] = uint8_t(current);
        r.data = ModeReply(p);
        return true;
      }
      if (op == 0xBB) {
        const uint16_t asked = uint16_t((s.CDBByte[4] << 8) | s.CDBByte[5]);
        if (!speeds.empty()) {
          // The lowest speed is the fallback when nothing is at or below the request. With 7056
          // and 5645, a request for 6000 gives 5645, FFFFh gives 7056 and 16 gives 5645.
          current = speeds.back();
          for (uint16_t v : speeds)
            if (v <= asked) {
              current = v;
              break;
            }
        }
        return true;
      }
      // GET CONFIGURATION (46h) with byte 3 zero is answered with the current profile in bytes 6
      // and 7; other starting features are refused just below with sense 05h/24h/00h.
      if (op == 0x46 && s.CDBByte[3] == 0) {
        r.data.assign(16, 0);
        r.data[6] = uint8_t(profile >> 8);
        r.data[7] = uint8_t(profile);
        return true;
      }
      if (op == 0x46) {
        r = fake::Fail(0x05, 0x24, 0x00);
        return true;
      }
      return false;
    };
  }
};

TEST_F(QueriesTest, InitializeTwiceListsAndSelectsTheFirstUnit) {
  Variant first = Call("InitializeASPI");
  EXPECT_EQ(first.Type(), VariantType::Integer);
  EXPECT_EQ(first.RawInteger(), 1);
  // The second call, made by the Russian name, returns an empty value rather than another 1, and
  // the unit is not listed twice.
  EXPECT_TRUE(Call("ИнициализироватьASPI").IsEmpty());
  EXPECT_EQ(Call("DrivesCount").RawInteger(), 1);
  // The vendor and product keep their INQUIRY widths of 8 and 16 characters, so the runs of spaces
  // are part of the line and a trimmed line would not match.
  const std::string line = "1:0:0,?: VENDOR  CD-RW DRIVE     1.00";
  EXPECT_EQ(Call("CheckDrives", {Variant(0)}).RawText(), line);
  EXPECT_EQ(Call("CheckDrives", {Variant("0")}).RawText(), line);
  EXPECT_EQ(Get("CurrentDevice").RawText(), line);
  EXPECT_EQ(Boxes(), 0u);
  // With one unit the sole valid index is 0; 1 and -1 each give an empty value and one message
  // box.
  EXPECT_TRUE(Call("CheckDrives", {Variant(1)}).IsEmpty());
  EXPECT_EQ(Boxes(), 1u);
  EXPECT_TRUE(Call("CheckDrives", {Variant(-1)}).IsEmpty());
  EXPECT_EQ(Boxes(), 2u);
  EXPECT_EQ(Call("DeInitializeASPI").RawInteger(), 0);
  EXPECT_FALSE(module->burner->ASPIInitialized());
}

TEST_F(QueriesTest, InitializeWithoutAnyUnitGivesOneAndTheMethodError) {
  F().units.clear();
  Variant r = Call("InitializeASPI");
  EXPECT_EQ(r.RawInteger(), 1);  // the result stays; selecting the first line fails
  EXPECT_EQ(Boxes(), 1u);
  EXPECT_EQ(Call("DrivesCount").RawInteger(), 0);
  EXPECT_EQ(Get("CurrentDevice").RawText(), "");
}

TEST_F(QueriesTest, InitializeWithNoTransportGivesZero) {
  platform::UnregisterBuiltinLibrary("WNASPI32.DLL");
  EXPECT_EQ(Call("InitializeASPI").RawInteger(), 0);
  EXPECT_EQ(Call("DrivesCount").RawInteger(), 0);
  EXPECT_EQ(Get("DiscType").RawText(), "Неопределен");
  EXPECT_EQ(Get("DiscStatus").RawText(), "Статус диска не определен");
  EXPECT_EQ(Get("SessionsCount").RawInteger(), 0);
  EXPECT_EQ(Get("DiscFreeSpace").RawText(), "0.00 MB");
  EXPECT_EQ(Get("CurrentWriteSpeed").RawInteger(), 0);
  EXPECT_EQ(Call("CheckSessions", {Variant(0)}).RawText(), "Ошибка. Определение дисковых сессий завершилось ");
}

TEST_F(QueriesTest, DriveReportLinesAndBounds) {
  SpeedDrive drive;
  drive.speeds = {7056, 5645};
  drive.readBits = 0x01;   // reads CD-R
  drive.writeBits = 0x05;  // writes CD-R, test write
  drive.Install();
  F().units.push_back({1, 1, 0, fake::InquiryData(0x05, "OTHER", "SECOND DRIVE")});
  Call("InitializeASPI");
  const std::string line0 = "1:0:0,?: VENDOR  CD-RW DRIVE     1.00";
  const std::vector<std::string> expected = {
      "Информация \"Arkadisk:1С\" устройство:",
      "Рабочее устройство:= " + line0 + ";",
      "Максимальная скорость записи:= 7056 KB/s",
      "Максимальная скорость чтения:= 8467 KB/s",
      "Чтение CD-R:=  Поддерживается",
      "Чтение CD-RW:=  Не поддерживается",
      "Чтение DVD:=  Не поддерживается",
      "Чтение DVD-R:=  Не поддерживается",
      "Чтение DVD-RW:=  Не поддерживается",
      "Чтение DVD-RAM:=  Не поддерживается",
      "Чтение DVD+R:=  Не поддерживается",
      "Чтение DVD+RW:=  Не поддерживается",
      "Запись CD-R:=  Поддерживается",
      "Запись CD-RW:=  Не поддерживается",
      "Запись DVD-R:=  Не поддерживается",
      "Запись DVD-RW:=  Не поддерживается",
      "Запись DVD+R:=  Не поддерживается",
      "Запись DVD+RW:=  Не поддерживается",
      "Запись DVD-RAM:=  Не поддерживается",
      "Запись TEST:=  Поддерживается",
      "Тест перезаписи:=  Не поддерживается",
  };
  // The report has 21 lines, 0 to 20. Past the end the handler returns a text naming the limit,
  // while a negative index gives an empty value; neither shows a message box.
  for (int n = 0; n <= 20; ++n) EXPECT_EQ(Call("DriveInfo", {Variant(n)}).RawText(), expected[n]) << n;
  EXPECT_EQ(Call("DriveInfo", {Variant(21)}).RawText(), "Значение параметра не может быть больше 20");
  EXPECT_TRUE(Call("DriveInfo", {Variant(-1)}).IsEmpty());
  EXPECT_EQ(module->DriveReport.size(), 21u);
  EXPECT_EQ(Get("DeviceMaxWriteSpeed").RawText(), "7056 KB/s");
  EXPECT_EQ(Get("DeviceMaxReadSpeed").RawText(), "8467 KB/s");

  // A second device: the report follows the selection.
  const std::string line1 = Call("CheckDrives", {Variant(1)}).RawText();
  // IsWorkDrive selects the line it is given, so the report read next names the second device.
  EXPECT_EQ(Call("IsWorkDrive", {Variant(line1)}).RawInteger(), 1);
  EXPECT_EQ(Call("DriveInfo", {Variant(1)}).RawText(), "Рабочее устройство:= " + line1 + ";");
  EXPECT_EQ(Boxes(), 0u);
}

TEST_F(QueriesTest, IsWorkDriveLooksAtTheThreeWriteBits) {
  SpeedDrive drive;
  drive.speeds = {1385};
  drive.writeBits = 0x00;
  drive.Install();
  Call("InitializeASPI");
  const std::string line = Call("CheckDrives", {Variant(0)}).RawText();
  EXPECT_EQ(Call("IsWorkDrive", {Variant(line)}).RawInteger(), 0);
  // The bits count one at a time, as a mask of 31h would. A new value is seen at once because a
  // valid line makes the module read the drive again.
  for (uint8_t bits : {0x01, 0x10, 0x20}) {
    drive.writeBits = bits;
    EXPECT_EQ(Call("IsWorkDrive", {Variant(line)}).RawInteger(), 1) << int(bits);
  }
  drive.writeBits = 0x02;  // CD-RW writing alone does not count
  EXPECT_EQ(Call("IsWorkDrive", {Variant(line)}).RawInteger(), 0);
  // A bad line deselects without reading the drive: the mask of the last
  // read decides.
  drive.writeBits = 0x01;
  EXPECT_EQ(Call("IsWorkDrive", {Variant(line)}).RawInteger(), 1);
  drive.writeBits = 0x00;
  // The drive would now report 00h, yet the answer is still 1, from the 01h read before. The valid
  // line passed next causes a new read and gives 0.
  EXPECT_EQ(Call("IsWorkDrive", {Variant("garbage")}).RawInteger(), 1);
  EXPECT_EQ(Get("CurrentDevice").RawText(), "");
  EXPECT_EQ(Call("IsWorkDrive", {Variant(line)}).RawInteger(), 0);
  EXPECT_EQ(Get("CurrentDevice").RawText(), line);
}

TEST_F(QueriesTest, CdSpeedListListsEachSpeedTheDriveTakesOnce) {
  EnglishSettings();
  SpeedDrive drive;
  // The list comes from asking for speeds downward from the maximum in steps of 176 kB/s and
  // noting what the drive settles on. Requests for 6880 and 6704 both end at 5645, which is listed
  // once. The CD multiple is the speed over that same step: 5645 / 176 is about 32, hence 32X.
  drive.speeds = {7056, 5645, 4234, 2822, 1411, 706};
  drive.Install();
  Call("InitializeASPI");
  const std::vector<std::string> expected = {"Max",           "40X (7,056 KB/s)", "32X (5,645 KB/s)",
                                             "24X (4,234 KB/s)", "16X (2,822 KB/s)", "8X (1,411 KB/s)",
                                             "4X (706 KB/s)"};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(Call("CheckSpeeds", {Variant(int32_t(i))}).RawText(), expected[i]) << i;
  EXPECT_EQ(module->SpeedList, expected);
  EXPECT_EQ(Call("SpeedsCount").RawInteger(), int32_t(expected.size()));
  Variant r = Call("WriteSpeed", {Variant(), Variant(1)});
  EXPECT_EQ(r.RawText(), "Max");
  EXPECT_EQ(lastParams[0].RawInteger(), int32_t(expected.size()));
  // WriteSpeed counts from 1 and CheckSpeeds from 0, so 3 here is the entry CheckSpeeds gives for
  // 2. Parameter 0 receives the list size even when index 0 yields an empty value.
  EXPECT_EQ(Call("WriteSpeed", {Variant(), Variant(3)}).RawText(), "32X (5,645 KB/s)");
  EXPECT_TRUE(Call("WriteSpeed", {Variant(), Variant(0)}).IsEmpty());
  EXPECT_EQ(lastParams[0].RawInteger(), int32_t(expected.size()));
  size_t boxes = Boxes();
  EXPECT_TRUE(Call("CheckSpeeds", {Variant(int32_t(expected.size()))}).IsEmpty());
  EXPECT_TRUE(Call("WriteSpeed", {Variant(), Variant(int32_t(expected.size() + 1))}).IsEmpty());
  EXPECT_EQ(Boxes(), boxes + 2);
  // The drive keeps the lowest speed tried: 7056 - 40 * 176 = 16 kB/s asked.
  auto sets = F().Of(0xBB);
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ((sets.back().Cdb(4) << 8) | sets.back().Cdb(5), 16);
  // Building the list leaves its mark on the drive: the last request, 16, lies below the whole
  // table, so the drive stays at its lowest speed.
  EXPECT_EQ(Get("CurrentWriteSpeed").RawInteger(), 706);
}

TEST_F(QueriesTest, DvdSpeedListWithRussianSettings) {
  RussianSettings();
  SpeedDrive drive;
  drive.profile = 0x1A;
  drive.speeds = {11080, 5540, 3324};
  drive.Install();
  Call("InitializeASPI");
  // The count is Max plus the three speeds. For DVD the multiple has one decimal and a base of
  // 1385 kB/s: 11080 / 1385 = 8.0 and 3324 / 1385 = 2.4.
  EXPECT_EQ(Call("SpeedsCount").RawInteger(), 4);
  EXPECT_EQ(Call("CheckSpeeds", {Variant(1)}).RawText(), "8,0X (11 080 KB/s)");
  EXPECT_EQ(Call("CheckSpeeds", {Variant(2)}).RawText(), "4,0X (5 540 KB/s)");
  EXPECT_EQ(Call("CheckSpeeds", {Variant(3)}).RawText(), "2,4X (3 324 KB/s)");
  EXPECT_EQ(Get("DiscType").RawText(), "DVD+RW");
}

TEST_F(QueriesTest, DriveWithoutCapabilitiesListsMaxOnly) {
  SpeedDrive drive;
  drive.refuseModeSense = true;
  drive.Install();
  Call("InitializeASPI");
  EXPECT_EQ(Call("SpeedsCount").RawInteger(), 1);
  EXPECT_EQ(Call("CheckSpeeds", {Variant(0)}).RawText(), "Max");
  // With no maximum to count down from, no SET CD SPEED (BBh) goes out and the list stays at its
  // first entry.
  EXPECT_TRUE(F().Of(0xBB).empty());
  EXPECT_EQ(Get("DeviceMaxWriteSpeed").RawText(), "0 KB/s");
}

TEST_F(QueriesTest, WriteSpeedPropertySendsSetCdSpeed) {
  Call("InitializeASPI");
  F().sent.clear();
  Set("WriteSpeed", Variant(1764));
  // Zero, given here as text and under the Russian name, is sent as FFFFh, the command's value for
  // the fastest speed, while 1764 goes out unchanged.
  Set("СкоростьЗаписи", Variant("0"));
  auto sets = F().Of(0xBB);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ((sets[0].Cdb(2) << 8) | sets[0].Cdb(3), 0xFFFF);
  EXPECT_EQ((sets[0].Cdb(4) << 8) | sets[0].Cdb(5), 1764);
  EXPECT_EQ((sets[1].Cdb(4) << 8) | sets[1].Cdb(5), 0xFFFF);
}

TEST_F(QueriesTest, CheckSessionsOnAnEmptyTray) {
  // Sense 02h/3Ah/00h means not ready, medium not present. Failures are keyed by opcode, so each
  // command that needs a disc gets its own entry.
  F().byOpcode[0x00] = fake::Fail(0x02, 0x3A, 0x00);
  F().byOpcode[0x51] = fake::Fail(0x02, 0x3A, 0x00);
  F().byOpcode[0x52] = fake::Fail(0x02, 0x3A, 0x00);
  F().byOpcode[0x43] = fake::Fail(0x02, 0x3A, 0x00);
  F().byOpcode[0x46] = fake::Fail(0x02, 0x3A, 0x00);
  F().byOpcode[0x25] = fake::Fail(0x02, 0x3A, 0x00);
  F().byOpcode[0x23] = fake::Fail(0x02, 0x3A, 0x00);
  F().byOpcode[0x28] = fake::Fail(0x02, 0x3A, 0x00);
  // Drive numbers start at 0 for A:, so 4 is E:, the letter expected below.
  F().diskInfoDrive = 4;
  Call("InitializeASPI");
  // One sentence is split over entries 0 and 1, hence the trailing space.
  EXPECT_EQ(Call("CheckSessions", {Variant(0)}).RawText(), "Ошибка. Определение дисковых сессий завершилось ");
  EXPECT_EQ(Call("CheckSessions", {Variant(1)}).RawText(), "неудачно. Возможно в приводе отсутствует диск.");
  EXPECT_EQ(Call("CheckSessions", {Variant(2)}).RawText(), "Буква компакт-диска:= E:\\");
  F().sent.clear();
  EXPECT_EQ(Call("CheckSessions", {Variant(3)}).RawText(), "Значение параметра не может быть больше 2");
  EXPECT_TRUE(F().sent.empty());
  EXPECT_TRUE(Call("CheckSessions", {Variant(-1)}).IsEmpty());
  EXPECT_EQ(Get("DiscType").RawText(), "Неопределен");
  EXPECT_EQ(Get("DiscStatus").RawText(), "Статус диска не определен");
  EXPECT_EQ(Get("SessionsCount").RawInteger(), 0);
  EXPECT_EQ(Get("DiscFreeSpace").RawText(), "0.00 MB");
  EXPECT_EQ(Get("DiscUsedSpace").RawText(), "0.00 MB");
  EXPECT_EQ(Get("DiscTotalSpace").RawText(), "0.00 MB");
  EXPECT_EQ(Boxes(), 0u);
}

TEST_F(QueriesTest, NoDriveTrafficWhileABurnRuns) {
  Call("InitializeASPI");
  module->Burning = true;
  F().sent.clear();
  // During a burn the properties fall back to the values for an unknown disc instead of asking the
  // drive, since an extra command could disturb the writing.
  EXPECT_EQ(Get("DiscFreeSpace").RawText(), "0.00 MB");
  EXPECT_EQ(Get("DiscUsedSpace").RawText(), "0.00 MB");
  EXPECT_EQ(Get("DiscTotalSpace").RawText(), "0.00 MB");
  EXPECT_EQ(Get("DiscType").RawText(), "Неопределен");
  EXPECT_EQ(Get("DiscStatus").RawText(), "Статус диска не определен");
  EXPECT_EQ(Get("SessionsCount").RawInteger(), 0);
  EXPECT_EQ(Call("SpeedsCount").RawInteger(), 1);
  EXPECT_EQ(Call("CheckSessions", {Variant(0)}).RawText(), "Ошибка. Определение дисковых сессий завершилось ");
  Set("WriteSpeed", Variant(1764));
  Call("IsWorkDrive", {Variant(module->burner->CurrentDevice)});
  // The result 1 means that the transport stays up; an idle module returns 0 and shuts it down.
  EXPECT_EQ(Call("DeInitializeASPI").RawInteger(), 1);
  EXPECT_TRUE(module->burner->ASPIInitialized());
  EXPECT_TRUE(F().sent.empty());
  module->Burning = false;
  // Erasing is a separate flag, kept on the burner, and has to hold back drive commands just as
  // Burning does.
  module->burner->Erasing = true;
  EXPECT_EQ(Get("DiscStatus").RawText(), "Статус диска не определен");
  EXPECT_TRUE(F().sent.empty());
  module->burner->Erasing = false;
}

}  // namespace
