// The commands that call the component: call, proc, get, set, find, raw, wait.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "tools/v7host/core/args.h"
#include "tools/v7host/core/runner.h"

namespace v7host {


// Runs the scenario commands that reach members of the component, through the driver, and turns
// the answers into transcript notes and checks. The call, property and find commands look a name
// up first and go on with its number, while raw passes the script's own arguments on so that bad
// numbers and odd parameter counts can be tried too. After a component call the events are
// drained, which fills the queue of unchecked boxes, and only then are the command's clauses
// applied. A wait repeats one read until it matches or time runs out, pumping messages in between.
// The commands except raw init and raw done first make sure that an object exists.
void Runner::CmdCall(const Command& c) {
  std::vector<Arg>& args = c.args;
  const Clauses& clauses = c.clauses;
  const bool asFunction = c.name == "call";
  EnsureStarted();
  size_t pos = 1;
  std::string name = Take(args, pos, "method name").text;
  std::vector<Value> params;
  while (pos < args.size()) params.push_back(ValueOf(args[pos++]));

  // -2 is neither a valid number nor the -1 of an unknown name, so the transcript shows when the
  // lookup left it untouched.
  int32_t number = -2;
  HResult hr = driver_.FindMethod(name, number);
  int32_t nparams = -1, hasRet = -1;
  if (hr == kS_OK && number >= 0) {
    driver_.GetNParams(number, nparams);
    driver_.HasRetVal(number, hasRet);
  }
  Note("FindMethod(\"" + name + "\") = " + std::to_string(number) + " " + HResultName(hr) +
       "; GetNParams = " + std::to_string(nparams) + "; HasRetVal = " + std::to_string(hasRet));
  if (hr != kS_OK || number < 0) {
    Check(false, "method " + name + " exists", "FindMethod answered " + std::to_string(number) + " " + HResultName(hr));
    return;
  }
  // This also covers a negative count: if GetNParams leaves nparams at -1, even 0 given parameters
  // are more than -1 and the command ends here, so the resize below never gets a negative size.
  if (static_cast<int32_t>(params.size()) > nparams) {
    Check(false, name + " takes " + std::to_string(nparams) + " parameters",
          std::to_string(params.size()) + " given");
    return;
  }
  // The host passes an array of the declared size; what the script leaves
  // out is empty.
  params.resize(static_cast<size_t>(nparams));
  // Described before the call, because the component may change the array; the notes below show it
  // again as it is afterwards.
  std::string passed = DescribeParams(params);
  Value result = Value::Empty();
  if (asFunction) {
    if (hasRet != 1) {
      Check(false, name + " returns a value", "HasRetVal answered " + std::to_string(hasRet));
      return;
    }
    hr = driver_.CallAsFunc(number, result, params);
    Note("CallAsFunc(" + std::to_string(number) + ", " + passed + ") = " + HResultName(hr) + "; result " +
         result.Describe() + "; params " + DescribeParams(params));
  } else {
    hr = driver_.CallAsProc(number, params);
    Note("CallAsProc(" + std::to_string(number) + ", " + passed + ") = " + HResultName(hr) + "; params " +
         DescribeParams(params));
  }
  DrainEvents();
  // Takes the error box off the queue, so a later "expect box" sees the one after it.
  if (clauses.raised) CheckRaised(number);
  ApplyClauses(clauses, name, asFunction ? &result : nullptr, hr, kS_OK, &params);
}

// Builds the expected text from the method's two names, alias 0 and then alias 1: "Open" and
// "Открыть" give "Ошибка выполнения метода Open / Открыть". It then waits up to 100 rounds of 50
// ms, about 5 seconds, for a box and compares the whole text, not a part of it.
void Runner::CheckRaised(int32_t number) {
  std::string eng, rus;
  driver_.GetMethodName(number, 0, eng);
  driver_.GetMethodName(number, 1, rus);
  const std::string expected = "Ошибка выполнения метода " + eng + " / " + rus;
  DrainEvents();
  // The box of a COM host is seen by a watcher thread: give it a moment.
  for (int i = 0; i < 100 && uncheckedBoxes_.empty(); ++i) {
    PumpFor(50);
    DrainEvents();
  }
  if (uncheckedBoxes_.empty()) {
    Check(false, "the method raised: box \"" + expected + "\"", "no box was shown");
    return;
  }
  // The oldest unchecked box is the one judged, and it leaves the queue even when its text is
  // wrong.
  ShownBox box = uncheckedBoxes_.front();
  uncheckedBoxes_.pop_front();
  Check(box.text == expected, "the method raised: box \"" + expected + "\"",
        box.text == expected ? "" : "got \"" + EscapeForTranscript(box.text) + "\"");
}

// Returns true only with S_OK and a number of 0 or more, so callers can use the number directly.
// Success is not noted here because the callers put the number in their own note; a failure is
// noted and recorded as a failed check, and the caller just returns.
bool Runner::FindExistingProp(const std::string& name, int32_t& number) {
  const HResult hr = driver_.FindProp(name, number);
  if (hr == kS_OK && number >= 0) return true;
  Note("FindProp(\"" + name + "\") = " + std::to_string(number) + " " + HResultName(hr));
  Check(false, "property " + name + " exists", "FindProp answered " + std::to_string(number) + " " + HResultName(hr));
  return false;
}

void Runner::CmdGet(const Command& c) {
  std::vector<Arg>& args = c.args;
  const Clauses& clauses = c.clauses;
  EnsureStarted();
  size_t pos = 1;
  std::string name = Take(args, pos, "property name").text;
  NoMoreArgs(args, pos);
  int32_t number = -2;
  if (!FindExistingProp(name, number)) return;
  int32_t readable = -1;
  driver_.IsPropReadable(number, readable);
  Value v = Value::Empty();
  // The value is read even when the property says it is not readable, so the transcript shows what
  // the component does then; the check below still fails.
  const HResult hr = driver_.GetPropVal(number, v);
  Note("FindProp(\"" + name + "\") = " + std::to_string(number) + "; IsPropReadable = " + std::to_string(readable) +
       "; GetPropVal = " + HResultName(hr) + "; " + v.Describe());
  DrainEvents();
  if (readable != 1) Check(false, name + " is readable", "IsPropReadable answered " + std::to_string(readable));
  ApplyClauses(clauses, name, &v, hr, kS_OK, nullptr);
}

void Runner::CmdSet(const Command& c) {
  std::vector<Arg>& args = c.args;
  const Clauses& clauses = c.clauses;
  EnsureStarted();
  size_t pos = 1;
  std::string name = Take(args, pos, "property name").text;
  Value v = ValueOf(Take(args, pos, "value"));
  NoMoreArgs(args, pos);
  int32_t number = -2;
  if (!FindExistingProp(name, number)) return;
  int32_t writable = -1;
  driver_.IsPropWritable(number, writable);
  Note("FindProp(\"" + name + "\") = " + std::to_string(number) + "; IsPropWritable = " + std::to_string(writable));
  if (writable != 1) {
    // The host refuses to write a read-only property, as 1C does.
    Note("refused: the property is read-only");
    // Passes only when the line has the "refused" clause. SetPropVal is not called on this path.
    Check(clauses.refused, name + " is writable", "IsPropWritable answered " + std::to_string(writable));
    return;
  }
  // The opposite case: a refusal was expected but the property can be written. The check fails and
  // the property keeps its value.
  if (clauses.refused) {
    Check(false, "writing " + name + " is refused", "the property is writable");
    return;
  }
  const HResult hr = driver_.SetPropVal(number, v);
  Note("SetPropVal(" + std::to_string(number) + ", " + v.Describe() + ") = " + HResultName(hr));
  DrainEvents();
  ApplyClauses(clauses, name, nullptr, hr, kS_OK, nullptr);
}

void Runner::CmdFind(const Command& c) {
  std::vector<Arg>& args = c.args;
  const Clauses& clauses = c.clauses;
  EnsureStarted();
  size_t pos = 1;
  Arg kind = Take(args, pos, "'method' or 'prop'");
  std::string name = Take(args, pos, "name").text;
  NoMoreArgs(args, pos);
  // A lookup that leaves the number at -2 fails the consistency check below, whatever result code
  // comes with it.
  int32_t number = -2;
  HResult hr;
  std::string member;
  if (IsWord(kind, "method")) {
    member = "FindMethod";
    hr = driver_.FindMethod(name, number);
  } else if (IsWord(kind, "prop") || IsWord(kind, "property")) {
    member = "FindProp";
    hr = driver_.FindProp(name, number);
  } else {
    throw ScriptError("find needs 'method' or 'prop'");
  }
  Note(member + "(\"" + name + "\") = " + std::to_string(number) + " " + HResultName(hr));
  // A found name is a number and S_OK; an unknown one -1 and S_FALSE.
  bool consistent = (number >= 0 && hr == kS_OK) || (number == -1 && hr == kS_FALSE);
  Check(consistent, member + " answers a number with S_OK or -1 with S_FALSE",
        consistent ? "" : std::to_string(number) + " with " + HResultName(hr));
  // The number itself is the value the clauses compare. The -1 in the result's place means that no
  // particular code is demanded, since S_FALSE is a proper answer for an unknown name.
  Value v = Value::Int(number);
  ApplyClauses(clauses, member, &v, hr, -1, nullptr);
}

namespace {

// One member of the component called exactly as the scenario writes it.
struct RawCall {
  // The references point at the driver, the command's arguments and a local string of CmdRaw, so a
  // RawCall must not outlive that call.
  Driver& driver;
  const std::string& member;  // as written, for the transcript
  std::vector<Arg>& args;
  size_t pos;  // the next argument after the member's name

