#pragma once
// Runs a scenario against a driver and writes the transcript. The language
// is described in tools/v7host/README.md. The commands live in
// runner_calls.cpp (those that call the component) and runner_checks.cpp
// (expectations, registry, variables); runner.cpp runs the lines.
#include <deque>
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

class Runner {
 public:
  Runner(Driver& driver, Transcript& transcript, RunOptions options = {});
  RunResult Run(const Script& script);

 private:
  void Execute(const std::vector<Token>& raw, const ScriptLine& line);
  std::vector<Arg> Substitute(const std::vector<Token>& raw) const;
  std::string Expand(const std::string& text) const;

  // Commands.
  void CmdCall(std::vector<Arg>& args, const Clauses& clauses, bool asFunction);
  // FindProp of a property the scenario names; a failed check when absent.
  bool FindExistingProp(const std::string& name, int32_t& number);
  void CmdGet(std::vector<Arg>& args, const Clauses& clauses);
  void CmdSet(std::vector<Arg>& args, const Clauses& clauses);
  void CmdFind(std::vector<Arg>& args, const Clauses& clauses);
  void CmdRaw(std::vector<Arg>& args, const Clauses& clauses);
  void CmdWait(std::vector<Arg>& args);
  void CmdExpect(std::vector<Arg>& args);
  void CmdRegistry(const std::string& what, std::vector<Arg>& args, const Clauses& clauses);
  void CmdLet(std::vector<Arg>& args);
  void CmdFiles(const std::string& cmd, std::vector<Arg>& args, const Clauses& clauses);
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
  int currentLine_ = 0;
  std::string currentSource_;
};

}  // namespace v7host
