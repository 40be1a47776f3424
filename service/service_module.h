#pragma once
// The service module: what the host's scripts drive. It owns the method and
// property table (whose items are bound to the handlers below), the burner,
// the tray component and two timers, and keeps the state a script polls
// while a long operation runs, and the operation log.
//
// Threads and locking: everything here runs on the host's main thread -
// the script calls, both timers (they fire only while the main thread
// processes messages: in the host's loop, or where a handler calls
// platform::ProcessPendingMessages) and the write-done and erase-done
// events, which the engine delivers through platform::RunOnMainThread. So
// nothing here takes a lock. The one exception is the finalizing-track
// event, raised on the write thread: it stores only FinalizingTrack, which
// is therefore atomic. Worker threads must touch nothing else of the module.
//
// Handlers of one subsystem live in one file each:
//   drive_queries.cpp       drive and disc queries
//   recording_commands.cpp  burn, image, erase, abort and their settings
//   progress.cpp            progress readers, the two timers, burner events
//   report.cpp              the operation log, ShowReport, SaveReport, ClearReport
//   tray_commands.cpp       EjectCD / InjectCD
//   verify_commands.cpp     the check of a burn and of a disc, its log lines
//   operation_outcome.cpp   IsBusy, LastResult and LastError of the long commands
//   session_commands.cpp    a session's description and its restore
//   failure_advice.cpp      the line that says what to do after a failure
#include <atomic>
#include <exception>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/method_table.h"
#include "frame/variant.h"
#include "platform/dispatcher.h"
#include "service/tray_door.h"

class TBurner;
namespace recording {
struct VerifyNotice;
struct VerifyResult;
struct RestoreResult;
}
// Deletes the burner where its class is complete (service_module.cpp).
struct BurnerDeleter {
  void operator()(TBurner* burner) const;
};

using TStringList = std::vector<std::string>;

// Captions of the module's message boxes.
extern const char* const kCaptionWarning;      // "Arkadisk:1С - Внимание!"
extern const char* const kCaptionInformation;  // "Arkadisk:1С - Информация!"
extern const char* const kCaptionError;        // "Arkadisk:1С - Ошибка!"

// Where the version value lives (under HKEY_CURRENT_USER) and what it says.
extern const char* const kVersionKey;        // "\SOFTWARE\Veltrano\Arkadisk_ext\Version"
extern const char* const kVersionValueName;  // "VersionString"
extern const char* const kServiceVersion;    // "1.0.18.5"

// The start of the log line that names a write session's failure.
extern const char* const kWriteFailurePrefix;  // "Ошибка записи: "

// The line that tells the user what to do after a failed write, erase or
// check, from the engine's error text (the drive's sense in it); empty for
// none (no error, or the user's abort) (failure_advice.cpp).
std::string FailureAdvice(const std::string& error);
extern const char* const kAdviceDamaged;
extern const char* const kAdviceGeneral;

// The most entries the operation log holds; past it the oldest go.
constexpr size_t kReportLineLimit = 10000;

// One operation-log line: "hh:nn:ss --  " + text, with the regional time separator.
std::string StampedLogLine(const std::string& text);

class TServiceModule {
 public:
  TServiceModule();  // creates the components in declaration order, then clears the state
  ~TServiceModule();  // stops the timers, clears the reports, then the components
  TServiceModule(const TServiceModule&) = delete;
  TServiceModule& operator=(const TServiceModule&) = delete;

  // ---- Components, in declaration order ----
  TMethodTable methodTable;
  std::unique_ptr<TBurner, BurnerDeleter> burner;  // the burner, also the device object
  TTrayDoor ejectcd;
  platform::PeriodicTimer progressTimer;  // progress, 1000 ms, starts disabled
  platform::PeriodicTimer finalizingTimer;  // finalizing, 1000 ms, starts disabled

