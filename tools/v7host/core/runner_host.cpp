// The commands of the object's life (start, stop and the single steps) and
// of the host around the component (services, boxes, messages, drives).
#include <algorithm>
#include <set>

#include "tools/v7host/core/args.h"
#include "tools/v7host/core/runner.h"

namespace v7host {

// A failed Create or a missing ILanguageExtender ends the start with HostError, because nothing
// later could work. A failed Init is only a failed check, and the results of GetInfo and
// RegisterExtensionAs are just noted.
void Runner::Start() {
  HResult hr = driver_.Create();
  Note("create -> " + HResultName(hr));
  DrainEvents();
  if (hr != kS_OK) throw HostError("the object could not be created: " + HResultName(hr));
  hr = driver_.Init();
  Note("IInitDone.Init(connection) -> " + HResultName(hr));
  DrainEvents();
  CheckHr(hr, kS_OK, "Init");
  // Set whatever Init returned, so Stop calls Done after a failed Init too. CmdInit differs: it
  // sets the flag only on S_OK.
  initialised_ = true;
  Value info = Value::Empty();
  hr = driver_.GetInfo(info);
  Note("IInitDone.GetInfo -> " + HResultName(hr) + "; info " + info.Describe());
  hr = driver_.QueryLanguageExtender();
  Note("QueryInterface(ILanguageExtender) -> " + HResultName(hr));
  if (hr != kS_OK) throw HostError("the object does not answer ILanguageExtender");
  std::string name;
  hr = driver_.RegisterExtensionAs(name);
  Note("ILanguageExtender.RegisterExtensionAs -> " + HResultName(hr) + "; \"" + EscapeForTranscript(name) + "\"");
  // Stored even when the call failed. TableDriver clears the name and answers E_NOTIMPL, so the
  // variable is then an empty text and RunnerModuleHost::CreateComponent falls back to the
  // library's name.
  vars_["extension"] = Value::Str(name);
  DrainEvents();
}

void Runner::Stop() {
  if (initialised_) {
    HResult hr = driver_.Done();
    Note("IInitDone.Done -> " + HResultName(hr));
    // Cleared before the events and the check, so if either of them throws, a later Stop does not
    // call Done a second time.
    initialised_ = false;
    DrainEvents();
    CheckHr(hr, kS_OK, "Done");
  }
  if (driver_.Created()) {
    driver_.Release();
    Note("released");
  }
  DrainEvents();
}

// Lets a scenario use the component without a start line. Once start, stop, create or init has set
// manualLifecycle_, a missing object is an error of the scenario and is not quietly created.
void Runner::EnsureStarted() {
  if (driver_.Created()) return;
  if (manualLifecycle_) throw ScriptError("no object: the scenario manages the object itself; use create first");
  Note("(start)");
  Start();
}

// The driver call is made while the caller builds the arguments, so hr is already known here. The
// order gives the transcript the result first, then the boxes and service calls the step caused,
// then the checks of its clauses.
void Runner::ReportStep(const Command& c, const std::string& what, HResult hr) {
  Note(what + " -> " + HResultName(hr));
  DrainEvents();
  ApplyClauses(c.clauses, what, nullptr, hr, kS_OK, nullptr);
}

void Runner::CmdStart(const Command&) {
  // Set before Start, so that if it throws, later commands do not start the object on their own.
  manualLifecycle_ = true;
  Start();
}

void Runner::CmdStop(const Command&) {
  manualLifecycle_ = true;
  Stop();
}

void Runner::CmdCreate(const Command& c) {
  manualLifecycle_ = true;
  ReportStep(c, "create", driver_.Create());
}

void Runner::CmdQueryInterface(const Command& c) {
  ReportStep(c, "QueryInterface(ILanguageExtender)", driver_.QueryLanguageExtender());
}

void Runner::CmdInit(const Command& c) {
  manualLifecycle_ = true;
  const HResult hr = driver_.Init();
  // A failing Init leaves the flag as it was: after a good Init, a second one that fails still
  // leaves a Done for Stop to make.
  if (hr == kS_OK) initialised_ = true;
  ReportStep(c, "IInitDone.Init(connection)", hr);
}

void Runner::CmdDone(const Command& c) {
  const HResult hr = driver_.Done();
  // Done is called whether or not Init came first, so a scenario can try the wrong order. Clearing
  // the flag keeps Stop from calling Done again.
  initialised_ = false;
  ReportStep(c, "IInitDone.Done", hr);
}

void Runner::CmdGetInfo(const Command& c) {
  Value info = Value::Empty();
  const HResult hr = driver_.GetInfo(info);
  Note("IInitDone.GetInfo -> " + HResultName(hr) + "; " + info.Describe());
  // The info is handed over as the primary value, so the clauses can test it as well as the
  // result. S_OK is expected by default, which the native host's E_NOTIMPL does not meet.
  ApplyClauses(c.clauses, "GetInfo", &info, hr, kS_OK, nullptr);
}

void Runner::CmdRelease(const Command&) {
  driver_.Release();
  Note("released");
  DrainEvents();
}

void Runner::CmdRegister(const Command& c) { ReportStep(c, "DllRegisterServer", driver_.Register()); }

void Runner::CmdUnregister(const Command& c) { ReportStep(c, "DllUnregisterServer", driver_.Unregister()); }

void Runner::CmdCanUnload(const Command& c) {
  const HResult hr = driver_.CanUnloadNow();
  Note("DllCanUnloadNow -> " + HResultName(hr));
  // Either answer is a valid one: only "-> hr" asks for a particular one.
  ApplyClauses(c.clauses, "DllCanUnloadNow", nullptr, hr, -1, nullptr);
}

void Runner::CmdLockServer(const Command& c) {
  // One handler serves both words. The command word arrives in lower case, so a plain comparison
  // is enough.
  const bool lock = c.name == "lock";
  ReportStep(c, lock ? "LockServer(TRUE)" : "LockServer(FALSE)", driver_.LockServer(lock));
}

// services none | services all | services NAME...
void Runner::CmdServices(const Command& c) {
  // The words add up from an empty set: "none" adds nothing and does not remove names already
  // given, and a line without names offers nothing. The words none and all are matched in any
  // case, service names exactly.
  std::set<std::string> offered;
  for (size_t i = 1; i < c.args.size(); ++i) {
    const std::string& w = c.args[i].text;
    if (Lower(w) == "none") continue;
    if (Lower(w) == "all") {
      offered.insert(AllServiceNames().begin(), AllServiceNames().end());
      continue;
    }
    if (std::find(AllServiceNames().begin(), AllServiceNames().end(), w) == AllServiceNames().end()) {
      throw ScriptError("unknown service " + w);
    }
    offered.insert(w);
  }
  // TableDriver replaces its whole set here but reads it only in Init, so the command has to come
  // before the object is initialised.
  driver_.OfferServices(offered);
  Note("the connection offers " +
       (offered.empty() ? std::string("no services") : Join({offered.begin(), offered.end()})));
}

// use progid TEXT | use dll PATH
void Runner::CmdUse(const Command& c) {
  size_t pos = 1;
  const Arg what = Take(c.args, pos, "'progid' or 'dll'");
  const std::string value = Take(c.args, pos, "value").text;
  NoMoreArgs(c.args, pos);
  if (IsWord(what, "progid")) driver_.UseProgId(value);
  else if (IsWord(what, "dll")) driver_.UseDll(value);
  else throw ScriptError("use progid TEXT | use dll PATH");
  Note("using " + what.text + " " + value);
}

void Runner::CmdRequire(const Command& c) {
  if (c.args.size() != 2) throw ScriptError("require com|native");
  // Only the scenario's word is lowered, so a driver has to give its name in lower case. Any other
  // word, even a misspelt one, skips the scenario and is not an error.
  if (Lower(c.args[1].text) != driver_.Name()) {
    transcript_.Line("SKIP: this scenario runs in the " + c.args[1].text + " host only");
    result_.skipped = true;
  }
}

// box answer WORD: the answer of the next box
void Runner::CmdBoxAnswer(const Command& c) {
  size_t pos = 1;
  ExpectWord(c.args, pos, "answer");
  const std::string answer = Lower(Take(c.args, pos, "answer").text);
  // Checked here so that a misspelt answer fails on its own line and not later, when some box
  // appears. The word "default" is queued like the others and uses up one box.
  static const char* const known[] = {"ok", "cancel", "yes", "no", "abort", "retry", "ignore", "default"};
  if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return answer == k; }) ==
      std::end(known)) {
    throw ScriptError("unknown answer " + answer + " (ok, cancel, yes, no, abort, retry, ignore, default)");
  }
  NoMoreArgs(c.args, pos);
  driver_.QueueBoxAnswer(answer);
}

