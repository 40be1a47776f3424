// The sessions of the disc as a script reads them back: SessionInfo (a
// session's date, label, size and counts), RestoreSession (its files and
// folders into a folder, in the background), IsRestoreNow, and the log
// lines of a restore.
#include <string>

#include "image/burner.h"
#include "platform/files.h"
#include "platform/regional.h"
#include "recording/disc_sessions.h"
#include "recording/session_restore.h"
#include "recording/session_start.h"
#include "recording/verification.h"
#include "service/service_module.h"

namespace {

const char* const kQuote = "\"";
// The texts VerifyDisc answers with.
const char* const kNoDisc = "Лоток дисковода пуст. Установите диск.";
const char* const kNoSession = "На диске нет сессии с таким номером.";
const char* const kBusy = "Операция отклонена: идет запись, стирание или проверка диска.";
const char* const kNoAnswer = "привод не отвечает";
const char* const kRestoreBusy = "Операция отклонена: идет запись, стирание, проверка или восстановление диска.";
const char* const kClean = "Восстановление завершено - без ошибок.";
const char* const kWithErrors = "Восстановление завершено - с ошибками.";

std::string Quoted(const std::string& s) { return kQuote + s + kQuote; }

std::string NoVolumeText(int32_t session, const std::string& failedRead) {
  if (!failedRead.empty())
    return "Сессия " + std::to_string(session) + " не читается: " + failedRead + ".";
  return "В сессии " + std::to_string(session) + " нет тома ISO 9660.";
}

std::string UnreadableDiscText(const recording::SessionOnDisc& found) {
  return "Диск не читается: блок " + std::to_string(found.failedBlock) + ": " +
         (found.failedRead.empty() ? std::string(kNoAnswer) : found.failedRead) + ".";
}

// "YYYYMMDDHHMMSScc" as "ДД.ММ.ГГГГ ЧЧ:ММ:СС".
std::string DateText(const std::string& d) {
  if (d.size() < 14) return "";
  return d.substr(6, 2) + "." + d.substr(4, 2) + "." + d.substr(0, 4) + " " + d.substr(8, 2) + ":" + d.substr(10, 2) +
         ":" + d.substr(12, 2);
}

std::string FaultText(const recording::RestoreFault& f) {
  switch (f.kind) {
    case recording::RestoreFault::Kind::Unreadable:
      return "Файл " + Quoted(f.file) + " не восстановлен: блок " + std::to_string(f.block) + " не читается: " +
             (f.text.empty() ? kNoAnswer : f.text) + ".";
    case recording::RestoreFault::Kind::TargetRefused:
      return (f.file.empty() ? std::string("Папка") : "Файл " + Quoted(f.file)) + " не восстановлен: " + f.text + ".";
    case recording::RestoreFault::Kind::BadName:
      return "Имя " + Quoted(f.file) + " недопустимо в папке восстановления: не восстановлено.";
    case recording::RestoreFault::Kind::Differs:
      return "Файл " + Quoted(f.file) +
             " не восстановлен: прочитан с диска не таким, каким был записан (SHA-256 не совпадает со списком "
             "SHA256SUMS).";
    case recording::RestoreFault::Kind::DigestsUnread:
      return "Список контрольных сумм " + Quoted(f.file) + " не прочитан: файлы с ним не сверены.";
    case recording::RestoreFault::Kind::Structure:
      return "Ошибка структуры диска: запись не разбирается" + (f.file.empty() ? "" : " " + Quoted(f.file)) +
             " (блок " + std::to_string(f.block) + "); что она описывает, не восстановлено.";
  }
  return f.file;
}

}  // namespace

void TServiceModule::SessionInfoExecute(std::vector<Variant>& Params, Variant& Ret) {
  const int32_t n = Params.at(0).ToInteger();
  if (recording::RecordingBusy() || Burning || BurningISO || burner->Erasing) {
    Ret = kBusy;
    return;
  }
  recording::SessionOnDisc found;
  switch (recording::FindSession(*burner, n, found)) {
    case recording::SessionFind::Found:
      break;
    case recording::SessionFind::NoDisc:
      Ret = kNoDisc;
      return;
    case recording::SessionFind::NoSuchSession:
      Ret = kNoSession;
      return;
    case recording::SessionFind::ReadFailed:
      Ret = UnreadableDiscText(found);
      return;
  }
  std::string failed;
  const image::SessionRecords r = image::ReadSessionRecords(
      image::VolumeView(recording::DriveBlocks(*burner, &failed), found.volume), found.volume.start);
  for (const image::RecordsProblem& p : r.problems)
    if (p.fault == image::RecordsFault::NoVolumeDescriptor) {
      Ret = NoVolumeText(found.number, failed);
      return;
    }
  int64_t files = 0, folders = 0;
  for (const image::SessionEntry& e : r.entries) (e.folder ? folders : files) += 1;
  const double blocks = double(r.volumeEnd > found.volume.start ? r.volumeEnd - found.volume.start : 0);
  const std::string size = platform::FormatFloat("#,##0.00 MB", blocks * 2048.0 / 1048576.0);
  Ret = DateText(r.created) + "\r\n" + r.label + "\r\n" + size + "\r\n" + std::to_string(files) + "\r\n" +
        std::to_string(folders) + "\r\n" + std::to_string(found.volume.start);
}

