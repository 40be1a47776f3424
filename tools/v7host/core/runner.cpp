#include "tools/v7host/core/runner.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "tools/v7host/core/args.h"

namespace v7host {

// A skip outranks everything else, so 77 is returned whatever the counters hold.
int RunResult::ExitCode() const {
  if (skipped) return 77;
  return (aborted || failures > 0) ? 1 : 0;
}

Runner::Runner(Driver& driver, Transcript& transcript, RunOptions options)
    : driver_(driver), transcript_(transcript), options_(std::move(options)) {
  // Reads the member, since the parameter has been moved from. The values are saved as text, even
  // when they look like numbers.
  for (const auto& [name, text] : options_.variables) vars_[name] = Value::Str(text);
}

void Runner::Note(const std::string& text) { transcript_.Line("     " + text); }

void Runner::PrintText(const std::string& text) {
  // One "| " line per line of the text (CR LF or LF breaks).
  size_t pos = 0;
  do {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    transcript_.Line("| " + line);
    // Going one past the size ends the loop, while a break at the very end leaves the position
    // equal to the size and yields one more, empty line. So "a\nb\n" prints a, b and an empty
    // line, and an empty text prints one line.
    pos = end == std::string::npos ? text.size() + 1 : end + 1;
  } while (pos <= text.size());
}

// Counts every call, passed or not, and does not throw on failure; stopping early is left to the
// loops that look at stopOnFailure. The FAIL line uses currentLine_ and currentSource_, which Run
// sets before each line.
void Runner::Check(bool ok, const std::string& what, const std::string& detail) {
  ++result_.checks;
  if (ok) {
    Note("ok: " + what);
    return;
  }
  ++result_.failures;
  transcript_.Line("FAIL [line " + std::to_string(currentLine_) + "] " + currentSource_);
  transcript_.Line("     " + what + (detail.empty() ? "" : ": " + detail));
}

void Runner::CheckHr(HResult actual, HResult expected, const std::string& what) {
  Check(actual == expected, what + " answers " + HResultName(expected),
        actual == expected ? "" : "got " + HResultName(actual));
}

// Contains and Like fail on a value that is not text instead of converting it. Missing is false
// here because there is an actual value to compare.
bool Runner::Matches(const Matcher& m, const Value& actual) const {
  switch (m.kind) {
    case Matcher::Equal: return actual.SameAs(m.value);
    case Matcher::NotEqual: return !actual.SameAs(m.value);
    case Matcher::Contains: return actual.kind == Value::Kind::Text && actual.text.find(m.pattern) != std::string::npos;
    case Matcher::Like:
      // Searches anywhere in the text, so a pattern needs ^ and $ to cover the whole of it.
      return actual.kind == Value::Kind::Text && std::regex_search(actual.text, std::regex(m.pattern));
    case Matcher::Any: return true;
    case Matcher::Missing: return false;
  }
  return false;
}

// Applies the clauses in a fixed order: result code, expectation, save, print, then parameters. A
// failed check does not stop the later steps, so a value is saved even when it was not the
// expected one. A clause that needs a value or parameters the command lacks is a ScriptError.
void Runner::ApplyClauses(const Clauses& c, const std::string& what, const Value* primary, HResult hr,
                          HResult defaultHr, std::vector<Value>* params) {
  if (c.hr) {
    // An explicit code replaces the default and is counted as a check.
    CheckHr(hr, *c.hr, what);
  } else if (defaultHr != -1 && hr != defaultHr) {
    // Reached only on a mismatch, so an expected default result adds nothing to the check count. A
    // default of -1 means the command sets no requirement.
    CheckHr(hr, defaultHr, what);
  }
  if (c.expect) {
    if (!primary) throw ScriptError("this command has no value to expect");
    Check(Matches(*c.expect, *primary), what + " is " + c.expect->Describe(),
          Matches(*c.expect, *primary) ? "" : "got " + primary->Describe());
  }
  if (c.save) {
    if (!primary) throw ScriptError("this command has no value to save");
    vars_[*c.save] = *primary;
  }
  if (c.print) {
    if (!primary) throw ScriptError("this command has no value to print");
    PrintText(PlainText(*primary));
  }
  for (const auto& [index, m] : c.paramExpect) {
    if (!params) throw ScriptError("this command has no parameters");
    if (index < 0 || static_cast<size_t>(index) >= params->size()) {
      // An expected parameter outside the array is a failed check and the rest goes on, whereas
      // saving one below stops the run.
      Check(false, "parameter " + std::to_string(index) + " is " + m.Describe(), "the array has no such element");
      continue;
    }
    const Value& v = (*params)[index];
    Check(Matches(m, v), "parameter " + std::to_string(index) + " is " + m.Describe(),
          Matches(m, v) ? "" : "got " + v.Describe());
  }
  for (const auto& [index, name] : c.paramSave) {
    if (!params || index < 0 || static_cast<size_t>(index) >= params->size()) {
      throw ScriptError("no parameter " + std::to_string(index) + " to save");
    }
    vars_[name] = (*params)[index];
  }
}

// Copies the text and replaces each ${NAME} in a single pass. Inserted text is not scanned again,
// so a value that itself contains "${" stays as it is. An unknown name or an unset environment
// variable throws instead of giving an empty string.
std::string Runner::Expand(const std::string& text) const {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "${") == 0) {
      size_t end = text.find('}', i + 2);
      if (end == std::string::npos) throw ScriptError("unterminated ${ in " + text);
      std::string name = text.substr(i + 2, end - i - 2);
      if (name.compare(0, 4, "env:") == 0) {
        const char* env = std::getenv(name.c_str() + 4);
        if (!env) throw ScriptError("environment variable " + name.substr(4) + " is not set");
        out += env;
      } else {
        auto it = vars_.find(name);
        if (it == vars_.end()) throw ScriptError("unknown variable " + name);
        out += PlainText(it->second);
      }
      i = end + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::vector<Arg> Runner::Substitute(const std::vector<Token>& raw) const {
  std::vector<Arg> args;
  for (const Token& t : raw) {
    Arg a;
    a.quoted = t.quoted;
    // A bare $NAME that is the whole token keeps the saved value with its type, while ${NAME} is
    // turned into text. A lone "$" and a quoted "$NAME" are passed on literally.
    if (!t.quoted && t.text.size() > 1 && t.text[0] == '$' && t.text[1] != '{') {
      auto it = vars_.find(t.text.substr(1));
      if (it == vars_.end()) throw ScriptError("unknown variable " + t.text.substr(1));
      a.hasValue = true;
      a.value = it->second;
      a.text = it->second.Literal();
    } else {
      a.text = Expand(t.text);
    }
    args.push_back(std::move(a));
  }
  return args;
}

void Runner::DrainEvents() {
  for (auto& call : driver_.TakeServiceCalls()) {
    Note("host service: " + call);
    serviceCalls_.push_back(call);
  }
  for (auto& box : driver_.TakeShownBoxes()) {
    Note("box: caption \"" + EscapeForTranscript(box.caption) + "\" text \"" + EscapeForTranscript(box.text) +
         "\" icon " + box.icon + " buttons " + box.buttons + " -> " + box.answer +
         (box.scripted ? "" : " (default button)"));
    if (forbidBoxes_) {
      Check(false, "no modal box is shown (boxes forbid)",
            "box \"" + EscapeForTranscript(box.caption) + "\": \"" + EscapeForTranscript(box.text) + "\"");
      continue;
    }
    uncheckedBoxes_.push_back(std::move(box));
  }
}

void Runner::PumpFor(unsigned ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The body runs before the time is tested, so even 0 ms processes messages once.
  do {
    driver_.PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
}

const std::map<std::string, Runner::Handler>& Runner::Commands() {
  static const std::map<std::string, Handler> table = {
      // The component's members.
      {"call", &Runner::CmdCall},
      {"proc", &Runner::CmdCall},
      {"get", &Runner::CmdGet},
      {"set", &Runner::CmdSet},
      {"find", &Runner::CmdFind},
      {"raw", &Runner::CmdRaw},
      {"wait", &Runner::CmdWait},
      // Checks and preparations.
      {"expect", &Runner::CmdExpect},
      {"reg", &Runner::CmdRegistry},
      {"regkeys", &Runner::CmdRegistry},
      {"regvalues", &Runner::CmdRegistry},
      {"let", &Runner::CmdLet},
      {"mkdir", &Runner::CmdFiles},
      {"mkfile", &Runner::CmdFiles},
      {"filesize", &Runner::CmdFiles},
      // The object's life.
      {"start", &Runner::CmdStart},
      {"stop", &Runner::CmdStop},
      {"create", &Runner::CmdCreate},
      {"qi", &Runner::CmdQueryInterface},
      {"init", &Runner::CmdInit},
      {"done", &Runner::CmdDone},
      {"getinfo", &Runner::CmdGetInfo},
      {"release", &Runner::CmdRelease},
      {"register", &Runner::CmdRegister},
      {"unregister", &Runner::CmdUnregister},
      {"canunload", &Runner::CmdCanUnload},
      {"lock", &Runner::CmdLockServer},
      {"unlock", &Runner::CmdLockServer},
      // The host around the component.
      {"services", &Runner::CmdServices},
      {"use", &Runner::CmdUse},
      {"require", &Runner::CmdRequire},
      {"box", &Runner::CmdBoxAnswer},
      {"boxes", &Runner::CmdBoxes},
      {"sleep", &Runner::CmdSleep},
      {"pump", &Runner::CmdPump},
      {"echo", &Runner::CmdEcho},
      {"drivetype", &Runner::CmdDriveType},
      {"module", &Runner::CmdModule},
  };
  return table;
}

void Runner::Execute(const std::vector<Token>& raw) {
  if (raw.empty()) return;
  const std::string name = Lower(raw[0].text);
  if (name == "for") {
    ExecuteFor(raw);
    return;
  }
  std::vector<Arg> args = Substitute(raw);
  // An arrow equal to the size means there is none, and the clause list is then empty.
  size_t arrow = args.size();
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsWord(args[i], "->")) {
      arrow = i;
      break;
    }
  }
  // Must come before the resize, which drops the clause words. For the words get, X, ->, 5 the
  // arrow is 2, clauses start at 3 and two words remain for the handler.
  const Clauses clauses = ParseClauses(args, arrow == args.size() ? args.size() : arrow + 1);
  args.resize(arrow);
  const auto& commands = Commands();
  const auto it = commands.find(name);
  if (it == commands.end()) throw ScriptError("unknown command " + raw[0].text);
  (this->*(it->second))(Command{name, args, clauses});
}