// boxes ignore: unchecked boxes do not fail the run; boxes forbid: every
// box shown from here on is a failure (a job nobody watches would wait at
// it; the host presses its default button so that the run goes on).
void Runner::CmdBoxes(const Command& c) {
  if (c.args.size() != 2) throw ScriptError("boxes ignore|forbid");
  const std::string mode = Lower(c.args[1].text);
  // The two modes are separate flags; choosing one does not clear the other.
  if (mode == "ignore") ignoreBoxes_ = true;
  else if (mode == "forbid") forbidBoxes_ = true;
  else throw ScriptError("boxes ignore|forbid");
}

void Runner::CmdSleep(const Command& c) {
  if (c.args.size() != 2) throw ScriptError("sleep MILLISECONDS");
  PumpFor(static_cast<unsigned>(IntOf(c.args[1])));
  // Drained before the command ends, so boxes shown during the wait are written ahead of the next
  // command's lines.
  DrainEvents();
}

void Runner::CmdPump(const Command&) {
  driver_.PumpMessages();
  DrainEvents();
}

void Runner::CmdEcho(const Command& c) {
  std::string text;
  // Words are joined by one space, whatever stood between them in the scenario; spaces inside a
  // quoted text stay.
  for (size_t i = 1; i < c.args.size(); ++i) text += (i > 1 ? " " : "") + c.args[i].text;
  PrintText(text);
}

void Runner::CmdDriveType(const Command& c) {
  if (c.args.size() != 2) throw ScriptError("drivetype ROOT");
  Value v = Value::Str(driver_.DriveType(c.args[1].text));
  Note("drive type of " + c.args[1].text + " = " + v.Describe());
  // There is no HRESULT to judge, so S_OK goes in with -1 as the default, as for DllCanUnloadNow;
  // the clauses work on the value.
  ApplyClauses(c.clauses, "drive type", &v, kS_OK, -1, nullptr);
}

}  // namespace v7host
