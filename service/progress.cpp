// What a script polls while a recording, an image creation or an erase
// runs: the progress method and the state properties; the progress timer
// (bytes written into a percentage), the finalizing timer (the disc
// status while the drive closes the session) and the burner's three
// completion events, which write the closing lines of the log.
#include <unordered_set>

#include "device/texts.h"
#include "image/burner.h"
#include "platform/dispatcher.h"
#include "recording/erase.h"
#include "recording/session_restore.h"
#include "recording/session_start.h"
#include "recording/verification.h"
#include "service/service_module.h"

namespace {

const std::string kWriteFailureCause = kWriteFailurePrefix;
const std::string kEraseFailureCause = "Ошибка стирания: ";

}  // namespace

// ---- Readers ----

void TServiceModule::PositionExecute(std::vector<Variant>& Params, Variant& Ret) {
  Ret = Position;
  platform::ProcessPendingMessages();
}

void TServiceModule::IsEraseNowGet(Variant& Value) { Value = bool(burner->Erasing); }
void TServiceModule::IsBurnNowGet(Variant& Value) { Value = Burning ? 1 : 0; }
void TServiceModule::IsFinalizingTrackNowGet(Variant& Value) { Value = FinalizingTrack ? 1 : 0; }
void TServiceModule::IsCreateISONowGet(Variant& Value) { Value = CreatingISO ? 1 : 0; }
void TServiceModule::IsSaveISONowGet(Variant& Value) { Value = BurningISO ? 1 : 0; }
void TServiceModule::FileInProcessGet(Variant& Value) { Value = recording::ProcessedFile(); }

// ---- Timers ----

void TServiceModule::OnProgressTimer() {
  if (recording::VerificationRunning()) {
    Position = recording::VerifyPercent();
    return;
  }
  if (recording::RestoreRunning()) {
    Position = recording::RestorePercent();
    return;
  }
  if (burner->Erasing || recording::EraseRunning()) {
    Position = recording::EraseProgress(*burner);
    return;
  }
  // Until the command's own session runs (its compilation may still be
  // filled, its cache primed), the figures are the session's before: the
  // command is running, not done.
  if (!recording::WriteSessionRunning()) return;
  const int64_t blocks = burner->ImageBlocksToWrite();
  const int64_t total = blocks * kBlockSize;
  const int64_t written = recording::BytesWritten();
  if (blocks <= 0) {  // no session laid out: nothing is being written
    Position = 0;
    return;
  }
  if (written <= total) Position = WriteFinished ? 0 : int32_t((written / kBlockSize) * 100 / blocks);
  if (written >= total) {
    Position = 100;
    // An image file is complete once the session has closed it: write-done
    // says so. A disc session goes on to close its track meanwhile.
    if (recording::LastSessionToImageFile()) return;
    progressTimer.SetEnabled(false);
    finalizingTimer.SetEnabled(true);
    FinalizingTrack = true;
    Burning = false;
    CreatingISO = false;
    BurningISO = false;
  }
}

void TServiceModule::OnFinalizingTimer() {
  // An image file has no track to close: nothing to ask the drive. While
  // the write thread still closes the session it owns the drive: a command
  // from here would share its sense and data buffers; its completion ends
  // the finalizing state instead.
  const bool finalized =
      recording::LastSessionToImageFile() || (!recording::WriteSessionRunning() && burner->GetDiscStatus() > 0);
  if (finalized && FinalizingTrack) {
    FinalizingTrack = false;
    finalizingTimer.SetEnabled(false);
  }
  if (Position >= 100) Position = 0;
  Position += 10;
}

// ---- Burner events ----

void TServiceModule::HandleFinalizingTrack(void* Sender) { FinalizingTrack = burner->FinalizeTrack; }

// The refused entries whose data the compilation does not hold: a file
// listed twice is refused the second time, and nothing of it is missing.
size_t TServiceModule::LeftOutEntries() const {
  if (burner->RefusedEntries.empty()) return 0;
  std::unordered_set<std::string> taken;
  for (int32_t i = 0; i < ::FileCount; ++i)
    if (FileTable[size_t(i)] && !FileTable[size_t(i)]->SourcePath.empty()) taken.insert(FileTable[size_t(i)]->SourcePath);
  size_t n = 0;
  for (const TRefusedEntry& r : burner->RefusedEntries) n += taken.count(r.SourcePath) == 0;
  return n;
}

void TServiceModule::HandleWriteDone(void* Sender, const std::string& Error) {
  // A failed session names its cause: the text the engine ended it with.
  if (!Error.empty()) AddLogLine(kWriteFailureCause + Error);
  // What to do next, right after the drive's own text, attended or not:
  // the one line of the report an accountant can act on, for a session that
  // failed (one the user stopped has nothing to mend).
  const bool stoppedByUser = AbortRequested || Error == device_text::kOperationAborted;
  const std::string advice = stoppedByUser ? "" : FailureAdvice(Error);
  if (!advice.empty()) AddLogLine(advice);
  // An image burn counts no files; the progress timer may have cleared
  // BurningISO already when the last block went out. A disc session that
  // failed counts only the entries it got out whole; an image file that
  // failed is deleted, and holds none.
  if (!BurningISO && !recording::LastSessionBurntImage()) {
    const int32_t written = Error.empty()                         ? burner->EntryCount()
                            : recording::LastSessionToImageFile() ? 0
                                : burner->EntriesWithin(recording::BytesWritten() / kBlockSize);
    AddLogLine("Записано файлов: " + std::to_string(written) + " шт.");
  }
  // An image file session leaves the drive alone.
  if (!recording::LastSessionToImageFile()) burner->WaitUnitReady(10000, 5000);
  // What the compilation left out is missing from the backup: each entry
  // has its refusal line, and the end does not read as a whole copy.
  const size_t refused = recording::LastSessionBurntImage() ? 0 : LeftOutEntries();
  const std::string refusedLine = "Не добавлено к записи файлов и папок: " + std::to_string(refused) + " шт.";
  if (refused > 0) AddLogLine(refusedLine);
  AddLogLine(Error.empty() && refused == 0 ? "Запись завершена - без ошибок." : "Запись завершена - с ошибками.");
  WriteFinished = true;
  BurningISO = false;
  Burning = false;
  CreatingISO = false;
  progressTimer.SetEnabled(false);
  // The session is over, closed or not: nothing is being finalized any more.
  FinalizingTrack = false;
  finalizingTimer.SetEnabled(false);
  WriteSessionEnded(Error, refused, refusedLine);
}

void TServiceModule::HandleEraseDone(void* Sender, bool WithError) {
  const std::string line = WithError ? "Запись завершена - с ошибками." : "Запись завершена - без ошибок.";
  if (WithError) {
    // The drive's own words name the cause (the erase command it refused,
    // or no disc or no answer where the erase should have ended); what to
    // do follows them.
    const std::string& driveText = recording::EraseFailureText();
    if (!driveText.empty()) {
      const std::string cause = kEraseFailureCause + driveText;
      AddLogLine(cause);
      NoteCause(cause);
    }
    const std::string advice = FailureAdvice(driveText);
    AddLogLine(advice.empty() ? kAdviceGeneral : advice);
  }
  AddLogLine(line);
  progressTimer.SetEnabled(false);
  EraseEnded(WithError, line);
}
