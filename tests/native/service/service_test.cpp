// The service module: its table as the host sees it, the version value,
// the operation log and the tray commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "frame/method_table.h"
#include "common/script_calls.h"
#include "image/burner.h"
#include "platform/dispatcher.h"
#include "platform/passthrough.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "service/service_module.h"
#include "service/module_instance.h"
#include "tests/standins/drive_letters.h"
#include "tests/standins/registry_store.h"
#include "tests/standins/sound_record.h"

namespace {

// Drive letters the stand-in reports as CD-ROMs.
class FakeCdRomLetters : public standin::FakeDriveProvider {
 public:
  // The test keeps ownership of the object. SetFakeDriveProvider is given only its address, so a
  // provider must stay alive while a tray command is being called.
  explicit FakeCdRomLetters(std::set<char> letters) : letters_(std::move(letters)) {}
  // The set is looked up first and by exact character, so letters must be given in upper case, and
  // a 'C' in the set would count as a CD-ROM. With {'E'}: E is CdRom, C is Fixed, and D is
  // NoRootDir.
  platform::DriveKind Kind(char letter) override {
    if (letters_.count(letter)) return platform::DriveKind::CdRom;
    return letter == 'C' ? platform::DriveKind::Fixed : platform::DriveKind::NoRootDir;
  }
  // Opening and control requests are refused, so the tray tests can pass only on the reported kind
  // of each letter and the recorded sound commands.
  bool Open(char, platform::DeviceOpen) override { return false; }
  bool Control(char, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) override { return false; }

 private:
  std::set<char> letters_;
};

// Every test gets a module of its own, but the registry, the sound record, the drive provider and
// the regional settings are shared by the whole process. SetUp and TearDown therefore have to put
// them back between tests. DoInit is not run here: tests that need it call it themselves.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::BindMainThread();
    standin::ClearRegistry();
    standin::ClearSound();
    standin::SetFakeDriveProvider(nullptr);
    module = std::make_unique<TServiceModule>();
  }
  void TearDown() override {
    module.reset();
    standin::SetFakeDriveProvider(nullptr);
    // Undoes the separator override of the log stamp test; otherwise later tests that expect
    // colons in the stamp would depend on the order they run in.
    platform::ResetRegionalSettings();
  }
  // Goes through the method table by name, as a host does, so either the English or the Russian
  // name works and a broken table entry fails the test as well.
  Variant Call(const char* name, std::vector<Variant> host = {}) {
    return script::Call(module->methodTable, name, host);
  }
  std::unique_ptr<TServiceModule> module;
};

