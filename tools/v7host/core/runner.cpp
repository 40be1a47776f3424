#include "tools/v7host/core/runner.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

namespace v7host {

namespace {

// A mistake in the scenario itself: the run stops.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool IsWord(const Runner::Arg& a, const char* word) { return !a.quoted && !a.hasValue && Lower(a.text) == word; }

std::optional<int64_t> ParseInteger(const std::string& s) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return std::nullopt;
  int base = 10;
  if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
    if (i >= s.size()) return std::nullopt;
  }
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * base + d;
    if (v > (int64_t(1) << 40)) return std::nullopt;
  }
  return negative ? -v : v;
}

std::optional<double> ParseDouble(const std::string& s) {
  if (s.find('.') == std::string::npos) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') return std::nullopt;
  return d;
}

// The text of a value for ${...} expansion.
std::string PlainText(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Text: return v.text;
    case Value::Kind::Empty: return "";
    default: return v.Literal();
  }
}

std::string DescribeParams(const std::vector<Value>& params) {
  std::string s = "[";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) s += ", ";
    s += params[i].Describe();
  }
  return s + "]";
}

std::optional<HResult> ParseHResult(const std::string& word) {
  static const char* const names[] = {"S_OK", "S_FALSE", "E_NOTIMPL", "E_NOINTERFACE", "E_POINTER",
                                      "E_FAIL", "E_UNEXPECTED", "E_INVALIDARG", "E_OUTOFMEMORY",
                                      "CLASS_E_CLASSNOTAVAILABLE", "REGDB_E_CLASSNOTREG",
                                      "CO_E_CLASSSTRING", "CLASS_E_NOAGGREGATION"};
  static const uint32_t codes[] = {0, 1, 0x80004001u, 0x80004002u, 0x80004003u, 0x80004005u,
                                   0x8000FFFFu, 0x80070057u, 0x8007000Eu, 0x80040111u,
                                   0x80040154u, 0x800401F3u, 0x80040110u};
  for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
    if (word == names[i]) return static_cast<HResult>(codes[i]);
  }
  if (auto v = ParseInteger(word)) return static_cast<HResult>(static_cast<uint32_t>(*v));
  return std::nullopt;
}

Value ValueOf(const Runner::Arg& a) {
  if (a.hasValue) return a.value;
  if (a.quoted) return Value::Str(a.text);
  std::string w = Lower(a.text);
  if (w == "empty") return Value::Empty();
  if (w == "null") return Value::Null();
  if (w == "true") return Value::Bool(true);
  if (w == "false") return Value::Bool(false);
  if (auto i = ParseInteger(a.text)) return Value::Int(*i);
  if (auto d = ParseDouble(a.text)) return Value::Dbl(*d);
  throw ScriptError("not a value: " + a.text + " (texts are written in double quotes)");
}

int32_t IntOf(const Runner::Arg& a) {
  Value v = ValueOf(a);
  if (v.kind != Value::Kind::Integer) throw ScriptError("not a whole number: " + a.text);
  return static_cast<int32_t>(v.integer);
}

// Pops the next argument; a missing one is a scenario error.
Runner::Arg Take(std::vector<Runner::Arg>& args, size_t& pos, const char* what) {
  if (pos >= args.size()) throw ScriptError(std::string("missing ") + what);
  return args[pos++];
}

void ExpectWord(std::vector<Runner::Arg>& args, size_t& pos, const char* word) {
  if (pos >= args.size() || !IsWord(args[pos], word)) throw ScriptError(std::string("expected '") + word + "'");
  ++pos;
}

void NoMoreArgs(const std::vector<Runner::Arg>& args, size_t pos) {
  if (pos < args.size()) throw ScriptError("unexpected '" + args[pos].text + "'");
}

std::string Join(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
  return s;
}

bool LessNoCase(const std::string& a, const std::string& b) { return Lower(a) < Lower(b); }

}  // namespace

// ---- matchers and clauses -----------------------------------------------------

struct Runner::Matcher {
  enum Kind { Equal, NotEqual, Contains, Like, Any, Missing } kind = Equal;
  Value value;
  std::string pattern;
  std::string Describe() const {
    switch (kind) {
      case Equal: return value.Literal();
      case NotEqual: return "not " + value.Literal();
      case Contains: return "contains \"" + EscapeForTranscript(pattern) + "\"";
      case Like: return "like \"" + EscapeForTranscript(pattern) + "\"";
      case Any: return "any";
      case Missing: return "missing";
    }
    return "?";
  }
};