  // Moves pos on by one argument. The order of these calls is therefore the order of the arguments
  // in the script line.
  int32_t IntArg(const char* what) { return IntOf(Take(args, pos, what)); }
};

// What it gave back: the result code, the out value or the return value
// when the member has one, the parameter array when it takes one, and the
// call as the transcript shows it.
struct RawOutcome {
  HResult hr = kS_OK;
  // Stays empty for SetPropVal, CallAsProc, Init and Done; CmdRaw then hands the clauses a null
  // value.
  std::optional<Value> primary;
  // Present but empty after a CallAs member without parameters, and absent for the other members.
  // CmdRaw relies on this difference to decide whether "raised" is allowed.
  std::optional<std::vector<Value>> params;
  std::string call;
};

// Out values start as something a test can tell from a cleared one.
constexpr int32_t kPresetCount = 77;
// Used for GetPropVal and GetParamDefValue. If nothing writes to the out value, the transcript
// shows 12345678, while a cleared one shows as empty.
const Value kPresetValue = Value::Int(12345678);

// GetNProps and GetNMethods.
RawOutcome RawCount(RawCall& r, HResult (Driver::*count)(int32_t&)) {
  // An answer of 77 in the transcript suggests that the member did not write its out parameter.
  int32_t answer = kPresetCount;
  RawOutcome out;
  out.hr = (r.driver.*count)(answer);
  out.primary = Value::Int(answer);
  out.call = r.member + "()";
  return out;
}

// Serves FindProp and FindMethod, which share a signature; the table below picks the one to call.
// Unlike CmdFind, it makes no check of its own on the number and the result code.
RawOutcome RawFind(RawCall& r, HResult (Driver::*find)(const std::string&, int32_t&)) {
  const std::string name = Take(r.args, r.pos, "name").text;
  int32_t number = kPresetCount;
  RawOutcome out;
  out.hr = (r.driver.*find)(name, number);
  out.primary = Value::Int(number);
  out.call = r.member + "(\"" + name + "\")";
  return out;
}

RawOutcome RawGetName(RawCall& r, HResult (Driver::*get)(int32_t, int32_t, std::string&)) {
  // Declarators are evaluated left to right, so number takes the first argument and alias the
  // second. Written as two arguments of one function call, their order would be unspecified.
  const int32_t number = r.IntArg("number"), alias = r.IntArg("alias");
  std::string name;
  RawOutcome out;
  out.hr = (r.driver.*get)(number, alias, name);
  out.primary = Value::Str(name);
  out.call = r.member + "(" + std::to_string(number) + ", " + std::to_string(alias) + ")";
  return out;
}

RawOutcome RawGetPropVal(RawCall& r) {
  const int32_t number = r.IntArg("number");
  RawOutcome out;
  // The optional must hold a value before the next line dereferences it for the driver to write
  // into.
  out.primary = kPresetValue;
  out.hr = r.driver.GetPropVal(number, *out.primary);
  out.call = r.member + "(" + std::to_string(number) + ")";
  return out;
}

RawOutcome RawSetPropVal(RawCall& r) {
  const int32_t number = r.IntArg("number");
  const Value v = ValueOf(Take(r.args, r.pos, "value"));
  RawOutcome out;
  out.hr = r.driver.SetPropVal(number, v);
  out.call = r.member + "(" + std::to_string(number) + ", " + v.Describe() + ")";
  return out;
}

// IsPropReadable, IsPropWritable, GetNParams, HasRetVal: a number in, a number out.
RawOutcome RawNumberOf(RawCall& r, HResult (Driver::*query)(int32_t, int32_t&)) {
  const int32_t number = r.IntArg("number");
  int32_t answer = kPresetCount;
  RawOutcome out;
  out.hr = (r.driver.*query)(number, answer);
  out.primary = Value::Int(answer);
  out.call = r.member + "(" + std::to_string(number) + ")";
  return out;
}

RawOutcome RawGetParamDefValue(RawCall& r) {
  // The order matters here as well: the method number comes first in the script, then the
  // parameter number.
  const int32_t number = r.IntArg("method number"), param = r.IntArg("parameter number");
  RawOutcome out;
  out.primary = kPresetValue;
  out.hr = r.driver.GetParamDefValue(number, param, *out.primary);
  out.call = r.member + "(" + std::to_string(number) + ", " + std::to_string(param) + ")";
  return out;
}

// CallAsProc and CallAsFunc: the array has exactly the given elements.
RawOutcome RawCallAs(RawCall& r, bool asFunction) {
  const int32_t number = r.IntArg("number");
  RawOutcome out;
  // Makes the array present even when the script gives no parameters.
  out.params.emplace();
  while (r.pos < r.args.size()) out.params->push_back(ValueOf(r.args[r.pos++]));
  // Taken before the call, since the component may write into the array. CmdRaw prints the array
  // as it is afterwards.
  const std::string passed = DescribeParams(*out.params);
  if (asFunction) {
    // The result starts empty, as in CmdCall, and not with the preset value.
    out.primary = Value::Empty();
    out.hr = r.driver.CallAsFunc(number, *out.primary, *out.params);
  } else {
    out.hr = r.driver.CallAsProc(number, *out.params);
  }
  out.call = r.member + "(" + std::to_string(number) + ", " + passed + ")";
  return out;
}

RawOutcome RawGetInfo(RawCall& r) {
  RawOutcome out;
  out.primary = Value::Empty();
  out.hr = r.driver.GetInfo(*out.primary);
  out.call = r.member + "()";
  return out;
}

RawOutcome RawRegisterExtensionAs(RawCall& r) {
  std::string name;
  RawOutcome out;
  out.hr = r.driver.RegisterExtensionAs(name);
  out.primary = Value::Str(name);
  out.call = r.member + "()";
  return out;
}

// Takes nothing from the script; the "connection" in the text is only for the transcript. Keeping
// initialised_ in step is left to CmdRaw.
RawOutcome RawInit(RawCall& r) {
  RawOutcome out;
  out.hr = r.driver.Init();
  out.call = "Init(connection)";
  return out;
}

RawOutcome RawDone(RawCall& r) {
  RawOutcome out;
  out.hr = r.driver.Done();
  out.call = "Done()";
  return out;
}

using RawMember = RawOutcome (*)(RawCall&);

// Member name (lower case) -> its call.
const std::map<std::string, RawMember>& RawMembers() {
  // Built on first use and then kept. The lambdas capture nothing, so they convert to plain
  // function pointers; they only fix which driver member or flag a shared helper gets. Keys must
  // be lower case, because CmdRaw lowers the name before it looks it up.
  static const std::map<std::string, RawMember> table = {
      {"getnprops", [](RawCall& r) { return RawCount(r, &Driver::GetNProps); }},
      {"getnmethods", [](RawCall& r) { return RawCount(r, &Driver::GetNMethods); }},
      {"findprop", [](RawCall& r) { return RawFind(r, &Driver::FindProp); }},
      {"findmethod", [](RawCall& r) { return RawFind(r, &Driver::FindMethod); }},
      {"getpropname", [](RawCall& r) { return RawGetName(r, &Driver::GetPropName); }},
      {"getmethodname", [](RawCall& r) { return RawGetName(r, &Driver::GetMethodName); }},
      {"getpropval", RawGetPropVal},
      {"setpropval", RawSetPropVal},
      {"ispropreadable", [](RawCall& r) { return RawNumberOf(r, &Driver::IsPropReadable); }},
      {"ispropwritable", [](RawCall& r) { return RawNumberOf(r, &Driver::IsPropWritable); }},
      {"getnparams", [](RawCall& r) { return RawNumberOf(r, &Driver::GetNParams); }},
      {"hasretval", [](RawCall& r) { return RawNumberOf(r, &Driver::HasRetVal); }},
      {"getparamdefvalue", RawGetParamDefValue},
      {"callasproc", [](RawCall& r) { return RawCallAs(r, false); }},
      {"callasfunc", [](RawCall& r) { return RawCallAs(r, true); }},
      {"getinfo", RawGetInfo},
      {"registerextensionas", RawRegisterExtensionAs},
      {"init", RawInit},
      {"done", RawDone},
  };
  return table;
}

}  // namespace

// Finds the member in the table, lets its handler take the arguments and make the call, then notes
// and checks the outcome. For "raw GetParamDefValue 3 0" the handler starts at argument 2, takes 3
// and 0 and leaves pos at 4, the end of the line.
void Runner::CmdRaw(const Command& c) {
  size_t pos = 1;
  const std::string member = Take(c.args, pos, "member name").text;
  const std::string m = Lower(member);
  // EnsureStarted would run the whole start, Init included, before the very call that the scenario
  // wants to make itself.
  if (m != "init" && m != "done") EnsureStarted();
  const auto found = RawMembers().find(m);
  if (found == RawMembers().end()) throw ScriptError("unknown member " + member);
  // pos is copied into the call and moved on there, so from here on call.pos is the current one.
  RawCall call{driver_, member, c.args, pos};
  RawOutcome out = found->second(call);
  // Stop calls Done only while this flag is set, so it has to follow an Init or Done made by hand.
  // Done clears it whatever the result code.
  if (m == "init" && out.hr == kS_OK) initialised_ = true;
  if (m == "done") initialised_ = false;
  NoMoreArgs(c.args, call.pos);
  Note(out.call + " = " + HResultName(out.hr) + (out.primary ? "; " + out.primary->Describe() : "") +
       (out.params ? "; params " + DescribeParams(*out.params) : ""));
  DrainEvents();
  if (c.clauses.raised) {
    if (!out.params) throw ScriptError("raised is for CallAsProc and CallAsFunc");
    // Argument 0 is the command, 1 the member and 2 the method number, which is needed to look up
    // the names in the box text.
    CheckRaised(IntOf(c.args[2]));
  }
  // No result code is demanded by default, as a raw call may be meant to fail.
  ApplyClauses(c.clauses, member, out.primary ? &*out.primary : nullptr, out.hr, -1,
               out.params ? &*out.params : nullptr);
}

namespace {

// What a wait line asks for.
struct WaitRequest {
  bool byCall = false;  // a method's result, not a property
  std::string name;
  std::vector<Value> callArgs;
  bool equal = true;  // == (or !=)
  Value target;
  // Both in milliseconds. With the defaults there are at most about 600 further reads after the
  // first one.
  unsigned timeout = 60000, every = 100;
};

// wait PROP == VALUE [timeout MS] [every MS]
// wait call METHOD ARGS... == VALUE [timeout MS] [every MS]
WaitRequest ParseWait(std::vector<Arg>& args) {
  // Works in one pass: an optional "call", the name, arguments up to the operator, the target,
  // then the options in any order. In "wait call Sum 1 2 == 3 timeout 500" the operator is
  // argument 5, so callArgs is 1 and 2, the target is 3 and the timeout 500.
  WaitRequest w;
  size_t pos = 1;
  w.byCall = pos < args.size() && IsWord(args[pos], "call");
  if (w.byCall) ++pos;
  w.name = Take(args, pos, "name").text;
  size_t opPos = pos;
  // The first bare == or != ends the arguments.
  while (opPos < args.size() && !IsWord(args[opPos], "==") && !IsWord(args[opPos], "!=")) {
    w.callArgs.push_back(ValueOf(args[opPos++]));
  }
  if (opPos >= args.size()) throw ScriptError("wait needs == or !=");
  // For a property the operator must follow the name at once.
  if (!w.byCall && !w.callArgs.empty()) throw ScriptError("arguments are for 'wait call'");
  w.equal = IsWord(args[opPos], "==");
  pos = opPos + 1;
  w.target = ValueOf(Take(args, pos, "value"));
  while (pos < args.size()) {
    Arg option = Take(args, pos, "option");
    if (IsWord(option, "timeout")) w.timeout = static_cast<unsigned>(IntOf(Take(args, pos, "milliseconds")));
    else if (IsWord(option, "every")) w.every = static_cast<unsigned>(IntOf(Take(args, pos, "milliseconds")));
    else throw ScriptError("unknown wait option " + option.text + " (timeout, every)");
  }
  return w;
}

}  // namespace

void Runner::CmdWait(const Command& c) {
  EnsureStarted();
  WaitRequest w = ParseWait(c.args);
  int32_t number = -2;
  HResult hr = w.byCall ? driver_.FindMethod(w.name, number) : driver_.FindProp(w.name, number);
  if (hr != kS_OK || number < 0) {
    Check(false, w.name + " exists", "not found");
    return;
  }
  if (w.byCall) {
    int32_t nparams = 0;
    driver_.GetNParams(number, nparams);
    // Brings the array to the declared size: arguments left out are filled with default values and
    // extra ones are cut off.
    w.callArgs.resize(static_cast<size_t>(std::max(nparams, 0)));
  }
  // Makes one read for PollUntil. The result codes are not looked at; only the value counts.
  auto read = [&]() {
    Value v = Value::Empty();
    if (w.byCall) {
      // A fresh copy for each read, because the call may change the array and the next poll must
      // pass the original arguments.
      std::vector<Value> p = w.callArgs;
      driver_.CallAsFunc(number, v, p);
    } else {
      driver_.GetPropVal(number, v);
    }
    return v;
  };
  PollUntil(w.name, w.equal, w.target, w.timeout, w.every, read);
}

// The first read comes before any waiting, so a condition that already holds passes at once, even
// with a timeout of 0. Both outcomes end in a check and a note of the time spent and the number of
// reads.
void Runner::PollUntil(const std::string& name, bool equal, const Value& target, unsigned timeout, unsigned every,
                       const std::function<Value()>& read) {
  // The steady clock does not jump when the system time is changed.
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  Value v = read();
  Note(name + " = " + v.Describe() + " at 0 ms");
  int polls = 1;
  // Goes on while the goal is not met: for == while the values differ, for != while they are the
  // same.
  while (v.SameAs(target) != equal) {
    // Time is tested before the pause, so one last read can come after the limit and still pass.
    // With timeout 250 and every 100 the reads fall at about 0, 100, 200 and 300 ms, four in all.
    if (elapsed() >= timeout) break;
    PumpFor(every);  // the component's timers and completion events run here
    DrainEvents();
    Value next = read();
    ++polls;
    // Only changes are noted, which keeps a long wait short in the transcript.
    if (!next.SameAs(v)) Note(name + " = " + next.Describe() + " at " + std::to_string(elapsed()) + " ms");
    v = next;
  }
  bool ok = v.SameAs(target) == equal;
  Check(ok, name + (equal ? " == " : " != ") + target.Literal() + " within " + std::to_string(timeout) + " ms",
        ok ? "" : "still " + v.Describe() + " after " + std::to_string(elapsed()) + " ms");
  Note("waited " + std::to_string(elapsed()) + " ms, " + std::to_string(polls) + " reads");
}

}  // namespace v7host