// for VAR in A..B COMMAND... | for VAR in values V1 V2 ... do COMMAND...
void Runner::ExecuteFor(const std::vector<Token>& raw) {
  // The shortest form, such as "for i in 1..3 pump", has exactly five words.
  if (raw.size() < 5 || Lower(raw[2].text) != "in") throw ScriptError("for VAR in A..B COMMAND");
  const std::string& var = raw[1].text;
  if (!raw[3].quoted && Lower(raw[3].text) == "values") {
    ExecuteForValues(var, raw);
  } else {
    ExecuteForRange(var, raw);
  }
}

// The command after "do" for every value, with its type.
void Runner::ExecuteForValues(const std::string& var, const std::vector<Token>& raw) {
  // Values start at the fifth word. A quoted "do" counts as a value, and only a bare one ends the
  // list.
  size_t doAt = 4;
  while (doAt < raw.size() && (raw[doAt].quoted || Lower(raw[doAt].text) != "do")) ++doAt;
  if (doAt >= raw.size() || doAt + 1 >= raw.size()) throw ScriptError("for VAR in values V1 V2 ... do COMMAND");
  // Substituted once before the loop, so a body that changes variables does not alter the list it
  // runs over.
  const std::vector<Arg> values = Substitute(std::vector<Token>(raw.begin() + 4, raw.begin() + doAt));
  const std::vector<Token> body(raw.begin() + doAt + 1, raw.end());
  for (const Arg& a : values) {
    vars_[var] = ValueOf(a);
    Note(var + " = " + vars_[var].Describe());
    // The body is still raw, so it sees the new value each time and may itself be another "for".
    Execute(body);
    if (options_.stopOnFailure && result_.failures) return;
  }
}