struct MethodRow {
  const char* eng;
  const char* rus;
  int params;
};
// The position in this array is the method's number in the table, counted from 0: BurnDisc is 8. A
// method inserted in the middle shifts every number after it, and the rows of the manual with
// them.
const MethodRow kMethods[] = {
    {"InitializeASPI", "ИнициализироватьASPI", 0}, {"InjectCD", "ЗакрытьCD", 0},
    {"EjectCD", "ОткрытьCD", 0},                   {"Position", "Позиция", 0},
    {"EraseDisc", "СтеретьДиск", 1},               {"CheckSessions", "ОпределитьСессии", 1},
    {"DriveInfo", "ИнформацияПривод", 1},          {"WriteSpeed", "ЗаписиСкорость", 2},
    {"BurnDisc", "ЗаписатьДиск", 4},               {"ShowReport", "ПоказатьОтчет", 0},
    {"DeInitializeASPI", "ДеинициализироватьASPI", 0}, {"CheckDrives", "ОпределитьПриводы", 1},
    {"DrivesCount", "КоличествоПриводов", 0},      {"CheckSpeeds", "ОпределитьСкорости", 1},
    {"SpeedsCount", "КоличествоСкоростей", 0},     {"AbortOperation", "ПрерватьОперацию", 1},
    {"CreateISO", "СоздатьISO", 2},                {"BurnISO", "ЗаписатьISO", 4},
    {"FinalizeDisc", "ФинализироватьДиск", 1},     {"TestWrite", "ТестЗаписи", 1},
    {"IsWorkDrive", "ПриводПригоден", 1},          {"VerifyDisc", "ПроверитьДиск", 1},
    {"SaveReport", "СохранитьОтчет", 1},           {"ClearReport", "ОчиститьОтчет", 0},
    {"EstimateSize", "РазмерДанных", 1},
    {"SessionInfo", "ИнформацияСессии", 1},        {"RestoreSession", "ВосстановитьСессию", 2},
};
// English name, then Russian, again in table order. WriteSpeed at position 2 shares its English
// name with method 7, while the Russian names of the two differ.
const char* const kProps[][2] = {
    {"IsEraseNow", "СтираниеСейчас"},
    {"DiscType", "ТипДиска"},
    {"WriteSpeed", "СкоростьЗаписи"},
    {"CurrentWriteSpeed", "ТекущаяСкоростьЗаписи"},
    {"IsBurnNow", "ЗаписьСейчас"},
    {"IsFinalizingTrackNow", "ФинализацияТрекаСейчас"},
    {"FileInProcess", "ФайлВПроцессе"},
    {"DirsCount", "КоличествоПапок"},
    {"FilesCount", "КоличествоФайлов"},
    {"DeviceMaxWriteSpeed", "МаксСкоростьЗаписиНаУстройстве"},
    {"DeviceMaxReadSpeed", "МаксСкоростьЧтенияНаУстройстве"},
    {"DiscTotalSpace", "ОбщийОбъемДиска"},
    {"DiscFreeSpace", "ОбъемСвободногоМестаНаДиске"},
    {"DiscUsedSpace", "ОбъемИспользованогоМестаНаДиске"},
    {"DiscStatus", "ДискСтатус"},
    {"CurrentDevice", "ТекущееУстройство"},
    {"SessionsCount", "КоличествоСессий"},
    {"IsCreateISONow", "СозданиеISOСейчас"},
    {"IsSaveISONow", "ЗаписьISOСейчас"},
    {"VerifyAfterWrite", "ПроверкаПослеЗаписи"},
    {"IsVerifyNow", "ПроверкаСейчас"},
    {"IsBusy", "ИдетОперация"},
    {"LastResult", "РезультатОперации"},
    {"LastError", "ТекстОшибки"},
    {"Unattended", "БезДиалогов"},
    {"OverwriteISO", "ПерезаписыватьISO"},
    {"DiscFreeMB", "СвободноМБ"},
    {"IsRestoreNow", "ВосстановлениеСейчас"},
    {"StoreChecksums", "ЗаписыватьКонтрольныеСуммы"},
    {"KeepEarlierFiles", "СохранятьПрежниеФайлы"},
    {"FullDriveReport", "ПолныйОтчетПривода"},
};

TEST_F(ServiceTest, MethodsInTableOrderWithBothNames) {
  const TMethodTable& t = module->methodTable;
  // A fatal check, because the loop below indexes both the table and kMethods up to this count.
  ASSERT_EQ(t.MethodCount(), 27);
  for (int i = 0; i < 27; ++i) {
    const T1CProc* m = t.Method(i);
    EXPECT_EQ(m->EngName, kMethods[i].eng);
    EXPECT_EQ(m->RusName, kMethods[i].rus);
    EXPECT_EQ(m->ParamsCount, kMethods[i].params) << kMethods[i].eng;
    EXPECT_TRUE(m->IsFunction) << kMethods[i].eng;
    EXPECT_TRUE(static_cast<bool>(m->OnExecute)) << kMethods[i].eng;
    // The first argument of FindName picks the table: 0 for methods, 1 for properties. Both names
    // must lead back to the same number.
    EXPECT_EQ(t.FindName(0, std::string(kMethods[i].eng)), i);
    EXPECT_EQ(t.FindName(0, std::string(kMethods[i].rus)), i);
  }
}

