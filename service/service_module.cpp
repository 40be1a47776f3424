/*
 * Builds and tears down the module object through which a host script drives disc recording. The
 * constructor fills a table that maps English and Russian names to member functions, then creates
 * the burner and binds its events back to the module. A script call thus goes from the table
 * through a small adapter to a handler, while progress comes back through timers and callbacks
 * wrapped so that no exception leaves them. The verification and restore objects are reached
 * through global accessors and outlive the module, so the destructor has to unhook it from them.
 * The version text is set later, when the table's init event runs.
 */
#include "service/service_module.h"

#include "platform/registry.h"

#include "image/burner.h"
#include "recording/session_restore.h"
#include "recording/verification.h"

const char* const kCaptionWarning = "Arkadisk:1С - Внимание!";
const char* const kCaptionInformation = "Arkadisk:1С - Информация!";
const char* const kCaptionError = "Arkadisk:1С - Ошибка!";

// Used with the CurrentUser root, so the value belongs to the Windows account that runs the host
// and writing it normally needs no administrator rights.
const char* const kVersionKey = "\\SOFTWARE\\Veltrano\\Arkadisk_ext\\Version";
const char* const kVersionValueName = "VersionString";
// Copied to VersionText by InitMethodTable; SaveReportTo falls back to it directly for a report
// saved before that has run.
const char* const kServiceVersion = "1.0.18.5";

// The delete stands here because image/burner.h gives the full type; deleting through a merely
// declared TBurner would not run its destructor properly.
void BurnerDeleter::operator()(TBurner* burner) const { delete burner; }

namespace {

// Timer ticks and burner events run from the message loop or from a worker
// thread; an error raised in one must not unwind through either.
template <typename Handler>
void Contained(Handler handler) {
  // The exception is dropped without a log entry, and the steps the handler had not reached stay
  // undone. A handler whose failure must be seen has to record it itself before the exception gets
  // here.
  try {
    handler();
  } catch (...) {
  }
}

}  // namespace

// The timer callbacks capture this, so the object must stay at one address for its whole life.
// Both timers are left disabled: their handlers have nothing to watch until an operation starts.
TServiceModule::TServiceModule()
    : progressTimer([this] { Contained([this] { OnProgressTimer(); }); }, 1000),
      finalizingTimer([this] { Contained([this] { OnFinalizingTimer(); }); }, 1000) {
  DeclareTable();
  ConfigureBurner();
  progressTimer.SetEnabled(false);
  finalizingTimer.SetEnabled(false);
  FinalizingTrack = false;
  // Comes last so that a new module begins with an empty log, even if a step above has added an
  // entry.
  ClearReportsAndLists();
}

// Timers stop first, then the outside callbacks are cut, and only then are the lists emptied, so
// that no new tick or notice is started on data being cleared.
TServiceModule::~TServiceModule() {
  progressTimer.SetEnabled(false);
  finalizingTimer.SetEnabled(false);
  // These objects live on after the module, and their callbacks hold its address; left in place,
  // the next notice would call into a destroyed object. Each hook holds one function, so it serves
  // the module constructed last.
  recording::Verification().OnNotice = nullptr;
  recording::Verification().AfterWrite = false;
  recording::Restore().OnFinished = nullptr;
  ClearReportsAndLists();
}

namespace {

using MethodHandler = void (TServiceModule::*)(std::vector<Variant>&, Variant&);
using PropHandler = void (TServiceModule::*)(Variant&);

}  // namespace

