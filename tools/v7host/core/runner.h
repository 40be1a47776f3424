#pragma once
// Runs a scenario against a driver and writes the transcript. The language
// is described in tools/v7host/README.md. runner.cpp runs the lines and holds
// the table of commands; the commands live in runner_calls.cpp (those that
// call the component), runner_checks.cpp (expectations, registry, variables,
// files) and runner_host.cpp (the object's life and the host around it).
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/v7host/core/driver.h"
#include "tools/v7host/core/script.h"
#include "tools/v7host/core/transcript.h"

namespace v7host {

struct Arg;
struct Matcher;
struct Clauses;

struct RunOptions {
  bool stopOnFailure = false;
  // Variables known before the first line (from the command line).
  std::map<std::string, std::string> variables;
};

struct RunResult {
  int checks = 0;
  int failures = 0;
  bool aborted = false;  // a syntax or host error stopped the run
  bool skipped = false;  // "require" named another host
  // 0 passed, 1 failed or aborted, 77 skipped.
  int ExitCode() const;
};

// One command of a scenario line, after variable substitution: the command
// word in lower case, the words before "->" (the command word first) and
// the clauses after it.
struct Command {
  std::string name;
  std::vector<Arg>& args;
  const Clauses& clauses;
};

class Runner {
 public:
  Runner(Driver& driver, Transcript& transcript, RunOptions options = {});
  RunResult Run(const Script& script);

 private:
  using Handler = void (Runner::*)(const Command& command);
  // Command word (lower case) -> the member that runs it.
  static const std::map<std::string, Handler>& Commands();

  void Execute(const std::vector<Token>& raw);
  std::vector<Arg> Substitute(const std::vector<Token>& raw) const;
  std::string Expand(const std::string& text) const;

  // "for" repeats the rest of its line, so it takes the words before
  // substitution: the body is substituted anew for every value.
  void ExecuteFor(const std::vector<Token>& raw);
  void ExecuteForValues(const std::string& var, const std::vector<Token>& raw);
  void ExecuteForRange(const std::string& var, const std::vector<Token>& raw);

  // Commands that call the component (runner_calls.cpp).
  void CmdCall(const Command& c);  // call and proc
  // FindProp of a property the scenario names; a failed check when absent.
  bool FindExistingProp(const std::string& name, int32_t& number);
  void CmdGet(const Command& c);
  void CmdSet(const Command& c);
  void CmdFind(const Command& c);
  void CmdRaw(const Command& c);
  void CmdWait(const Command& c);
  // Reads until the value is (==) or is no longer (!=) the target or the
  // time is up, processing messages between the reads; one check.
  void PollUntil(const std::string& name, bool equal, const Value& target, unsigned timeout, unsigned every,
                 const std::function<Value()>& read);
  // Checks and preparations (runner_checks.cpp).
  void CmdExpect(const Command& c);
  void ExpectBox(std::vector<Arg>& args, size_t pos);
  void ExpectNoBox();
  void ExpectServiceCall(std::vector<Arg>& args, size_t pos, bool wanted);
  void ExpectValue(const Arg& what, std::vector<Arg>& args, size_t pos);
  void CmdRegistry(const Command& c);  // reg, regkeys and regvalues
  void CmdLet(const Command& c);
  void CmdFiles(const Command& c);  // mkdir, mkfile and filesize
  // The object's life and the host around it (runner_host.cpp).
  void CmdStart(const Command& c);
  void CmdStop(const Command& c);
  void CmdCreate(const Command& c);
  void CmdQueryInterface(const Command& c);
  void CmdInit(const Command& c);
  void CmdDone(const Command& c);
  void CmdGetInfo(const Command& c);
  void CmdRelease(const Command& c);
  void CmdRegister(const Command& c);
  void CmdUnregister(const Command& c);
  void CmdCanUnload(const Command& c);
  void CmdLockServer(const Command& c);  // lock and unlock
  void CmdServices(const Command& c);
  void CmdUse(const Command& c);
  void CmdRequire(const Command& c);
  void CmdBoxAnswer(const Command& c);  // box answer WORD
  void CmdBoxes(const Command& c);      // boxes ignore | boxes forbid
  void CmdSleep(const Command& c);
  void CmdPump(const Command& c);
  void CmdEcho(const Command& c);
  void CmdDriveType(const Command& c);
  // A module in 1C 7.7's language run against the component (runner_module.cpp).
  void CmdModule(const Command& c);
  friend class RunnerModuleHost;
  // A single step of the object's life: its line in the transcript, the
  // events it caused, its clauses (S_OK unless "-> hr" says otherwise).
  void ReportStep(const Command& c, const std::string& what, HResult hr);
  // The `raised` clause: the next unchecked box is the frame's error
  // message of method `number`; it is checked and taken.
  void CheckRaised(int32_t number);
  void Start();
  void Stop();
  void EnsureStarted();

  // Checks; each counts one check and writes "ok" or "FAIL".
  void Check(bool ok, const std::string& what, const std::string& detail = "");
  void CheckHr(HResult actual, HResult expected, const std::string& what);
  void ApplyClauses(const Clauses& clauses, const std::string& what, const Value* primary, HResult hr,
                    HResult defaultHr, std::vector<Value>* params);
  bool Matches(const Matcher& m, const Value& actual) const;

  void Note(const std::string& text);  // an indented transcript line
  void PrintText(const std::string& text);  // "| " lines: what the scenario prints
  void DrainEvents();                  // boxes and host-service calls so far
  void PumpFor(unsigned ms);

  Driver& driver_;
  Transcript& transcript_;
  RunOptions options_;
  RunResult result_;
  std::map<std::string, Value> vars_;
  std::deque<ShownBox> uncheckedBoxes_;
  std::vector<std::string> serviceCalls_;
  bool manualLifecycle_ = false;  // the scenario created the object itself
  bool initialised_ = false;
  bool ignoreBoxes_ = false;
  bool forbidBoxes_ = false;  // "boxes forbid": any box is a failure
  int currentLine_ = 0;
  std::string currentSource_;
};

}  // namespace v7host
