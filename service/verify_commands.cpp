// The check of written data as a script asks for it: VerifyAfterWrite
// (the burn reads its session back once it is closed), VerifyDisc (a
// session burnt earlier), IsVerifyNow, and the log lines of a check.
#include <string>

#include "image/burner.h"
#include "recording/disc_check.h"
#include "recording/session_start.h"
#include "recording/verification.h"
#include "service/service_module.h"

namespace {

const char* const kQuote = "\"";
const char* const kClean = "Проверка записанных данных завершена - без ошибок.";
const char* const kWithErrors = "Проверка записанных данных завершена - с ошибками.";
const char* const kAborted = "Проверка записанных данных прервана пользователем.";
const char* const kMetadata = "служебные данные образа";
const char* const kNoDisc = "Лоток дисковода пуст. Установите диск.";
const char* const kNoSession = "На диске нет сессии с таким номером.";
const char* const kBusy = "Операция отклонена: идет запись, стирание или проверка диска.";
const char* const kNoAnswer = "привод не отвечает";

std::string Owner(const std::string& file) {
  return file.empty() ? std::string(kMetadata) : "файл " + std::string(kQuote) + file + kQuote;
}

std::string StructureText(const recording::VerifyFault& f) {
  const std::string at = " (блок " + std::to_string(f.block) + ")";
  const std::string name = f.file.empty() ? "" : " " + std::string(kQuote) + f.file + kQuote;
  switch (f.structure) {
    case image::RecordsFault::NoVolumeDescriptor:
      return "не найден дескриптор тома ISO 9660" + at;
    case image::RecordsFault::RecordUnparsable:
      return "запись не разбирается" + name + at;
    case image::RecordsFault::ExtentOutsideSession:
      return "экстент вне сессии" + name + at;
    case image::RecordsFault::TreesDisagree:
      return "деревья ISO 9660 и Joliet расходятся в экстенте или размере файла" + name + at;
    case image::RecordsFault::FolderWithoutDots:
      return "в папке" + name + " дерева " + (f.joliet ? "Joliet" : "ISO 9660") + " нет записей \".\" и \"..\"" + at;
  }
  return at;
}

std::string FaultText(const recording::VerifyFault& f) {
  const std::string block = "блок " + std::to_string(f.block) + " (" + Owner(f.file) + ")";
  switch (f.kind) {
    case recording::VerifyFaultKind::Differs:
      return "Ошибка проверки: " + block + " прочитан с диска не таким, каким был записан.";
    case recording::VerifyFaultKind::Unreadable:
      return "Ошибка проверки: " + block + " не читается: " + (f.senseText.empty() ? kNoAnswer : f.senseText) + ".";
    case recording::VerifyFaultKind::Structure:
      return "Ошибка структуры диска: " + StructureText(f) + ".";
    case recording::VerifyFaultKind::VolumeBeyondRecorded:
      return "Ошибка структуры диска: конец тома (блок " + std::to_string(f.block) +
             ") лежит за последним записанным блоком диска (блок " + std::to_string(f.lastRecorded) + ").";
    case recording::VerifyFaultKind::FileBeyondRecorded:
      return "Ошибка структуры диска: файл " + std::string(kQuote) + f.file + kQuote +
             " лежит за последним записанным блоком диска (блок " + std::to_string(f.block) + ").";
    case recording::VerifyFaultKind::FilesBeyondRecorded:
      return "Ошибка структуры диска: еще файлов за последним записанным блоком диска: " + std::to_string(f.block) +
             ".";
    case recording::VerifyFaultKind::DigestDiffers:
      return "Ошибка проверки: файл " + std::string(kQuote) + f.file + kQuote +
             " прочитан с диска не таким, каким был записан (SHA-256 не совпадает со списком SHA256SUMS).";
    case recording::VerifyFaultKind::ListedFileMissing:
      return "Ошибка структуры диска: файла " + std::string(kQuote) + f.file + kQuote +
             " из списка SHA256SUMS нет в дереве сессии.";
    case recording::VerifyFaultKind::DigestsUnread:
      return "Ошибка проверки: список контрольных сумм " + std::string(kQuote) + f.file + kQuote +
             " не прочитан: файлы с ним не сверены.";
    case recording::VerifyFaultKind::RecordedUnknown:
      return "Ошибка проверки: привод не сообщил, какие блоки диска записаны (READ TRACK INFORMATION): " +
             (f.senseText.empty() ? std::string(kNoAnswer) : f.senseText) + ".";
  }
  return block;
}

}  // namespace