  // ---- Module state ----
  bool Burning = false;          // IsBurnNow
  bool CreatingISO = false;      // IsCreateISONow
  bool BurningISO = false;       // IsSaveISONow
  std::atomic<bool> FinalizingTrack{false};  // IsFinalizingTrackNow; also set from the write thread
  bool WriteFinished = false;    // the last write session reported its end; progress reads 0
  bool ParamError = false;       // the last preparation found missing or wrong parameters
  int32_t Position = 0;          // progress percentage
  int32_t DiscCapacityMB = 0;    // nominal capacity found by the last burn
  TStringList OperationLog;
  TStringList SessionReport;     // lines of CheckSessions
  TStringList DriveReport;       // lines of DriveInfo
  bool FullDriveReport = false;  // DriveInfo goes on with the double-layer DVDs and BD (lines 21-27)
  TStringList SpeedList;         // texts of CheckSpeeds
  TStringList WriteList;         // sources of the next compilation
  TStringList BurnListText;      // first parameter of BurnDisc, split at line breaks
  TStringList ImageListText;     // first parameter of CreateISO, split at line breaks
  std::string VolumeLabel, DeviceName, SpeedText, ImageFileName, ImageNameParam;
  std::string VersionText;       // "1.0.18.5" once InitMethodTable ran

  // ---- Outcome of the long commands (operation_outcome.cpp) ----
  // A long command (burn, image, image burn, erase, disc check, restore) is
  // one operation from its call until its last report line: data, close,
  // finalize and check after write included.
  enum OperationResult : int32_t {
    kResultNone = 0,      // before the first command, and while one runs
    kResultDone = 1,      // done without errors (and checked, where a check was asked)
    kResultPartial = 2,   // written, but entries were left out (each named in the log)
    kResultFailed = 3,    // failed, or the check found damage: do not trust the disc or file
    kResultAborted = 4,   // stopped by the user
  };
  bool OperationBusy = false;      // IsBusy
  int32_t LastResult = kResultNone;
  std::string LastError;           // the line that names the cause of a result other than 1
  std::string OperationCause;      // the first line that named a cause in the running operation
  bool AbortRequested = false;     // AbortOperation was called while the operation ran
  bool MethodErrorPending = false;  // the operation ended by a method error: its text is the cause

  // ---- Module handlers ----
  // The reports, the log and the lists a script reads, emptied.
  void ClearReportsAndLists();
  void InitMethodTable();  // the table's OnInit: records the version value

  // ---- Operation log (report.cpp) ----
  void AddLogLine(const std::string& text);
  std::string ReportText() const;  // every entry followed by CR LF
  void ShowReportExecute(std::vector<Variant>& Params, Variant& Ret);
  void SaveReportExecute(std::vector<Variant>& Params, Variant& Ret);
  void ClearReportExecute(std::vector<Variant>& Params, Variant& Ret);
  // Appends the report to the file; empty, or the system's reason.
  std::string SaveReportTo(const std::string& path);
  size_t DroppedReportLines = 0;  // the oldest entries dropped to keep the limit

  // ---- Tray (tray_commands.cpp) ----
  void InjectCDExecute(std::vector<Variant>& Params, Variant& Ret);
  void EjectCDExecute(std::vector<Variant>& Params, Variant& Ret);