// The rest of the line for every whole number from A to B.
void Runner::ExecuteForRange(const std::string& var, const std::vector<Token>& raw) {
  // Expanded as text, so either end can be a variable, as in 1..${n}.
  const std::string range = Expand(raw[3].text);
  const size_t dots = range.find("..");
  if (dots == std::string::npos) throw ScriptError("a range is written A..B");
  const auto from = ParseInteger(range.substr(0, dots));
  // Skips both dots: in "1..3" they are at 1, so the end is read from position 3. Both ends are
  // included, and a start above the end runs the body zero times.
  const auto to = ParseInteger(range.substr(dots + 2));
  if (!from || !to) throw ScriptError("a range is written A..B with whole numbers");
  const std::vector<Token> body(raw.begin() + 4, raw.end());
  for (int64_t i = *from; i <= *to; ++i) {
    vars_[var] = Value::Int(i);
    Note(var + " = " + std::to_string(i));
    Execute(body);
    if (options_.stopOnFailure && result_.failures) return;
  }
}

RunResult Runner::Run(const Script& script) {
  transcript_.Line("v7host (" + driver_.Name() + "): " + script.fileName);
  // ${scenario_dir}: the folder of the scenario file, in the host's own
  // path form, for data that lies next to it.
  const size_t slash = script.fileName.find_last_of("/\\");
  // A value given with --var is kept. Otherwise "tests/a.txt" gives "tests", and a bare file name
  // gives ".".
  if (!vars_.count("scenario_dir")) {
    vars_["scenario_dir"] = Value::Str(slash == std::string::npos ? "." : script.fileName.substr(0, slash));
  }
  for (const ScriptLine& line : script.lines) {
    currentLine_ = line.number;
    currentSource_ = line.source;
    transcript_.Line("[" + std::to_string(line.number) + "] " + line.source);
    try {
      Execute(line.tokens);
    } catch (const ScriptError& e) {
      transcript_.Line("ERROR [line " + std::to_string(line.number) + "] " + e.what());
      result_.aborted = true;
    } catch (const HostError& e) {
      transcript_.Line("ERROR [line " + std::to_string(line.number) + "] host: " + e.what());
      result_.aborted = true;
    }
    // A skipped run leaves at once, without the final stop, the box check or a RESULT line.
    if (result_.skipped) return result_;
    // Leaves only the loop, so the object is still stopped after an error or an early stop.
    if (result_.aborted || (options_.stopOnFailure && result_.failures)) break;
  }
  currentLine_ = 0;
  currentSource_ = "(end of scenario)";
  try {
    if (driver_.Created() || initialised_) {
      Note("(stop)");
      Stop();
    }
  } catch (const HostError& e) {
    transcript_.Line(std::string("ERROR at the end: host: ") + e.what());
    result_.aborted = true;
  }
  // Comes after the stop, so boxes and service calls caused by shutting down are collected before
  // the check below.
  DrainEvents();
  if (!ignoreBoxes_) {
    for (const ShownBox& box : uncheckedBoxes_) {
      // Each box still in the queue costs one failed check, even when the run was aborted.
      Check(false, "every message box is checked with 'expect box'",
            "unchecked box \"" + EscapeForTranscript(box.caption) + "\": \"" + EscapeForTranscript(box.text) + "\"");
    }
  }
  // An abort is reported ahead of failed checks, because the counts then cover only part of the
  // scenario.
  if (result_.aborted) {
    transcript_.Line("RESULT: ERROR (stopped; " + std::to_string(result_.failures) + " of " +
                     std::to_string(result_.checks) + " checks failed)");
  } else if (result_.failures) {
    transcript_.Line("RESULT: FAIL (" + std::to_string(result_.failures) + " of " + std::to_string(result_.checks) +
                     " checks failed)");
  } else {
    transcript_.Line("RESULT: PASS (" + std::to_string(result_.checks) + " checks)");
  }
  return result_;
}

}  // namespace v7host
