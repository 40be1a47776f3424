/*
 * Builds and tears down the module object that scripts drive: it publishes the table of methods
 * and properties, creates the burner with its starting settings and routes callbacks to member
 * functions. Construction declares the table, configures the burner, leaves both timers off and
 * then clears the working state. The callbacks bound here hold a plain pointer to the module, so
 * it must stay at one address for as long as they can fire. Timer, burner and verification
 * callbacks pass through Contained, which drops exceptions; table handlers do not, so their errors
 * travel on to whoever invoked them.
 */
#include "service/datamodule.h"

#include "platform/registry.h"

#include "image/mbCDBC.h"
#include "recording/verification.h"

const char* const kCaptionWarning = "Arkadisk:1С - Внимание!";
const char* const kCaptionInformation = "Arkadisk:1С - Информация!";
const char* const kCaptionError = "Arkadisk:1С - Ошибка!";

const char* const kVersionKey = "\\SOFTWARE\\Veltrano\\Arkadisk_ext\\Version";
const char* const kVersionValueName = "VersionString";
const char* const kServiceVersion = "1.0.18.5";

// The delete stands here, where the burner's header is included: deleting through a type that is
// only forward-declared would not run its destructor properly.
void BurnerDeleter::operator()(VARIZedazu* burner) const { delete burner; }

namespace {

// Timer ticks and burner events run from the message loop or from a worker
// thread; an error raised in one must not unwind through either.
template <typename Handler>
void Contained(Handler handler) {
  // A throw ends the handler at that statement: its remaining steps are skipped, nothing is logged
  // and the caller sees a normal return. A handler therefore has to order its steps so that
  // stopping halfway leaves usable state.
  try {
    handler();
  } catch (...) {
  }
}

}  // namespace

Tdatamod::Tdatamod()
    : timer1([this] { Contained([this] { timer1Timer(); }); }, 1000),
      Timer2([this] { Contained([this] { Timer2Timer(); }); }, 1000) {
  // The table can be declared before the burner exists, because its entries hold only this and a
  // member pointer; the burner is not touched until a handler is called.
  DeclareTable();
  ConfigureBurner();
  timer1.SetEnabled(false);
  Timer2.SetEnabled(false);
  DataModuleCreate();
}

// The timers stop first, since their callbacks use this and the state cleared further down.
Tdatamod::~Tdatamod() {
  timer1.SetEnabled(false);
  Timer2.SetEnabled(false);
  // The verification object is reached through a global accessor and is not owned by the module.
  // Its notice handler captured this in ConfigureBurner, so leaving it set would let a later
  // notice call into a destroyed module.
  recording::Verification().OnNotice = nullptr;
  recording::Verification().AfterWrite = false;
  DataModuleDestroy();
}

namespace {

using MethodHandler = void (Tdatamod::*)(std::vector<Variant>&, Variant&);
using PropHandler = void (Tdatamod::*)(Variant&);

}  // namespace