struct Runner::Clauses {
  std::optional<Matcher> expect;
  std::optional<HResult> hr;
  std::optional<std::string> save;
  std::vector<std::pair<int, Matcher>> paramExpect;
  std::vector<std::pair<int, std::string>> paramSave;
  bool refused = false;
  bool print = false;
};

namespace {

Runner::Matcher ParseMatcher(std::vector<Runner::Arg>& args, size_t& pos) {
  Runner::Matcher m;
  Runner::Arg a = Take(args, pos, "expected value");
  if (IsWord(a, "contains")) {
    m.kind = Runner::Matcher::Contains;
    m.pattern = PlainText(ValueOf(Take(args, pos, "text after 'contains'")));
  } else if (IsWord(a, "like")) {
    m.kind = Runner::Matcher::Like;
    m.pattern = PlainText(ValueOf(Take(args, pos, "pattern after 'like'")));
    try {
      std::regex check(m.pattern);
    } catch (const std::regex_error&) {
      throw ScriptError("not a regular expression: " + m.pattern);
    }
  } else if (IsWord(a, "not")) {
    m.kind = Runner::Matcher::NotEqual;
    m.value = ValueOf(Take(args, pos, "value after 'not'"));
  } else if (IsWord(a, "any")) {
    m.kind = Runner::Matcher::Any;
  } else if (IsWord(a, "missing")) {
    m.kind = Runner::Matcher::Missing;
  } else {
    m.value = ValueOf(a);
  }
  return m;
}

Runner::Clauses ParseClauses(std::vector<Runner::Arg>& args, size_t pos) {
  Runner::Clauses c;
  while (pos < args.size()) {
    Runner::Arg a = Take(args, pos, "clause");
    if (IsWord(a, "expect")) {
      c.expect = ParseMatcher(args, pos);
    } else if (IsWord(a, "hr")) {
      Runner::Arg code = Take(args, pos, "result code after 'hr'");
      auto hr = ParseHResult(code.text);
      if (!hr) throw ScriptError("unknown result code " + code.text);
      c.hr = *hr;
    } else if (IsWord(a, "save")) {
      c.save = Take(args, pos, "variable name after 'save'").text;
    } else if (IsWord(a, "param")) {
      int index = IntOf(Take(args, pos, "parameter index"));
      Runner::Arg what = Take(args, pos, "'expect' or 'save' after the parameter index");
      if (IsWord(what, "expect")) {
        c.paramExpect.emplace_back(index, ParseMatcher(args, pos));
      } else if (IsWord(what, "save")) {
        c.paramSave.emplace_back(index, Take(args, pos, "variable name").text);
      } else {
        throw ScriptError("expected 'expect' or 'save' after param " + std::to_string(index));
      }
    } else if (IsWord(a, "refused")) {
      c.refused = true;
    } else if (IsWord(a, "print")) {
      c.print = true;
    } else {
      throw ScriptError("unknown clause '" + a.text + "' (expect, hr, save, param, refused, print)");
    }
  }
  return c;
}

}  // namespace

// ---- the runner -------------------------------------------------------------

int RunResult::ExitCode() const {
  if (skipped) return 77;
  return (aborted || failures > 0) ? 1 : 0;
}

Runner::Runner(Driver& driver, Transcript& transcript, RunOptions options)
    : driver_(driver), transcript_(transcript), options_(std::move(options)) {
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
    pos = end == std::string::npos ? text.size() + 1 : end + 1;
  } while (pos <= text.size());
}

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

bool Runner::Matches(const Matcher& m, const Value& actual) const {
  switch (m.kind) {
    case Matcher::Equal: return actual.SameAs(m.value);
    case Matcher::NotEqual: return !actual.SameAs(m.value);
    case Matcher::Contains: return actual.kind == Value::Kind::Text && actual.text.find(m.pattern) != std::string::npos;
    case Matcher::Like:
      return actual.kind == Value::Kind::Text && std::regex_search(actual.text, std::regex(m.pattern));
    case Matcher::Any: return true;
    case Matcher::Missing: return false;
  }
  return false;
}

