// The outcome of the long commands as a script tests it: IsBusy, 1 from the
// call of a burn, an image, an image burn, an erase, a disc check or a
// restore until its last report line is written; LastResult, set when it ends (0 before
// the first one and while one runs); LastError, the line that names the
// cause of a result other than 1.
//
// Main thread only, like the rest of the module: the commands begin an
// operation, and it ends either in the command (nothing was started) or in
// the completion event that writes its last line (write-done, erase-done,
// the end of a disc check or of a restore).
#include "device/texts.h"
#include "image/burner.h"
#include "platform/dialogs.h"
#include "recording/session_start.h"
#include "recording/verification.h"
#include "recording/session_restore.h"
#include "service/service_module.h"

const char* const kWriteFailurePrefix = "Ошибка записи: ";

void TServiceModule::BeginOperation() {
  OperationBusy = true;
  LastResult = kResultNone;
  LastError.clear();
  OperationCause.clear();
  AbortRequested = false;
  MethodErrorPending = false;
}

void TServiceModule::NoteCause(const std::string& line) {
  if (OperationBusy && OperationCause.empty()) OperationCause = line;
}

void TServiceModule::EndOperation(int32_t result, const std::string& cause) {
  OperationBusy = false;
  LastResult = result;
  if (result == kResultDone)
    LastError.clear();
  else
    LastError = !OperationCause.empty() ? OperationCause : cause;
  OperationCause.clear();
  AbortRequested = false;
}

void TServiceModule::EndOperationUnlessRunning(bool byMethodError, const std::string& stopText) {
  if (!OperationBusy) return;
  if (recording::RecordingBusy() || burner->Erasing) return;
  if (byMethodError) {
    // The frame names the cause right after: the method's error message.
    OperationCause.clear();
    EndOperation(kResultFailed, "");
    MethodErrorPending = true;
    return;
  }
  // Nothing runs that will end it: the command stopped before anything was
  // recorded.
  EndOperation(kResultFailed, stopText);
}

void TServiceModule::MethodErrorRaised(const std::string& text) {
  // Unattended, nobody sees a box: the log keeps the method's error.
  if (methodTable.Unattended) AddLogLine(text);
  if (MethodErrorPending) {
    LastError = text;
    MethodErrorPending = false;
  }
}

// A restore of a session counts too: it holds the drive until its last line.
void TServiceModule::IsBusyGet(Variant& Value) { Value = OperationBusy || recording::RestoreRunning() ? 1 : 0; }
void TServiceModule::LastResultGet(Variant& Value) { Value = LastResult; }
void TServiceModule::LastErrorGet(Variant& Value) { Value = LastError; }

TServiceModule::OperationScope::OperationScope(TServiceModule& module, const Variant& ret)
    : module_(module), ret_(ret), exceptions_(std::uncaught_exceptions()), logLines_(module.OperationLog.size()) {
  module_.BeginOperation();
}

TServiceModule::OperationScope::~OperationScope() {
  const bool raised = std::uncaught_exceptions() > exceptions_;
  std::string stopText;
  if (!raised) {
    const std::vector<std::string>& log = module_.OperationLog;
    if (ret_.Type() == VariantType::Text && !ret_.RawText().empty())
      stopText = ret_.RawText();
    else if (log.size() > logLines_)
      stopText = log.back().substr(log.back().find(" --  ") + 5);
  }
  try {
    module_.EndOperationUnlessRunning(raised, stopText);
  } catch (...) {
    // Nothing may leave a destructor; the operation is no longer busy.
    module_.OperationBusy = false;
  }
}

// ---- The completion events' verdicts ----

void TServiceModule::WriteSessionEnded(const std::string& error, size_t leftOut, const std::string& leftOutLine) {
  if (error.empty() && leftOut == 0) {
    EndOperation(kResultDone);
  } else if (error.empty()) {
    EndOperation(kResultPartial, leftOutLine);
  } else if (AbortRequested || error == device_text::kOperationAborted) {
    OperationCause.clear();
    EndOperation(kResultAborted, kWriteFailurePrefix + error);
  } else {
    EndOperation(kResultFailed, kWriteFailurePrefix + error);
  }
}

void TServiceModule::EraseEnded(bool withError, const std::string& lastLine) {
  EndOperation(withError ? kResultFailed : kResultDone, lastLine);
}

void TServiceModule::DiscCheckEnded(const recording::VerifyResult& r, bool noVerdict, const std::string& lastLine) {
  if (r.Clean())
    EndOperation(kResultDone);
  else if (noVerdict)
    EndOperation(kResultAborted, lastLine);
  else
    EndOperation(kResultFailed, lastLine);
}

// ---- Unattended runs ----

int TServiceModule::AskOrDecide(const std::string& text, const char* caption, unsigned flags, int unattendedAnswer) {
  if (Unattended()) return unattendedAnswer;
  return platform::ShowMessageBox(text, caption, flags);
}

void TServiceModule::UnattendedGet(Variant& Value) { Value = methodTable.Unattended ? 1 : 0; }
void TServiceModule::UnattendedSet(Variant& Value) { methodTable.Unattended = Value == Variant(1); }
void TServiceModule::OverwriteISOGet(Variant& Value) { Value = OverwriteISO ? 1 : 0; }
void TServiceModule::OverwriteISOSet(Variant& Value) { OverwriteISO = Value == Variant(1); }