TEST_F(ServiceTest, PropertiesInTableOrderOnlyWriteSpeedVerifyAndUnattendedWritable) {
  const TMethodTable& t = module->methodTable;
  ASSERT_EQ(t.PropCount(), 31);
  // Positions in kProps; they have to move along with the rows when a property is inserted before
  // them.
  constexpr int kVerifyAfterWrite = 19, kUnattended = 24, kOverwriteISO = 25, kStoreChecksums = 28,
                kKeepEarlierFiles = 29, kFullDriveReport = 30;
  for (int i = 0; i < 31; ++i) {
    const T1CProp* p = t.Prop(i);
    const bool writable = i == 2 || i == kVerifyAfterWrite || i == kUnattended || i == kOverwriteISO ||
                          i == kStoreChecksums || i == kKeepEarlierFiles || i == kFullDriveReport;
    EXPECT_EQ(p->EngName, kProps[i][0]);
    EXPECT_EQ(p->RusName, kProps[i][1]);
    EXPECT_EQ(p->IsReadOnly, !writable) << kProps[i][0];
    // Property 2, WriteSpeed, is write-only: it has a setter and no getter. The speed is read
    // through the separate CurrentWriteSpeed at position 3.
    EXPECT_EQ(static_cast<bool>(p->OnGet), i != 2) << kProps[i][0];
    EXPECT_EQ(static_cast<bool>(p->OnSet), writable) << kProps[i][0];
    EXPECT_EQ(t.FindName(1, std::string(kProps[i][1])), i);
  }
  // The same English name gives 7 among the methods and 2 among the properties, so a lookup must
  // not mix the two kinds.
  EXPECT_EQ(t.FindName(0, std::string("WriteSpeed")), 7);
  EXPECT_EQ(t.FindName(1, std::string("WriteSpeed")), 2);
  // Lookup ignores case for Cyrillic letters too, not just for ASCII.
  EXPECT_EQ(t.FindName(0, std::string("ЗаПиСаТьДиСк")), 8);
}

TEST_F(ServiceTest, VersionValueIsWrittenAtEveryInit) {
  const char* key = "\\SOFTWARE\\Veltrano\\Arkadisk_ext\\Version";
  // Constructing the module does not write the value; only DoInit does.
  EXPECT_FALSE(platform::RegistryReadString(platform::RegistryRoot::CurrentUser, key, "VersionString"));
  module->methodTable.DoInit();
  EXPECT_EQ(module->VersionText, "1.0.18.5");
  EXPECT_EQ(platform::RegistryReadString(platform::RegistryRoot::CurrentUser, key, "VersionString").value_or(""),
            "1.0.18.5");
  // Plants a different value, since the one left by the first DoInit would satisfy the last check
  // even if the second wrote nothing.
  platform::RegistryWriteString(platform::RegistryRoot::CurrentUser, key, "VersionString", "old");
  module->methodTable.DoInit();
  EXPECT_EQ(platform::RegistryReadString(platform::RegistryRoot::CurrentUser, key, "VersionString").value_or(""),
            "1.0.18.5");
}

TEST_F(ServiceTest, RefusedVersionWriteDoesNotFailInit) {
  standin::FailRegistryWrites(true);
  EXPECT_NO_THROW(module->methodTable.DoInit());
  standin::FailRegistryWrites(false);
  EXPECT_EQ(module->VersionText, "1.0.18.5");
}

TEST_F(ServiceTest, ShowReportIsEmptyBeforeAnything) {
  const Variant report = Call("ShowReport");
  // The answer is an empty text, not an empty Variant.
  EXPECT_EQ(report.Type(), VariantType::Text);
  EXPECT_EQ(report.RawText(), "");
}

TEST_F(ServiceTest, LogEntriesAreStampedAndEndWithLineBreaks) {
  module->AddLogLine("Происходит запись.");
  // One entry with a line break inside it: it gets a single stamp, and its second line appears in
  // the report without one.
  module->AddLogLine("Ошибка.Объем свободного места на диске меньше,\r\nчем объем подготовленных данных для записи;");
  const std::string report = Call("ПоказатьОтчет").RawText();
  const std::regex expected(
      "\\d\\d:\\d\\d:\\d\\d --  Происходит запись\\.\r\n"
      "\\d\\d:\\d\\d:\\d\\d --  Ошибка\\.Объем свободного места на диске меньше,\r\n"
      "чем объем подготовленных данных для записи;\r\n");
  // regex_match has to cover the whole report, so an extra line or a missing final CR LF fails
  // too.
  EXPECT_TRUE(std::regex_match(report, expected)) << report;
  EXPECT_EQ(Call("ShowReport").RawText(), report);  // reading leaves the log alone
}