  // ---- Drive and disc queries (drive_queries.cpp) ----
  void InitializeASPIExecute(std::vector<Variant>& Params, Variant& Ret);
  void DeInitializeASPIExecute(std::vector<Variant>& Params, Variant& Ret);
  void CheckDrivesExecute(std::vector<Variant>& Params, Variant& Ret);
  void DrivesCountExecute(std::vector<Variant>& Params, Variant& Ret);
  void IsWorkDriveExecute(std::vector<Variant>& Params, Variant& Ret);
  void DriveInfoExecute(std::vector<Variant>& Params, Variant& Ret);
  void CheckSpeedsExecute(std::vector<Variant>& Params, Variant& Ret);
  void SpeedsCountExecute(std::vector<Variant>& Params, Variant& Ret);
  void WriteSpeedExecute(std::vector<Variant>& Params, Variant& Ret);
  void CheckSessionsExecute(std::vector<Variant>& Params, Variant& Ret);
  void DiscTypeGet(Variant& Value);
  void WriteSpeedSet(Variant& Value);  // the only writable property; it has no read handler
  void CurrentWriteSpeedGet(Variant& Value);
  void DeviceMaxWriteSpeedGet(Variant& Value);
  void DeviceMaxReadSpeedGet(Variant& Value);
  void DiscTotalSpaceGet(Variant& Value);
  void DiscFreeSpaceGet(Variant& Value);
  void DiscUsedSpaceGet(Variant& Value);
  void DiscStatusGet(Variant& Value);
  void CurrentDeviceGet(Variant& Value);
  void SessionsCountGet(Variant& Value);
  void FullDriveReportGet(Variant& Value);
  void FullDriveReportSet(Variant& Value);
  // Helpers of the queries.
  void SelectFirstDevice();
  void BuildDriveReport();
  void BuildSpeedList(TStringList& list);

  // ---- Recording and erase commands (recording_commands.cpp) ----
  void EraseDiscExecute(std::vector<Variant>& Params, Variant& Ret);
  void BurnDiscExecute(std::vector<Variant>& Params, Variant& Ret);
  void AbortOperationExecute(std::vector<Variant>& Params, Variant& Ret);
  void CreateISOExecute(std::vector<Variant>& Params, Variant& Ret);
  void BurnISOExecute(std::vector<Variant>& Params, Variant& Ret);
  void FinalizeDiscExecute(std::vector<Variant>& Params, Variant& Ret);
  void TestWriteExecute(std::vector<Variant>& Params, Variant& Ret);
  void DirsCountGet(Variant& Value);
  void FilesCountGet(Variant& Value);
  // Helpers of the commands.
  enum class ImageJob { CreateImage, BurnImage };
  enum class CompilationFor { Burn, Image };
  uint16_t SpeedFromText(const std::string& text, uint16_t discType);
  bool CheckListText(const std::string& text);
  bool LogMissingSources();
  void PrepareBurnList();
  void PrepareImageList(ImageJob job);
  void FillCompilation(CompilationFor purpose);
  // The items of WriteList into the compilation; with their log lines or without.
  void InsertWriteList(bool logLines);
  void EstimateSizeExecute(std::vector<Variant>& Params, Variant& Ret);
  void DiscFreeMBGet(Variant& Value);
  uint64_t WriteListSize();
  void LogStalledSource();
  size_t LeftOutEntries() const;
  void ApplyDiscSettings();
  void RunBurn(Variant& Ret);  // Ret: the text of a box not shown (unattended)

  // ---- Checks of written data (verify_commands.cpp) ----
  void VerifyDiscExecute(std::vector<Variant>& Params, Variant& Ret);
  void VerifyAfterWriteGet(Variant& Value);
  void VerifyAfterWriteSet(Variant& Value);
  void IsVerifyNowGet(Variant& Value);
  void VerifyNoticeArrived(const recording::VerifyNotice& notice);  // main thread

  // ---- Outcome (operation_outcome.cpp) ----
  // A long command starts: busy, no result yet.
  void BeginOperation();
  // Keeps the line as the operation's cause unless one was named before.
  void NoteCause(const std::string& line);
  // The operation ended: not busy; the result, and for a result other than
  // 1 the cause (the first noted one, else `cause`).
  void EndOperation(int32_t result, const std::string& cause = "");
  // After a long command returns: an operation that started nothing that
  // will end it later (a write session, an erase, a check) ends here.
  // The cause when none was noted: `stopText`, the command's own result
  // or the last line it logged.
  void EndOperationUnlessRunning(bool byMethodError, const std::string& stopText);
  void MethodErrorRaised(const std::string& text);  // the frame's notice of a raising method
  // One long command's call: begins the operation; at its end, an operation
  // nothing will end later ends (failed; by a method error when the
  // command raised).
  class OperationScope {
   public:
    // ret: the command's result, whose text names the cause when it stops.
    OperationScope(TServiceModule& module, const Variant& ret);
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