// Position in the table is the number of a method or property, so new entries go at the end of
// their own list. Inserting one between EjectCD and Position, for example, would shift Position
// and all methods after it for a host that has kept the numbers.
void TServiceModule::DeclareTable() {
  // Turns a member function pointer into the callback the table stores; fn is captured by value
  // because the local run is gone when the host makes its call.
  auto run = [this](MethodHandler fn) -> TProcEvent {
    return [this, fn](std::vector<Variant>& params, Variant& ret) { (this->*fn)(params, ret); };
  };
  // Getters and setters share one signature, so this adapter serves both: a getter fills value, a
  // setter reads it.
  auto prop = [this](PropHandler fn) -> TGetPropEvent {
    return [this, fn](Variant& value) { (this->*fn)(value); };
  };
  TMethodTable& t = methodTable;
  // Only stored here. Until the table raises the event, VersionText stays empty and the registry
  // is untouched.
  t.OnInit = [this] { InitMethodTable(); };

  // Methods, in the order that gives their numbers. All return a value.
  t.AddMethod("InitializeASPI", "ИнициализироватьASPI", 0, true, run(&TServiceModule::InitializeASPIExecute));
  // The number is the parameter count and must match what the handler reads: SaveReport declares 1
  // and takes Params.at(0), ClearReport declares 0 and takes none.
  t.AddMethod("InjectCD", "ЗакрытьCD", 0, true, run(&TServiceModule::InjectCDExecute));
  t.AddMethod("EjectCD", "ОткрытьCD", 0, true, run(&TServiceModule::EjectCDExecute));
  t.AddMethod("Position", "Позиция", 0, true, run(&TServiceModule::PositionExecute));
  t.AddMethod("EraseDisc", "СтеретьДиск", 1, true, run(&TServiceModule::EraseDiscExecute));
  t.AddMethod("CheckSessions", "ОпределитьСессии", 1, true, run(&TServiceModule::CheckSessionsExecute));
  t.AddMethod("DriveInfo", "ИнформацияПривод", 1, true, run(&TServiceModule::DriveInfoExecute));
  t.AddMethod("WriteSpeed", "ЗаписиСкорость", 2, true, run(&TServiceModule::WriteSpeedExecute));
  t.AddMethod("BurnDisc", "ЗаписатьДиск", 4, true, run(&TServiceModule::BurnDiscExecute));
  t.AddMethod("ShowReport", "ПоказатьОтчет", 0, true, run(&TServiceModule::ShowReportExecute));
  t.AddMethod("DeInitializeASPI", "ДеинициализироватьASPI", 0, true, run(&TServiceModule::DeInitializeASPIExecute));
  t.AddMethod("CheckDrives", "ОпределитьПриводы", 1, true, run(&TServiceModule::CheckDrivesExecute));
  t.AddMethod("DrivesCount", "КоличествоПриводов", 0, true, run(&TServiceModule::DrivesCountExecute));
  t.AddMethod("CheckSpeeds", "ОпределитьСкорости", 1, true, run(&TServiceModule::CheckSpeedsExecute));
  t.AddMethod("SpeedsCount", "КоличествоСкоростей", 0, true, run(&TServiceModule::SpeedsCountExecute));
  t.AddMethod("AbortOperation", "ПрерватьОперацию", 1, true, run(&TServiceModule::AbortOperationExecute));
  t.AddMethod("CreateISO", "СоздатьISO", 2, true, run(&TServiceModule::CreateISOExecute));
  t.AddMethod("BurnISO", "ЗаписатьISO", 4, true, run(&TServiceModule::BurnISOExecute));
  t.AddMethod("FinalizeDisc", "ФинализироватьДиск", 1, true, run(&TServiceModule::FinalizeDiscExecute));
  t.AddMethod("TestWrite", "ТестЗаписи", 1, true, run(&TServiceModule::TestWriteExecute));
  t.AddMethod("IsWorkDrive", "ПриводПригоден", 1, true, run(&TServiceModule::IsWorkDriveExecute));
  t.AddMethod("VerifyDisc", "ПроверитьДиск", 1, true, run(&TServiceModule::VerifyDiscExecute));
  // Added later, after the ones above.
  t.AddMethod("SaveReport", "СохранитьОтчет", 1, true, run(&TServiceModule::SaveReportExecute));
  t.AddMethod("ClearReport", "ОчиститьОтчет", 0, true, run(&TServiceModule::ClearReportExecute));
  t.AddMethod("EstimateSize", "РазмерДанных", 1, true, run(&TServiceModule::EstimateSizeExecute));
  t.AddMethod("SessionInfo", "ИнформацияСессии", 1, true, run(&TServiceModule::SessionInfoExecute));
  t.AddMethod("RestoreSession", "ВосстановитьСессию", 2, true, run(&TServiceModule::RestoreSessionExecute));

  // Properties, in the order that gives their numbers. Read-only, except
  // WriteSpeed, which has only a write handler and reads back what was
  // written, VerifyAfterWrite, Unattended, OverwriteISO, StoreChecksums,
  // KeepEarlierFiles and FullDriveReport.
  const bool readOnly = true;
  // The last two arguments are the read and the write handler; nullptr marks the one a property
  // does not have.
  t.AddProp("IsEraseNow", "СтираниеСейчас", readOnly, prop(&TServiceModule::IsEraseNowGet), nullptr);
  t.AddProp("DiscType", "ТипДиска", readOnly, prop(&TServiceModule::DiscTypeGet), nullptr);
  // Shares its English name with the two-parameter method WriteSpeed, but the Russian names differ
  // and the handlers are separate.
  t.AddProp("WriteSpeed", "СкоростьЗаписи", !readOnly, nullptr, prop(&TServiceModule::WriteSpeedSet));
  t.AddProp("CurrentWriteSpeed", "ТекущаяСкоростьЗаписи", readOnly, prop(&TServiceModule::CurrentWriteSpeedGet), nullptr);
  t.AddProp("IsBurnNow", "ЗаписьСейчас", readOnly, prop(&TServiceModule::IsBurnNowGet), nullptr);
  t.AddProp("IsFinalizingTrackNow", "ФинализацияТрекаСейчас", readOnly, prop(&TServiceModule::IsFinalizingTrackNowGet), nullptr);
  t.AddProp("FileInProcess", "ФайлВПроцессе", readOnly, prop(&TServiceModule::FileInProcessGet), nullptr);
  t.AddProp("DirsCount", "КоличествоПапок", readOnly, prop(&TServiceModule::DirsCountGet), nullptr);
  t.AddProp("FilesCount", "КоличествоФайлов", readOnly, prop(&TServiceModule::FilesCountGet), nullptr);
  t.AddProp("DeviceMaxWriteSpeed", "МаксСкоростьЗаписиНаУстройстве", readOnly, prop(&TServiceModule::DeviceMaxWriteSpeedGet), nullptr);
  t.AddProp("DeviceMaxReadSpeed", "МаксСкоростьЧтенияНаУстройстве", readOnly, prop(&TServiceModule::DeviceMaxReadSpeedGet), nullptr);
  t.AddProp("DiscTotalSpace", "ОбщийОбъемДиска", readOnly, prop(&TServiceModule::DiscTotalSpaceGet), nullptr);
  t.AddProp("DiscFreeSpace", "ОбъемСвободногоМестаНаДиске", readOnly, prop(&TServiceModule::DiscFreeSpaceGet), nullptr);
  t.AddProp("DiscUsedSpace", "ОбъемИспользованогоМестаНаДиске", readOnly, prop(&TServiceModule::DiscUsedSpaceGet), nullptr);
  t.AddProp("DiscStatus", "ДискСтатус", readOnly, prop(&TServiceModule::DiscStatusGet), nullptr);
  t.AddProp("CurrentDevice", "ТекущееУстройство", readOnly, prop(&TServiceModule::CurrentDeviceGet), nullptr);
  t.AddProp("SessionsCount", "КоличествоСессий", readOnly, prop(&TServiceModule::SessionsCountGet), nullptr);
  t.AddProp("IsCreateISONow", "СозданиеISOСейчас", readOnly, prop(&TServiceModule::IsCreateISONowGet), nullptr);
  t.AddProp("IsSaveISONow", "ЗаписьISOСейчас", readOnly, prop(&TServiceModule::IsSaveISONowGet), nullptr);
  t.AddProp("VerifyAfterWrite", "ПроверкаПослеЗаписи", !readOnly, prop(&TServiceModule::VerifyAfterWriteGet),
            prop(&TServiceModule::VerifyAfterWriteSet));
  t.AddProp("IsVerifyNow", "ПроверкаСейчас", readOnly, prop(&TServiceModule::IsVerifyNowGet), nullptr);
  // Added later, after the ones above: the outcome a script tests, and the
  // settings of a job that nobody watches.
  t.AddProp("IsBusy", "ИдетОперация", readOnly, prop(&TServiceModule::IsBusyGet), nullptr);
  t.AddProp("LastResult", "РезультатОперации", readOnly, prop(&TServiceModule::LastResultGet), nullptr);
  t.AddProp("LastError", "ТекстОшибки", readOnly, prop(&TServiceModule::LastErrorGet), nullptr);
  t.AddProp("Unattended", "БезДиалогов", !readOnly, prop(&TServiceModule::UnattendedGet),
            prop(&TServiceModule::UnattendedSet));
  t.AddProp("OverwriteISO", "ПерезаписыватьISO", !readOnly, prop(&TServiceModule::OverwriteISOGet),
            prop(&TServiceModule::OverwriteISOSet));
  // Not a table entry, so its place between two properties does not affect their numbers.
  t.OnMethodError = [this](const std::string& text) { MethodErrorRaised(text); };
  t.AddProp("DiscFreeMB", "СвободноМБ", readOnly, prop(&TServiceModule::DiscFreeMBGet), nullptr);
  t.AddProp("IsRestoreNow", "ВосстановлениеСейчас", readOnly, prop(&TServiceModule::IsRestoreNowGet), nullptr);
  t.AddProp("StoreChecksums", "ЗаписыватьКонтрольныеСуммы", !readOnly, prop(&TServiceModule::StoreChecksumsGet),
            prop(&TServiceModule::StoreChecksumsSet));
  t.AddProp("KeepEarlierFiles", "СохранятьПрежниеФайлы", !readOnly, prop(&TServiceModule::KeepEarlierFilesGet),
            prop(&TServiceModule::KeepEarlierFilesSet));
  t.AddProp("FullDriveReport", "ПолныйОтчетПривода", !readOnly, prop(&TServiceModule::FullDriveReportGet),
            prop(&TServiceModule::FullDriveReportSet));
}