TEST_F(ServiceTest, LogStampUsesTheRegionalTimeSeparator) {
  // The third field is the time separator. The dots are escaped in the pattern below, so a stamp
  // with colons would not match.
  platform::OverrideRegionalSettings({",", " ", "."});
  const std::string line = StampedLogLine("x");
  EXPECT_TRUE(std::regex_match(line, std::regex("\\d\\d\\.\\d\\d\\.\\d\\d --  x"))) << line;
}

TEST_F(ServiceTest, TrayCommandsWithoutCdRomLetters) {
  EXPECT_EQ(Call("EjectCD").RawInteger(), 0);
  EXPECT_EQ(Call("ЗакрытьCD").RawInteger(), 0);
  // Without a CD-ROM letter the answer is 0 and no command goes out at all.
  EXPECT_EQ(standin::MciCommands(), "");
}

TEST_F(ServiceTest, TrayCommandsSendOnePerCdRomLetter) {
  FakeCdRomLetters one({'E'});
  standin::SetFakeDriveProvider(&one);
  EXPECT_EQ(Call("EjectCD").RawInteger(), 1);
  EXPECT_EQ(Call("EjectCD").RawInteger(), 1);
  EXPECT_EQ(standin::MciCommands(), "Set cdaudio door open wait\nSet cdaudio door open wait");
  // Empties the record, so that the next expected text holds only the commands of the second
  // provider.
  standin::ClearSound();
  // One letter before C and the last of the alphabet, so a scan that starts at C or stops short of
  // Z is caught.
  FakeCdRomLetters two({'B', 'Z'});
  standin::SetFakeDriveProvider(&two);
  EXPECT_EQ(Call("InjectCD").Type(), VariantType::Integer);
  EXPECT_EQ(Call("ЗакрытьCD").RawInteger(), 1);
  // Two calls times two letters make four commands, yet each call answers 1: the result says that
  // a drive was found, not how many. The commands carry no letter and so are identical.
  EXPECT_EQ(standin::MciCommands(),
            "Set cdaudio door closed wait\nSet cdaudio door closed wait\n"
            "Set cdaudio door closed wait\nSet cdaudio door closed wait");
}

TEST_F(ServiceTest, FreshModuleStartsIdle) {
  EXPECT_FALSE(module->Burning);
  EXPECT_FALSE(module->CreatingISO);
  EXPECT_FALSE(module->BurningISO);
  EXPECT_FALSE(module->FinalizingTrack);
  EXPECT_EQ(module->Position, 0);
  EXPECT_FALSE(module->progressTimer.Enabled());
  EXPECT_FALSE(module->finalizingTimer.Enabled());
  // The intervals are already set while the timers are still off.
  EXPECT_EQ(module->progressTimer.Interval(), 1000u);
  EXPECT_EQ(module->finalizingTimer.Interval(), 1000u);
  EXPECT_TRUE(module->OperationLog.empty());
}

TEST_F(ServiceTest, BurnerCarriesTheDeclaredSettings) {
  // Fatal, because the burner is dereferenced on the next line.
  ASSERT_TRUE(module->burner);
  const TBurner& b = *module->burner;
  // 4 * 1024 * 1024 bytes, that is 4 MB.
  EXPECT_EQ(b.CacheSize(), 4194304);
  EXPECT_EQ(b.Version(), "1.21");
  EXPECT_TRUE(b.UnderrunProtection);
  EXPECT_TRUE(b.WritePostGap);
  EXPECT_TRUE(b.FinalizeTrack);
  EXPECT_TRUE(b.JolietFileSystem);
  EXPECT_FALSE(b.FinalizeDisc);
  EXPECT_FALSE(b.TestWrite);
  EXPECT_FALSE(b.ReplaceFile);
  EXPECT_FALSE(b.PerformOPC);
  EXPECT_EQ(b.WriteSpeed(), 0);
  EXPECT_EQ(b.ReadSpeed, 0);
  // These handlers are attached by the time the module is constructed; OnDebugMessage is left
  // unset.
  EXPECT_TRUE(static_cast<bool>(b.OnWriteDone));
  EXPECT_TRUE(static_cast<bool>(b.OnEraseDone));
  EXPECT_TRUE(static_cast<bool>(b.OnFinalizingTrack));
  EXPECT_FALSE(static_cast<bool>(b.OnDebugMessage));
}