void Tdatamod::DeclareTable() {
  // Adapts a member function to the table's callback type. The lambda copies fn and this, so it
  // stays valid after DeclareTable returns, although run itself is a local.
  auto run = [this](MethodHandler fn) -> TProcEvent {
    return [this, fn](std::vector<Variant>& params, Variant& ret) { (this->*fn)(params, ret); };
  };
  // Getters and setters share one signature, so this adapter serves both: a getter fills the
  // Variant, a setter reads it.
  auto prop = [this](PropHandler fn) -> TGetPropEvent {
    return [this, fn](Variant& value) { (this->*fn)(value); };
  };
  TFPList& t = AddInFPList;
  // Only the binding is made here; the version text and the registry value are written when the
  // table raises OnInit, not during construction.
  t.OnInit = [this] { AddInFPListInit(); };

  // Methods, in the order that gives their numbers. All return a value.
  t.AddMethod("InitializeASPI", "ИнициализироватьASPI", 0, true, run(&Tdatamod::InitializeASPIExecute));
  t.AddMethod("InjectCD", "ЗакрытьCD", 0, true, run(&Tdatamod::InjectCDExecute));
  t.AddMethod("EjectCD", "ОткрытьCD", 0, true, run(&Tdatamod::EjectCDExecute));
  t.AddMethod("Position", "Позиция", 0, true, run(&Tdatamod::PositionExecute));
  t.AddMethod("EraseDisc", "СтеретьДиск", 1, true, run(&Tdatamod::EraseDiscExecute));
  t.AddMethod("CheckSessions", "ОпределитьСессии", 1, true, run(&Tdatamod::CheckSessionsExecute));
  t.AddMethod("DriveInfo", "ИнформацияПривод", 1, true, run(&Tdatamod::DriveInfoExecute));
  // The English name WriteSpeed is also that of a property below. The Russian names differ only in
  // word order, so swapping the two words selects the other table entry.
  t.AddMethod("WriteSpeed", "ЗаписиСкорость", 2, true, run(&Tdatamod::WriteSpeedExecute));
  t.AddMethod("BurnDisc", "ЗаписатьДиск", 4, true, run(&Tdatamod::BurnDiscExecute));
  t.AddMethod("ShowReport", "ПоказатьОтчет", 0, true, run(&Tdatamod::ShowReportExecute));
  t.AddMethod("DeInitializeASPI", "ДеинициализироватьASPI", 0, true, run(&Tdatamod::DeInitializeASPIExecute));
  t.AddMethod("CheckDrives", "ОпределитьПриводы", 1, true, run(&Tdatamod::CheckDrivesExecute));
  t.AddMethod("DrivesCount", "КоличествоПриводов", 0, true, run(&Tdatamod::DrivesCountExecute));
  t.AddMethod("CheckSpeeds", "ОпределитьСкорости", 1, true, run(&Tdatamod::CheckSpeedsExecute));
  t.AddMethod("SpeedsCount", "КоличествоСкоростей", 0, true, run(&Tdatamod::SpeedsCountExecute));
  t.AddMethod("AbortOperation", "ПрерватьОперацию", 1, true, run(&Tdatamod::AbortOperationExecute));
  t.AddMethod("CreateISO", "СоздатьISO", 2, true, run(&Tdatamod::CreateISOExecute));
  t.AddMethod("BurnISO", "ЗаписатьISO", 4, true, run(&Tdatamod::BurnISOExecute));
  t.AddMethod("FinalizeDisc", "ФинализироватьДиск", 1, true, run(&Tdatamod::FinalizeDiscExecute));
  t.AddMethod("TestWrite", "ТестЗаписи", 1, true, run(&Tdatamod::TestWriteExecute));
  t.AddMethod("IsWorkDrive", "ПриводПригоден", 1, true, run(&Tdatamod::IsWorkDriveExecute));
  // New methods belong after this one: numbers follow the order of the calls, so an insertion
  // higher up would renumber every method below it.
  t.AddMethod("VerifyDisc", "ПроверитьДиск", 1, true, run(&Tdatamod::VerifyDiscExecute));

  // Properties, in the order that gives their numbers. Read-only, except
  // WriteSpeed, which has only a write handler and reads back what was
  // written, and VerifyAfterWrite.
  const bool readOnly = true;
  t.AddProp("IsEraseNow", "СтираниеСейчас", readOnly, prop(&Tdatamod::IsEraseNowGet), nullptr);
  t.AddProp("DiscType", "ТипДиска", readOnly, prop(&Tdatamod::DiscTypeGet), nullptr);
  t.AddProp("WriteSpeed", "СкоростьЗаписи", !readOnly, nullptr, prop(&Tdatamod::WriteSpeedSet));
  t.AddProp("CurrentWriteSpeed", "ТекущаяСкоростьЗаписи", readOnly, prop(&Tdatamod::CurrentWriteSpeedGet), nullptr);
  t.AddProp("IsBurnNow", "ЗаписьСейчас", readOnly, prop(&Tdatamod::IsBurnNowGet), nullptr);
  t.AddProp("IsFinalizingTrackNow", "ФинализацияТрекаСейчас", readOnly, prop(&Tdatamod::IsFinalizingTrackNowGet), nullptr);
  t.AddProp("FileInProcess", "ФайлВПроцессе", readOnly, prop(&Tdatamod::FileInProcessGet), nullptr);
  t.AddProp("DirsCount", "КоличествоПапок", readOnly, prop(&Tdatamod::DirsCountGet), nullptr);
  t.AddProp("FilesCount", "КоличествоФайлов", readOnly, prop(&Tdatamod::FilesCountGet), nullptr);
  t.AddProp("DeviceMaxWriteSpeed", "МаксСкоростьЗаписиНаУстройстве", readOnly, prop(&Tdatamod::DeviceMaxWriteSpeedGet), nullptr);
  t.AddProp("DeviceMaxReadSpeed", "МаксСкоростьЧтенияНаУстройстве", readOnly, prop(&Tdatamod::DeviceMaxReadSpeedGet), nullptr);
  t.AddProp("DiscTotalSpace", "ОбщийОбъемДиска", readOnly, prop(&Tdatamod::DiscTotalSpaceGet), nullptr);
  t.AddProp("DiscFreeSpace", "ОбъемСвободногоМестаНаДиске", readOnly, prop(&Tdatamod::DiscFreeSpaceGet), nullptr);
  t.AddProp("DiscUsedSpace", "ОбъемИспользованогоМестаНаДиске", readOnly, prop(&Tdatamod::DiscUsedSpaceGet), nullptr);
  t.AddProp("DiscStatus", "ДискСтатус", readOnly, prop(&Tdatamod::DiscStatusGet), nullptr);
  t.AddProp("CurrentDevice", "ТекущееУстройство", readOnly, prop(&Tdatamod::CurrentDeviceGet), nullptr);
  t.AddProp("SessionsCount", "КоличествоСессий", readOnly, prop(&Tdatamod::SessionsCountGet), nullptr);
  t.AddProp("IsCreateISONow", "СозданиеISOСейчас", readOnly, prop(&Tdatamod::IsCreateISONowGet), nullptr);
  t.AddProp("IsSaveISONow", "ЗаписьISOСейчас", readOnly, prop(&Tdatamod::IsSaveISONowGet), nullptr);
  t.AddProp("VerifyAfterWrite", "ПроверкаПослеЗаписи", !readOnly, prop(&Tdatamod::VerifyAfterWriteGet),
            prop(&Tdatamod::VerifyAfterWriteSet));
  // The same holds for properties: append after this line to keep the existing numbers.
  t.AddProp("IsVerifyNow", "ПроверкаСейчас", readOnly, prop(&Tdatamod::IsVerifyNowGet), nullptr);
}