void TServiceModule::VerifyAfterWriteGet(Variant& Value) { Value = recording::Verification().AfterWrite ? 1 : 0; }

void TServiceModule::VerifyAfterWriteSet(Variant& Value) { recording::Verification().AfterWrite = Value == Variant(1); }

void TServiceModule::IsVerifyNowGet(Variant& Value) { Value = recording::VerificationRunning() ? 1 : 0; }

void TServiceModule::VerifyDiscExecute(std::vector<Variant>& Params, Variant& Ret) {
  if (recording::RecordingBusy()) {
    Params.at(0).ToInteger();  // a number it cannot take fails the method first, as it always did
    AddLogLine(kBusy);
    Ret = kBusy;
    return;
  }
  OperationScope operation(*this, Ret);
  const int32_t session = Params.at(0).ToInteger();
  WriteFinished = false;
  switch (recording::StartDiscCheck(*burner, session)) {
    case recording::DiscCheckStart::Started:
      progressTimer.SetEnabled(true);
      return;
    case recording::DiscCheckStart::Busy:
      AddLogLine(kBusy);
      Ret = kBusy;
      return;
    case recording::DiscCheckStart::NoDisc:
      AddLogLine(kNoDisc);
      Ret = kNoDisc;
      return;
    case recording::DiscCheckStart::NoSuchSession:
      AddLogLine(kNoSession);
      Ret = kNoSession;
      return;
  }
}

void TServiceModule::VerifyNoticeArrived(const recording::VerifyNotice& notice) {
  const recording::VerifyResult& r = *notice.result;
  if (!notice.finished) {
    // The session is closed: what runs now is the check, with its own progress.
    FinalizingTrack = false;
    finalizingTimer.SetEnabled(false);
    Position = 0;
    progressTimer.SetEnabled(true);
    AddLogLine("Начата проверка записанных данных: блоки " + std::to_string(r.firstBlock) + " - " +
               std::to_string(r.lastBlock) + ".");
    return;
  }
  for (const recording::VerifyFault& f : r.faults) {
    AddLogLine(FaultText(f));
    NoteCause(FaultText(f));
  }
  if (r.badBlocks > 0) AddLogLine("Сбойных блоков: " + std::to_string(r.badBlocks) + ".");
  if (r.stopped) {
    const std::string line =
        "Проверка записанных данных остановлена: " + (r.stopText.empty() ? std::string(kNoAnswer) : r.stopText) + ".";
    AddLogLine(line);
    NoteCause(line);
  }
  if (r.aborted) AddLogLine(kAborted);
  const bool noVerdict = r.aborted && r.Clean() == false && r.badBlocks == 0 && r.faults.empty() && !r.stopped;
  if (noVerdict) {
    // Stopped by the script before anything was found: no verdict.
  } else {
    // What to do after a check that found damage, after the lines that
    // name it and before the verdict, which stays the last line (as the
    // verdict of a write does). The check of a burn is told what to do by
    // the burn's end.
    if (!r.Clean() && !notice.afterWrite) AddLogLine(kAdviceDamaged);
    AddLogLine(r.Clean() ? kClean : kWithErrors);
  }
  if (!notice.afterWrite) {
    Position = 0;
    progressTimer.SetEnabled(false);
    // A check after a burn ends with the burn's write-done.
    DiscCheckEnded(r, noVerdict, noVerdict ? kAborted : kWithErrors);
  }
}