// Works on the process-wide instance behind ServiceTable and ServiceModule, not on a fixture's
// module, and therefore binds the main thread itself.
TEST(ServiceModuleInstance, DoneGivesAFreshModuleAtTheNextUse) {
  platform::BindMainThread();
  // Asking for the table is enough to create the module.
  TMethodTable& first = ServiceTable();
  EXPECT_TRUE(ServiceModuleExists());
  ServiceModule().AddLogLine("first session");
  // While the module lives, repeated calls return the same table. After DestroyServiceModule this
  // reference must not be used.
  EXPECT_EQ(&ServiceTable(), &first);
  DestroyServiceModule();
  EXPECT_FALSE(ServiceModuleExists());
  EXPECT_EQ(ServiceTable().MethodCount(), 27);
  // The empty log proves that the module is new; comparing addresses would not, as a new object
  // may land where the old one was.
  EXPECT_TRUE(ServiceModule().OperationLog.empty());
  DestroyServiceModule();
  DestroyServiceModule();  // nothing left: no harm
}

}  // namespace

// The Russian manual documents what the table holds: every method and
// property, by its Russian and English name, in the manual's own tables
// (the table is the source, not a list kept by hand).
TEST_F(ServiceTest, TheManualNamesEveryMethodAndProperty) {
  // A missing variable fails the test instead of skipping it, so the manual cannot go unchecked
  // unnoticed.
  const char* source = std::getenv("ARKBURN_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "ARKBURN_SOURCE_DIR names the source tree";
  std::ifstream in(std::string(source) + "/docs/ru/manual.md", std::ios::binary);
  ASSERT_TRUE(in) << "docs/ru/manual.md";
  const std::string manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A table row of the manual: "| N | `Russian` | `English` |".
  auto row = [&](int32_t number, const std::string& rus, const std::string& eng) {
    // The number is the table's own index, counted from 0, so a renumbered table needs its manual
    // rows renumbered as well.
    return "| " + std::to_string(number) + " | `" + rus + "` | `" + eng + "` |";
  };
  // The headings of the manual's sections ("### Russian (English), ...").
  std::string headings;
  // Each match begins at the line break before "### ", so the end of the heading is searched from
  // at + 1; from at it would find that same break and copy nothing. The copied break also keeps
  // neighbouring headings apart. A heading that ends the file without a break is still taken
  // whole, since substr cuts the length at the end of the text. Deeper headings ("#### ") do not
  // match.
  for (size_t at = manual.find("\n### "); at != std::string::npos; at = manual.find("\n### ", at + 1))
    headings += manual.substr(at, manual.find('\n', at + 1) - at);
  const TMethodTable& t = module->methodTable;
  for (int32_t i = 0; i < t.MethodCount(); ++i) {
    const T1CProc* m = t.Method(i);
    EXPECT_NE(manual.find(row(i, m->RusName, m->EngName)), std::string::npos)
        << "docs/ru/manual.md has no row \"" << row(i, m->RusName, m->EngName) << "\" in its table of methods";
    // Searched only in the headings, so a mention in running text does not count. Methods need
    // both a table row and a heading; properties below need only the row.
    EXPECT_NE(headings.find(m->RusName + " (" + m->EngName + ")"), std::string::npos)
        << "docs/ru/manual.md describes no method " << m->RusName << " under a heading of its own";
  }
  for (int32_t i = 0; i < t.PropCount(); ++i) {
    const T1CProp* p = t.Prop(i);
    EXPECT_NE(manual.find(row(i, p->RusName, p->EngName)), std::string::npos)
        << "docs/ru/manual.md has no row \"" << row(i, p->RusName, p->EngName) << "\" in its table of properties";
  }
}