// The burner with the module's declared settings and event bindings; the
// settings not named here keep the burner's own defaults (FinalizeTrack and
// JolietFileSystem on).
void Tdatamod::ConfigureBurner() {
  // The burner must exist before the rest of this method, as b refers to the object held by mcdb
  // and would dangle if mcdb were reset again.
  mcdb.reset(new VARIZedazu(this));
  VARIZedazu& b = *mcdb;
  b.DeviceBufferSize = 0;
  b.DeviceFreeBufferSize = 0;
  b.UnderrunProtection = true;
  b.ReadSpeed = 0;
  b.SetWriteSpeed(0);  // no drive is selected yet: nothing reaches a drive
  b.FinalizeDisc = false;
  b.TestWrite = false;
  b.ReplaceFile = false;
  b.PerformOPC = false;
  b.SetCacheSize(4194304);
  // This is the burner's own version string, separate from kServiceVersion, which goes into
  // VersionText and the registry; changing one does not change the other.
  b.SetVersion("1.21");
  b.WritePostGap = true;
  // Capturing the arguments by reference works because Contained runs the handler before it
  // returns. A handler that queued the work for later would have to copy them.
  b.OnEraseDone = [this](void* sender, bool withError) {
    Contained([&] { mcdbEraseDone(sender, withError); });
  };
  b.OnWriteDone = [this](void* sender, const std::string& error) {
    Contained([&] { mcdbWriteDone(sender, error); });
  };
  b.OnFinalizingTrack = [this](void* sender) { Contained([&] { mcdbFinalizingTrack(sender); }); };
  // A new module starts with the check off, whatever the last one was set to.
  recording::Verification().AfterWrite = false;
  // Assigning replaces the previous handler, so notices go to the module configured last.
  recording::Verification().OnNotice = [this](const recording::VerifyNotice& notice) {
    Contained([&] { VerifyNoticeArrived(notice); });
  };
}

// Runs last in the constructor, so it must not clear anything that DeclareTable or ConfigureBurner
// has set up.
void Tdatamod::DataModuleCreate() {
  FinalizingTrack = false;
  SessionReport.clear();
  OperationLog.clear();
  WriteList.clear();
  BurnListText.clear();
  ImageListText.clear();
  SpeedList.clear();
  DriveReport.clear();
}

// Empties the same lists and texts that DataModuleCreate resets; a new one should be added to
// both. The burner is not released here.
void Tdatamod::DataModuleDestroy() {
  SessionReport.clear();
  OperationLog.clear();
  WriteList.clear();
  BurnListText.clear();
  ImageListText.clear();
  SpeedList.clear();
  DriveReport.clear();
}

// VersionText is set before the registry is touched, so it holds the version whatever the registry
// calls do.
void Tdatamod::AddInFPListInit() {
  VersionText = kServiceVersion;
  // A registry that refuses the value must not fail the host's
  // initialisation: the version value is informational only.
  if (!platform::RegistryKeyExists(platform::RegistryRoot::CurrentUser, kVersionKey))
    platform::RegistryCreateKey(platform::RegistryRoot::CurrentUser, kVersionKey);
  // Written on each initialisation, not just when the key is new, so a value left by another
  // version is replaced. The result is not checked.
  platform::RegistryWriteString(platform::RegistryRoot::CurrentUser, kVersionKey, kVersionValueName,
                                VersionText);
}