void TServiceModule::RestoreSessionExecute(std::vector<Variant>& Params, Variant& Ret) {
  // Refused while another operation holds the drive: that operation's
  // outcome stays its own, as with a refused burn or check.
  if (Burning || BurningISO || burner->Erasing || recording::RecordingBusy()) {
    Params.at(0).ToInteger();  // a number it cannot take fails the method first, as it always did
    Params.at(1).ToText();
    AddLogLine(kRestoreBusy);
    Ret = kRestoreBusy;
    return;
  }
  // A restore is a long command: from here until its last line it is the
  // operation LastResult reports (a refusal ends it at once, with result 3
  // and the refusal's text).
  OperationScope operation(*this, Ret);
  const int32_t n = Params.at(0).ToInteger();
  const std::string folder = Params.at(1).ToText();
  std::string why;
  const recording::RestoreStart started = recording::StartRestore(*burner, n, folder, &why);
  std::string refusal;
  switch (started) {
    case recording::RestoreStart::Started:
      WriteFinished = false;
      Position = 0;
      progressTimer.SetEnabled(true);
      AddLogLine("Начато восстановление сессии " + std::to_string(recording::Restore().Thread->Session()) + " в папку " + Quoted(folder) + ".");
      return;
    case recording::RestoreStart::Busy:
      refusal = kRestoreBusy;
      break;
    case recording::RestoreStart::NoDisc:
      refusal = kNoDisc;
      break;
    case recording::RestoreStart::NoSuchSession:
      refusal = kNoSession;
      break;
    case recording::RestoreStart::ReadFailed:
      refusal = "Диск не читается: " + (why.empty() ? std::string(kNoAnswer) : why) + ".";
      break;
    case recording::RestoreStart::TargetNotEmpty:
      refusal = "Папка " + Quoted(folder) + " не пуста: восстановление идет только в новую или пустую папку.";
      break;
    case recording::RestoreStart::TargetRefused:
      refusal = "Папка " + Quoted(folder) + " не создана: " + why + ".";
      break;
  }
  AddLogLine(refusal);
  Ret = refusal;
}

void TServiceModule::IsRestoreNowGet(Variant& Value) { Value = recording::RestoreRunning() ? 1 : 0; }

void TServiceModule::RestoreFinished(const recording::RestoreResult& r) {
  // Each line that names why something did not come back is a cause; the
  // first of them is LastError.
  auto cause = [this](const std::string& line) {
    AddLogLine(line);
    NoteCause(line);
  };
  if (r.noVolume) cause(NoVolumeText(r.session, r.noVolumeRead));
  for (const recording::RestoreFault& f : r.faults) cause(FaultText(f));
  if (r.stopped)
    cause("Восстановление остановлено: " + (r.stopText.empty() ? std::string(kNoAnswer) : r.stopText) + ".");
  if (r.targetFull) cause("Восстановление остановлено: папка не принимает запись: " + r.stopText + ".");
  const std::string abortedLine = "Восстановление прервано пользователем.";
  if (r.aborted) AddLogLine(abortedLine);
  if (!r.cutFile.empty()) AddLogLine("Недописанный файл " + Quoted(r.cutFile) + " удален.");
  const std::string missingLine =
      "Не восстановлено файлов: " + std::to_string(r.filesTotal - r.filesRestored) + " шт.";
  const bool missing = !r.noVolume && r.filesRestored < r.filesTotal;
  if (missing) AddLogLine(missingLine);
  AddLogLine("Восстановлено файлов: " + std::to_string(r.filesRestored) + " шт.");
  const bool whole = r.Clean() && !missing;
  AddLogLine(whole ? kClean : kWithErrors);
  Position = 0;
  progressTimer.SetEnabled(false);
  // After the last line: 1 all restored; 4 stopped by the user before
  // anything failed; 3 otherwise (a file left out, a full target, a drive
  // that stopped answering): what is in the folder is not the whole session.
  const bool failed = r.noVolume || !r.faults.empty() || r.stopped || r.targetFull;
  if (whole)
    EndOperation(kResultDone);
  else if (r.aborted && !failed)
    EndOperation(kResultAborted, abortedLine);
  else
    EndOperation(kResultFailed, missing ? missingLine : std::string(kWithErrors));
}