   private:
    TServiceModule& module_;
    const Variant& ret_;
    const int exceptions_;
    const size_t logLines_;  // the log's length when the command was called
  };
  // The verdicts of the completion events, after their last line: a write
  // session (its error text, the entries it left out and their count line),
  // an erase, a check of a disc (noVerdict: stopped by the script before it
  // found anything).
  void WriteSessionEnded(const std::string& error, size_t leftOut, const std::string& leftOutLine);
  void EraseEnded(bool withError, const std::string& lastLine);
  void DiscCheckEnded(const recording::VerifyResult& r, bool noVerdict, const std::string& lastLine);
  // ---- Unattended runs (operation_outcome.cpp) ----
  // Unattended 1: no box and nothing that waits for a person. The box's
  // text is in the log already; the command returns it where it returns a
  // text, and a question takes `unattendedAnswer` (the one that keeps the
  // data safe, or what OverwriteISO says). Else the box, and its answer.
  int AskOrDecide(const std::string& text, const char* caption, unsigned flags, int unattendedAnswer);
  bool Unattended() const { return methodTable.Unattended; }
  void UnattendedGet(Variant& Value);
  void UnattendedSet(Variant& Value);
  void OverwriteISOGet(Variant& Value);
  void OverwriteISOSet(Variant& Value);
  bool OverwriteISO = false;
  void IsBusyGet(Variant& Value);
  void LastResultGet(Variant& Value);
  void LastErrorGet(Variant& Value);
  // ---- Sessions read back (session_commands.cpp) ----
  void SessionInfoExecute(std::vector<Variant>& Params, Variant& Ret);
  void RestoreSessionExecute(std::vector<Variant>& Params, Variant& Ret);
  void IsRestoreNowGet(Variant& Value);
  void RestoreFinished(const recording::RestoreResult& result);  // main thread
  // StoreChecksums: a burn or an image keeps its files' SHA-256 list (the
  // burner's setting, which the next session lays out).
  void StoreChecksumsGet(Variant& Value);
  void StoreChecksumsSet(Variant& Value);
  // The log line of a session laid out with StoreChecksums: where the list
  // is, or why the session holds none.
  void LogChecksumList();
  // ---- Earlier files kept in view (earlier_files.cpp) ----
  void KeepEarlierFilesGet(Variant& Value);
  void KeepEarlierFilesSet(Variant& Value);
  bool KeepEarlierFiles = false;
  // With KeepEarlierFiles, the newest session's files and folders join the
  // compilation, with their log lines. The refusal text when a read of the
  // disc failed: nothing may be recorded then. Empty otherwise (carried,
  // nothing to carry, or a volume that does not parse, which is logged).
  std::string CarryEarlierFiles();

  // ---- Progress and completion (progress.cpp) ----
  void PositionExecute(std::vector<Variant>& Params, Variant& Ret);
  void IsEraseNowGet(Variant& Value);
  void IsBurnNowGet(Variant& Value);
  void IsFinalizingTrackNowGet(Variant& Value);
  void FileInProcessGet(Variant& Value);
  void IsCreateISONowGet(Variant& Value);
  void IsSaveISONowGet(Variant& Value);
  void OnProgressTimer();
  void OnFinalizingTimer();
  void HandleFinalizingTrack(void* Sender);                  // raised on the write thread
  void HandleWriteDone(void* Sender, const std::string& Error);  // main thread
  void HandleEraseDone(void* Sender, bool WithError);           // main thread

 private:
  void DeclareTable();
  void ConfigureBurner();

 public:
  // Ends the recording engine's threads (a write session is aborted, an
  // erase's waits are cut short) before the burner and the rest of the
  // module go. Declared last, so it is destroyed first
  // (recording_commands.cpp).
  struct RecordingStop {
    RecordingStop() = default;
    RecordingStop(const RecordingStop&) = delete;
    RecordingStop& operator=(const RecordingStop&) = delete;
    ~RecordingStop();
  } recordingStop;
};