// The burner with the module's declared settings and event bindings; the
// settings not named here keep the burner's own defaults (FinalizeTrack and
// JolietFileSystem on).
void TServiceModule::ConfigureBurner() {
  // A repeated call would replace the burner, and the new one has none of the old settings or
  // bindings; that is why they are all applied in this one method.
  burner.reset(new TBurner(this));
  TBurner& b = *burner;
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
  // The burner's own version string, independent of kServiceVersion: changing one leaves the other
  // as it was.
  b.SetVersion("1.21");
  b.WritePostGap = true;
  // The outer lambda outlives this method and so captures only this. The inner one may take the
  // arguments by reference, because Contained runs it before returning.
  b.OnEraseDone = [this](void* sender, bool withError) {
    Contained([&] { HandleEraseDone(sender, withError); });
  };
  b.OnWriteDone = [this](void* sender, const std::string& error) {
    Contained([&] { HandleWriteDone(sender, error); });
  };
  b.OnFinalizingTrack = [this](void* sender) { Contained([&] { HandleFinalizingTrack(sender); }); };
  // A new module starts with the check off, whatever the last one was set to.
  recording::Verification().AfterWrite = false;
  // Assignment replaces the hook of an earlier module; the destructor clears it again.
  recording::Verification().OnNotice = [this](const recording::VerifyNotice& notice) {
    Contained([&] { VerifyNoticeArrived(notice); });
  };
  recording::Restore().OnFinished = [this](const recording::RestoreResult& result) {
    Contained([&] { RestoreFinished(result); });
  };
}

void TServiceModule::ClearReportsAndLists() {
  SessionReport.clear();
  OperationLog.clear();
  // Goes to zero together with OperationLog, because AddLogLine takes a non-zero count to mean
  // that the first entry is the notice. With a stale count and a limit above 1000, the next
  // overflow would remove 1001 entries but count 1000, losing a real one unreported.
  DroppedReportLines = 0;
  WriteList.clear();
  BurnListText.clear();
  ImageListText.clear();
  SpeedList.clear();
  DriveReport.clear();
}

// Called through the table's OnInit event, not by the constructor.
void TServiceModule::InitMethodTable() {
  // Set before the registry is touched, so the reports have their version whatever happens there.
  VersionText = kServiceVersion;
  // A registry that refuses the value must not fail the host's
  // initialisation: the version value is informational only.
  if (!platform::RegistryKeyExists(platform::RegistryRoot::CurrentUser, kVersionKey))
    platform::RegistryCreateKey(platform::RegistryRoot::CurrentUser, kVersionKey);
  // Written at every initialisation, not just when the key is new, so that after an update the
  // value shows the version now running.
  platform::RegistryWriteString(platform::RegistryRoot::CurrentUser, kVersionKey, kVersionValueName,
                                VersionText);
}