void Runner::ApplyClauses(const Clauses& c, const std::string& what, const Value* primary, HResult hr,
                          HResult defaultHr, std::vector<Value>* params) {
  if (c.hr) {
    CheckHr(hr, *c.hr, what);
  } else if (defaultHr != -1 && hr != defaultHr) {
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

std::vector<Runner::Arg> Runner::Substitute(const std::vector<Token>& raw) const {
  std::vector<Arg> args;
  for (const Token& t : raw) {
    Arg a;
    a.quoted = t.quoted;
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
    uncheckedBoxes_.push_back(std::move(box));
  }
}

void Runner::PumpFor(unsigned ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    driver_.PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
}

void Runner::Start() {
  HResult hr = driver_.Create();
  Note("create -> " + HResultName(hr));
  DrainEvents();
  if (hr != kS_OK) throw HostError("the object could not be created: " + HResultName(hr));
  hr = driver_.Init();
  Note("IInitDone.Init(connection) -> " + HResultName(hr));
  DrainEvents();
  CheckHr(hr, kS_OK, "Init");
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
  vars_["extension"] = Value::Str(name);
  DrainEvents();
}

void Runner::Stop() {
  if (initialised_) {
    HResult hr = driver_.Done();
    Note("IInitDone.Done -> " + HResultName(hr));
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

void Runner::EnsureStarted() {
  if (driver_.Created()) return;
  if (manualLifecycle_) throw ScriptError("no object: the scenario manages the object itself; use create first");
  Note("(start)");
  Start();
}

// ---- commands -----------------------------------------------------------------

void Runner::CmdCall(std::vector<Arg>& args, const Clauses& clauses, bool asFunction) {
  EnsureStarted();
  size_t pos = 1;
  std::string name = Take(args, pos, "method name").text;
  std::vector<Value> params;
  while (pos < args.size()) params.push_back(ValueOf(args[pos++]));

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
  if (static_cast<int32_t>(params.size()) > nparams) {
    Check(false, name + " takes " + std::to_string(nparams) + " parameters",
          std::to_string(params.size()) + " given");
    return;
  }
  // The host passes an array of the declared size; what the script leaves
  // out is empty.
  params.resize(static_cast<size_t>(nparams));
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
  ApplyClauses(clauses, name, asFunction ? &result : nullptr, hr, kS_OK, &params);
}

void Runner::CmdGet(std::vector<Arg>& args, const Clauses& clauses) {
  EnsureStarted();
  size_t pos = 1;
  std::string name = Take(args, pos, "property name").text;
  NoMoreArgs(args, pos);
  int32_t number = -2;
  HResult hr = driver_.FindProp(name, number);
  if (hr != kS_OK || number < 0) {
    Note("FindProp(\"" + name + "\") = " + std::to_string(number) + " " + HResultName(hr));
    Check(false, "property " + name + " exists", "FindProp answered " + std::to_string(number) + " " + HResultName(hr));
    return;
  }
  int32_t readable = -1;
  driver_.IsPropReadable(number, readable);
  Value v = Value::Empty();
  hr = driver_.GetPropVal(number, v);
  Note("FindProp(\"" + name + "\") = " + std::to_string(number) + "; IsPropReadable = " + std::to_string(readable) +
       "; GetPropVal = " + HResultName(hr) + "; " + v.Describe());
  DrainEvents();
  if (readable != 1) Check(false, name + " is readable", "IsPropReadable answered " + std::to_string(readable));
  ApplyClauses(clauses, name, &v, hr, kS_OK, nullptr);
}

void Runner::CmdSet(std::vector<Arg>& args, const Clauses& clauses) {
  EnsureStarted();
  size_t pos = 1;
  std::string name = Take(args, pos, "property name").text;
  Value v = ValueOf(Take(args, pos, "value"));
  NoMoreArgs(args, pos);
  int32_t number = -2;
  HResult hr = driver_.FindProp(name, number);
  if (hr != kS_OK || number < 0) {
    Note("FindProp(\"" + name + "\") = " + std::to_string(number) + " " + HResultName(hr));
    Check(false, "property " + name + " exists", "FindProp answered " + std::to_string(number) + " " + HResultName(hr));
    return;
  }
  int32_t writable = -1;
  driver_.IsPropWritable(number, writable);
  Note("FindProp(\"" + name + "\") = " + std::to_string(number) + "; IsPropWritable = " + std::to_string(writable));
  if (writable != 1) {
    // The host refuses to write a read-only property, as 1C does.
    Note("refused: the property is read-only");
    Check(clauses.refused, name + " is writable", "IsPropWritable answered " + std::to_string(writable));
    return;
  }
  if (clauses.refused) {
    Check(false, "writing " + name + " is refused", "the property is writable");
    return;
  }
  hr = driver_.SetPropVal(number, v);
  Note("SetPropVal(" + std::to_string(number) + ", " + v.Describe() + ") = " + HResultName(hr));
  DrainEvents();
  ApplyClauses(clauses, name, nullptr, hr, kS_OK, nullptr);
}

void Runner::CmdFind(std::vector<Arg>& args, const Clauses& clauses) {
  EnsureStarted();
  size_t pos = 1;
  Arg kind = Take(args, pos, "'method' or 'prop'");
  std::string name = Take(args, pos, "name").text;
  NoMoreArgs(args, pos);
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
  Value v = Value::Int(number);
  ApplyClauses(clauses, member, &v, hr, -1, nullptr);
}

void Runner::CmdRaw(std::vector<Arg>& args, const Clauses& clauses) {
  size_t pos = 1;
  std::string member = Take(args, pos, "member name").text;
  const std::string m = Lower(member);
  if (m != "init" && m != "done") EnsureStarted();
  // Out values start as something a test can tell from a cleared one.
  const int32_t kPreset = 77;
  const Value kPresetValue = Value::Int(12345678);
  HResult hr = kS_OK;
  Value primary;
  bool hasPrimary = true;
  std::vector<Value> params;
  bool hasParams = false;
  std::string call;

  auto intArg = [&](const char* what) { return IntOf(Take(args, pos, what)); };
  auto outCount = [&](HResult h, int32_t v) {
    hr = h;
    primary = Value::Int(v);
  };

  if (m == "getnprops" || m == "getnmethods") {
    int32_t c = kPreset;
    HResult h = m == "getnprops" ? driver_.GetNProps(c) : driver_.GetNMethods(c);
    outCount(h, c);
    call = member + "()";
  } else if (m == "findprop" || m == "findmethod") {
    std::string name = Take(args, pos, "name").text;
    int32_t n = kPreset;
    HResult h = m == "findprop" ? driver_.FindProp(name, n) : driver_.FindMethod(name, n);
    outCount(h, n);
    call = member + "(\"" + name + "\")";
  } else if (m == "getpropname" || m == "getmethodname") {
    int32_t n = intArg("number"), alias = intArg("alias");
    std::string name;
    hr = m == "getpropname" ? driver_.GetPropName(n, alias, name) : driver_.GetMethodName(n, alias, name);
    primary = Value::Str(name);
    call = member + "(" + std::to_string(n) + ", " + std::to_string(alias) + ")";
  } else if (m == "getpropval") {
    int32_t n = intArg("number");
    primary = kPresetValue;
    hr = driver_.GetPropVal(n, primary);
    call = member + "(" + std::to_string(n) + ")";
  } else if (m == "setpropval") {
    int32_t n = intArg("number");
    Value v = ValueOf(Take(args, pos, "value"));
    hr = driver_.SetPropVal(n, v);
    hasPrimary = false;
    call = member + "(" + std::to_string(n) + ", " + v.Describe() + ")";
  } else if (m == "ispropreadable" || m == "ispropwritable" || m == "getnparams" ||
             m == "hasretval") {
    int32_t n = intArg("number");
    int32_t out = kPreset;
    if (m == "ispropreadable") hr = driver_.IsPropReadable(n, out);
    else if (m == "getnparams") hr = driver_.GetNParams(n, out);
    else if (m == "hasretval") hr = driver_.HasRetVal(n, out);
    else hr = driver_.IsPropWritable(n, out);
    primary = Value::Int(out);
    call = member + "(" + std::to_string(n) + ")";
  } else if (m == "getparamdefvalue") {
    int32_t n = intArg("method number"), p = intArg("parameter number");
    primary = kPresetValue;
    hr = driver_.GetParamDefValue(n, p, primary);
    call = member + "(" + std::to_string(n) + ", " + std::to_string(p) + ")";
  } else if (m == "callasproc" || m == "callasfunc") {
    int32_t n = intArg("number");
    while (pos < args.size()) params.push_back(ValueOf(args[pos++]));
    hasParams = true;
    std::string passed = DescribeParams(params);
    if (m == "callasproc") {
      hr = driver_.CallAsProc(n, params);
      hasPrimary = false;
    } else {
      primary = Value::Empty();
      hr = driver_.CallAsFunc(n, primary, params);
    }
    call = member + "(" + std::to_string(n) + ", " + passed + ")";
  } else if (m == "getinfo") {
    primary = Value::Empty();
    hr = driver_.GetInfo(primary);
    call = member + "()";
  } else if (m == "registerextensionas") {
    std::string name;
    hr = driver_.RegisterExtensionAs(name);
    primary = Value::Str(name);
    call = member + "()";
  } else if (m == "init") {
    hr = driver_.Init();
    if (hr == kS_OK) initialised_ = true;
    hasPrimary = false;
    call = "Init(connection)";
  } else if (m == "done") {
    hr = driver_.Done();
    initialised_ = false;
    hasPrimary = false;
    call = "Done()";
  } else {
    throw ScriptError("unknown member " + member);
  }
  NoMoreArgs(args, pos);
  Note(call + " = " + HResultName(hr) + (hasPrimary ? "; " + primary.Describe() : "") +
       (hasParams ? "; params " + DescribeParams(params) : ""));
  DrainEvents();
  ApplyClauses(clauses, member, hasPrimary ? &primary : nullptr, hr, -1, hasParams ? &params : nullptr);
}

// wait PROP == VALUE [timeout MS] [every MS]
// wait call METHOD ARGS... == VALUE [timeout MS] [every MS]
void Runner::CmdWait(std::vector<Arg>& args) {
  EnsureStarted();
  size_t pos = 1;
  bool byCall = pos < args.size() && IsWord(args[pos], "call");
  if (byCall) ++pos;
  std::string name = Take(args, pos, "name").text;
  std::vector<Value> callArgs;
  size_t opPos = pos;
  while (opPos < args.size() && !IsWord(args[opPos], "==") && !IsWord(args[opPos], "!=")) {
    callArgs.push_back(ValueOf(args[opPos++]));
  }
  if (opPos >= args.size()) throw ScriptError("wait needs == or !=");
  if (!byCall && !callArgs.empty()) throw ScriptError("arguments are for 'wait call'");
  bool equal = IsWord(args[opPos], "==");
  pos = opPos + 1;
  Value target = ValueOf(Take(args, pos, "value"));
  unsigned timeout = 60000, every = 100;
  while (pos < args.size()) {
    Arg w = Take(args, pos, "option");
    if (IsWord(w, "timeout")) timeout = static_cast<unsigned>(IntOf(Take(args, pos, "milliseconds")));
    else if (IsWord(w, "every")) every = static_cast<unsigned>(IntOf(Take(args, pos, "milliseconds")));
    else throw ScriptError("unknown wait option " + w.text + " (timeout, every)");
  }

  int32_t number = -2;
  HResult hr = byCall ? driver_.FindMethod(name, number) : driver_.FindProp(name, number);
  if (hr != kS_OK || number < 0) {
    Check(false, name + " exists", "not found");
    return;
  }
  int32_t nparams = 0;
  if (byCall) {
    driver_.GetNParams(number, nparams);
    callArgs.resize(static_cast<size_t>(std::max(nparams, 0)));
  }
  auto read = [&]() {
    Value v = Value::Empty();
    if (byCall) {
      std::vector<Value> p = callArgs;
      driver_.CallAsFunc(number, v, p);
    } else {
      driver_.GetPropVal(number, v);
    }
    return v;
  };
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  Value v = read();
  Note(name + " = " + v.Describe() + " at 0 ms");
  int polls = 1;
  while (v.SameAs(target) != equal) {
    if (elapsed() >= timeout) break;
    PumpFor(every);  // the component's timers and completion events run here
    DrainEvents();
    Value next = read();
    ++polls;
    if (!next.SameAs(v)) Note(name + " = " + next.Describe() + " at " + std::to_string(elapsed()) + " ms");
    v = next;
  }
  bool ok = v.SameAs(target) == equal;
  Check(ok, name + (equal ? " == " : " != ") + target.Literal() + " within " + std::to_string(timeout) + " ms",
        ok ? "" : "still " + v.Describe() + " after " + std::to_string(elapsed()) + " ms");
  Note("waited " + std::to_string(elapsed()) + " ms, " + std::to_string(polls) + " reads");
}

void Runner::CmdExpect(std::vector<Arg>& args) {
  size_t pos = 1;
  Arg what = Take(args, pos, "what to expect");
  if (IsWord(what, "box")) {
    // The next box shown and not yet checked; a box raised from a timer
    // may still be on its way.
    DrainEvents();
    for (int i = 0; i < 100 && uncheckedBoxes_.empty(); ++i) {
      PumpFor(50);
      DrainEvents();
    }
    std::optional<ShownBox> box;
    if (!uncheckedBoxes_.empty()) {
      box = uncheckedBoxes_.front();
      uncheckedBoxes_.pop_front();
    }
    Check(box.has_value(), "a message box was shown", box ? "" : "none within 5000 ms");
    while (pos < args.size()) {
      Arg field = Take(args, pos, "box field");
      // Texts in quotes; the fixed words (icon warning, buttons yesno) may be bare.
      Arg e = Take(args, pos, "expected text");
      std::string expected = e.hasValue ? PlainText(e.value) : e.text;
      if (!box) continue;
      std::string actual;
      bool contains = false;
      std::string f = Lower(field.text);
      if (f == "caption") actual = box->caption;
      else if (f == "text") actual = box->text;
      else if (f == "contains") { actual = box->text; contains = true; }
      else if (f == "icon") actual = box->icon;
      else if (f == "buttons") actual = box->buttons;
      else if (f == "answer") actual = box->answer;
      else throw ScriptError("unknown box field " + field.text + " (caption, text, contains, icon, buttons, answer)");
      bool ok = contains ? actual.find(expected) != std::string::npos : actual == expected;
      Check(ok, "box " + f + (contains ? " contains \"" : " \"") + EscapeForTranscript(expected) + "\"",
            ok ? "" : "got \"" + EscapeForTranscript(actual) + "\"");
    }
  } else if (IsWord(what, "no")) {
    Arg sub = Take(args, pos, "'box' or 'service'");
    if (IsWord(sub, "box")) {
      NoMoreArgs(args, pos);
      DrainEvents();
      std::string detail;
      if (!uncheckedBoxes_.empty()) detail = "\"" + EscapeForTranscript(uncheckedBoxes_.front().text) + "\"";
      Check(uncheckedBoxes_.empty(), "no unchecked message box", detail);
      uncheckedBoxes_.clear();
    } else if (IsWord(sub, "service")) {
      std::string text = PlainText(ValueOf(Take(args, pos, "text")));
      NoMoreArgs(args, pos);
      DrainEvents();
      bool found = std::any_of(serviceCalls_.begin(), serviceCalls_.end(),
                               [&](const std::string& c) { return c.find(text) != std::string::npos; });
      Check(!found, "no host-service call contains \"" + text + "\"");
    } else {
      throw ScriptError("expect no needs 'box' or 'service'");
    }
  } else if (IsWord(what, "service")) {
    std::string text = PlainText(ValueOf(Take(args, pos, "text")));
    NoMoreArgs(args, pos);
    DrainEvents();
    bool found = std::any_of(serviceCalls_.begin(), serviceCalls_.end(),
                             [&](const std::string& c) { return c.find(text) != std::string::npos; });
    Check(found, "a host-service call contains \"" + text + "\"");
  } else if (IsWord(what, "transcript")) {
    std::string text = PlainText(ValueOf(Take(args, pos, "text")));
    NoMoreArgs(args, pos);
    Check(transcript_.Contains(text), "the transcript contains \"" + EscapeForTranscript(text) + "\"");
  } else {
    // expect $var == VALUE, expect $var contains "..."
    Value actual = ValueOf(what);
    Arg op = Take(args, pos, "== or !=");
    Matcher m;
    if (IsWord(op, "==") || IsWord(op, "!=")) {
      m.kind = IsWord(op, "==") ? Matcher::Equal : Matcher::NotEqual;
      m.value = ValueOf(Take(args, pos, "value"));
    } else {
      --pos;
      m = ParseMatcher(args, pos);
    }
    NoMoreArgs(args, pos);
    Check(Matches(m, actual), what.text + " is " + m.Describe(), Matches(m, actual) ? "" : "got " + actual.Describe());
  }
}

void Runner::CmdRegistry(const std::string& what, std::vector<Arg>& args, const Clauses& clauses) {
  size_t pos = 1;
  std::string root = Take(args, pos, "root (HKCR, HKCU, HKLM)").text;
  std::string key = Take(args, pos, "key").text;
  std::string valueName;
  if (what == "reg" && pos < args.size()) valueName = Take(args, pos, "value name").text;
  NoMoreArgs(args, pos);
  Value v;
  bool present = driver_.RegistryKeyExists(root, key);
  if (what == "reg") {
    if (present) {
      auto data = driver_.RegistryValue(root, key, valueName);
      present = data.has_value();
      if (data) v = Value::Str(*data);
    }
    Note("registry " + root + "\\" + key + " [" + (valueName.empty() ? "(default)" : valueName) + "] = " +
         (present ? v.Describe() : "missing"));
  } else {
    std::vector<std::string> names;
    if (present) {
      names = what == "regkeys" ? driver_.RegistrySubKeys(root, key) : driver_.RegistryValueNames(root, key);
      for (auto& n : names) {
        if (n.empty()) n = "(default)";
      }
      std::sort(names.begin(), names.end(), LessNoCase);
      v = Value::Str(Join(names));
    }
    Note("registry " + root + "\\" + key + (what == "regkeys" ? " sub-keys " : " values ") +
         (present ? v.Describe() : "missing (no such key)"));
  }
  if (clauses.expect && clauses.expect->kind == Matcher::Missing) {
    Check(!present, what + " " + key + " is missing", present ? "it exists" : "");
  } else if (clauses.expect && !present) {
    Check(false, what + " " + key + " is " + clauses.expect->Describe(), "it does not exist");
  } else {
    ApplyClauses(clauses, what, &v, kS_OK, -1, nullptr);
  }
}

// let NAME = VALUE | let NAME = shortpath PATH | let NAME = env VAR
void Runner::CmdLet(std::vector<Arg>& args) {
  size_t pos = 1;
  std::string name = Take(args, pos, "variable name").text;
  ExpectWord(args, pos, "=");
  Arg a = Take(args, pos, "value");
  Value v;
  if (IsWord(a, "shortpath")) {
    std::string path = PlainText(ValueOf(Take(args, pos, "path")));
    v = Value::Str(driver_.ShortPath(path));
  } else if (IsWord(a, "env")) {
    std::string var = Take(args, pos, "environment variable").text;
    const char* env = std::getenv(var.c_str());
    if (!env) throw ScriptError("environment variable " + var + " is not set");
    v = Value::Str(env);
  } else {
    v = ValueOf(a);
  }
  NoMoreArgs(args, pos);
  vars_[name] = v;
  Note(name + " = " + v.Describe());
}

void Runner::Execute(const std::vector<Token>& raw, const ScriptLine& line) {
  if (raw.empty()) return;
  const std::string cmd = Lower(raw[0].text);

  if (cmd == "for") {
    // for VAR in A..B COMMAND...
    if (raw.size() < 5 || Lower(raw[2].text) != "in") throw ScriptError("for VAR in A..B COMMAND");
    std::string var = raw[1].text;
    std::string range = Expand(raw[3].text);
    size_t dots = range.find("..");
    if (dots == std::string::npos) throw ScriptError("a range is written A..B");
    auto from = ParseInteger(range.substr(0, dots));
    auto to = ParseInteger(range.substr(dots + 2));
    if (!from || !to) throw ScriptError("a range is written A..B with whole numbers");
    std::vector<Token> body(raw.begin() + 4, raw.end());
    for (int64_t i = *from; i <= *to; ++i) {
      vars_[var] = Value::Int(i);
      Note(var + " = " + std::to_string(i));
      Execute(body, line);
      if (options_.stopOnFailure && result_.failures) return;
    }
    return;
  }

  std::vector<Arg> args = Substitute(raw);
  size_t arrow = args.size();
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsWord(args[i], "->")) {
      arrow = i;
      break;
    }
  }
  Clauses clauses = ParseClauses(args, arrow == args.size() ? args.size() : arrow + 1);
  args.resize(arrow);
  auto lifecycle = [&](const char* what, HResult hr) {
    Note(std::string(what) + " -> " + HResultName(hr));
    DrainEvents();
    ApplyClauses(clauses, what, nullptr, hr, kS_OK, nullptr);
  };

  if (cmd == "call" || cmd == "proc") {
    CmdCall(args, clauses, cmd == "call");
  } else if (cmd == "get") {
    CmdGet(args, clauses);
  } else if (cmd == "set") {
    CmdSet(args, clauses);
  } else if (cmd == "find") {
    CmdFind(args, clauses);
  } else if (cmd == "raw") {
    CmdRaw(args, clauses);
  } else if (cmd == "wait") {
    CmdWait(args);
  } else if (cmd == "expect") {
    CmdExpect(args);
  } else if (cmd == "reg" || cmd == "regkeys" || cmd == "regvalues") {
    CmdRegistry(cmd, args, clauses);
  } else if (cmd == "let") {
    CmdLet(args);
  } else if (cmd == "sleep") {
    if (args.size() != 2) throw ScriptError("sleep MILLISECONDS");
    PumpFor(static_cast<unsigned>(IntOf(args[1])));
    DrainEvents();
  } else if (cmd == "pump") {
    driver_.PumpMessages();
    DrainEvents();
  } else if (cmd == "echo") {
    std::string text;
    for (size_t i = 1; i < args.size(); ++i) text += (i > 1 ? " " : "") + args[i].text;
    PrintText(text);
  } else if (cmd == "box") {
    size_t pos = 1;
    ExpectWord(args, pos, "answer");
    std::string answer = Lower(Take(args, pos, "answer").text);
    static const char* const known[] = {"ok", "cancel", "yes", "no", "abort", "retry", "ignore", "default"};
    if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return answer == k; }) ==
        std::end(known)) {
      throw ScriptError("unknown answer " + answer + " (ok, cancel, yes, no, abort, retry, ignore, default)");
    }
    NoMoreArgs(args, pos);
    driver_.QueueBoxAnswer(answer);
  } else if (cmd == "boxes") {
    size_t pos = 1;
    ExpectWord(args, pos, "ignore");
    ignoreBoxes_ = true;
  } else if (cmd == "require") {
    if (args.size() != 2) throw ScriptError("require com|native");
    if (Lower(args[1].text) != driver_.Name()) {
      transcript_.Line("SKIP: this scenario runs in the " + args[1].text + " host only");
      result_.skipped = true;
    }
  } else if (cmd == "services") {
    std::set<std::string> offered;
    for (size_t i = 1; i < args.size(); ++i) {
      std::string w = args[i].text;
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
    driver_.OfferServices(offered);
    Note("the connection offers " + (offered.empty() ? std::string("no services") : Join({offered.begin(), offered.end()})));
  } else if (cmd == "use") {
    size_t pos = 1;
    Arg what = Take(args, pos, "'progid' or 'dll'");
    std::string value = Take(args, pos, "value").text;
    NoMoreArgs(args, pos);
    if (IsWord(what, "progid")) driver_.UseProgId(value);
    else if (IsWord(what, "dll")) driver_.UseDll(value);
    else throw ScriptError("use progid TEXT | use dll PATH");
    Note("using " + what.text + " " + value);
  } else if (cmd == "start") {
    manualLifecycle_ = true;
    Start();
  } else if (cmd == "stop") {
    manualLifecycle_ = true;
    Stop();
  } else if (cmd == "create") {
    manualLifecycle_ = true;
    lifecycle("create", driver_.Create());
  } else if (cmd == "qi") {
    lifecycle("QueryInterface(ILanguageExtender)", driver_.QueryLanguageExtender());
  } else if (cmd == "init") {
    manualLifecycle_ = true;
    HResult hr = driver_.Init();
    if (hr == kS_OK) initialised_ = true;
    lifecycle("IInitDone.Init(connection)", hr);
  } else if (cmd == "done") {
    HResult hr = driver_.Done();
    initialised_ = false;
    lifecycle("IInitDone.Done", hr);
  } else if (cmd == "getinfo") {
    Value info = Value::Empty();
    HResult hr = driver_.GetInfo(info);
    Note("IInitDone.GetInfo -> " + HResultName(hr) + "; " + info.Describe());
    ApplyClauses(clauses, "GetInfo", &info, hr, kS_OK, nullptr);
  } else if (cmd == "release") {
    driver_.Release();
    Note("released");
    DrainEvents();
  } else if (cmd == "register") {
    lifecycle("DllRegisterServer", driver_.Register());
  } else if (cmd == "unregister") {
    lifecycle("DllUnregisterServer", driver_.Unregister());
  } else if (cmd == "canunload") {
    HResult hr = driver_.CanUnloadNow();
    Note("DllCanUnloadNow -> " + HResultName(hr));
    ApplyClauses(clauses, "DllCanUnloadNow", nullptr, hr, -1, nullptr);
  } else if (cmd == "lock" || cmd == "unlock") {
    lifecycle(cmd == "lock" ? "LockServer(TRUE)" : "LockServer(FALSE)", driver_.LockServer(cmd == "lock"));
  } else if (cmd == "drivetype") {
    if (args.size() != 2) throw ScriptError("drivetype ROOT");
    Value v = Value::Str(driver_.DriveType(args[1].text));
    Note("drive type of " + args[1].text + " = " + v.Describe());
    ApplyClauses(clauses, "drive type", &v, kS_OK, -1, nullptr);
  } else {
    throw ScriptError("unknown command " + raw[0].text);
  }
  (void)line;
}

RunResult Runner::Run(const Script& script) {
  transcript_.Line("v7host (" + driver_.Name() + "): " + script.fileName);
  for (const ScriptLine& line : script.lines) {
    currentLine_ = line.number;
    currentSource_ = line.source;
    transcript_.Line("[" + std::to_string(line.number) + "] " + line.source);
    try {
      Execute(line.tokens, line);
    } catch (const ScriptError& e) {
      transcript_.Line("ERROR [line " + std::to_string(line.number) + "] " + e.what());
      result_.aborted = true;
    } catch (const HostError& e) {
      transcript_.Line("ERROR [line " + std::to_string(line.number) + "] host: " + e.what());
      result_.aborted = true;
    }
    if (result_.skipped) return result_;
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
  DrainEvents();
  if (!ignoreBoxes_) {
    for (const ShownBox& box : uncheckedBoxes_) {
      Check(false, "every message box is checked with 'expect box'",
            "unchecked box \"" + EscapeForTranscript(box.caption) + "\": \"" + EscapeForTranscript(box.text) + "\"");
    }
  }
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
