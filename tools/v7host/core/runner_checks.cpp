// The commands that check and prepare: expect, reg, regkeys, regvalues, let.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "tools/v7host/core/args.h"
#include "tools/v7host/core/runner.h"

namespace v7host {

// expect box ... | expect no box | expect [no] service TEXT |
// expect transcript TEXT | expect $var == VALUE (and the other matches)
void Runner::CmdExpect(const Command& c) {
  // Argument 0 is the command's own name, so the parameters start at 1.
  size_t pos = 1;
  const Arg what = Take(c.args, pos, "what to expect");
  if (IsWord(what, "box")) {
    ExpectBox(c.args, pos);
  } else if (IsWord(what, "no")) {
    const Arg sub = Take(c.args, pos, "'box' or 'service'");
    if (IsWord(sub, "box")) {
      // Fields cannot follow "no box": the check is about any box, not one with a certain text.
      NoMoreArgs(c.args, pos);
      ExpectNoBox();
    } else if (IsWord(sub, "service")) {
      ExpectServiceCall(c.args, pos, false);
    } else {
      throw ScriptError("expect no needs 'box' or 'service'");
    }
  } else if (IsWord(what, "service")) {
    ExpectServiceCall(c.args, pos, true);
  } else if (IsWord(what, "transcript")) {
    const std::string text = PlainText(ValueOf(Take(c.args, pos, "text")));
    NoMoreArgs(c.args, pos);
    Check(transcript_.Contains(text), "the transcript contains \"" + EscapeForTranscript(text) + "\"");
  } else {
    // The first word is none of the keywords, so it is itself the value to test and is passed on
    // along with the rest.
    ExpectValue(what, c.args, pos);
  }
}

// The next box shown and not yet checked, field by field; a box raised from
// a timer may still be on its way.
void Runner::ExpectBox(std::vector<Arg>& args, size_t pos) {
  // Boxes that have already arrived are collected first, so the loop waits only when there are
  // none. It gives up after 100 rounds of 50 ms, the 5000 ms named in the check.
  DrainEvents();
  for (int i = 0; i < 100 && uncheckedBoxes_.empty(); ++i) {
    PumpFor(50);
    DrainEvents();
  }
  std::optional<ShownBox> box;
  if (!uncheckedBoxes_.empty()) {
    // Copied out before the pop, which destroys the element in the queue.
    box = uncheckedBoxes_.front();
    uncheckedBoxes_.pop_front();
  }
  Check(box.has_value(), "a message box was shown", box ? "" : "none within 5000 ms");
  while (pos < args.size()) {
    Arg field = Take(args, pos, "box field");
    // Texts in quotes; the fixed words (icon warning, buttons yesno) may be bare.
    Arg e = Take(args, pos, "expected text");
    // A quoted text or a variable carries a value; a bare word has only its text.
    std::string expected = e.hasValue ? PlainText(e.value) : e.text;
    // The missing box has already been recorded as one failed check. The remaining pairs are still
    // taken from the line, but they are not compared.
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
    // Only "contains" accepts a part of the text; the other fields must match in full, including
    // upper and lower case.
    bool ok = contains ? actual.find(expected) != std::string::npos : actual == expected;
    Check(ok, "box " + f + (contains ? " contains \"" : " \"") + EscapeForTranscript(expected) + "\"",
          ok ? "" : "got \"" + EscapeForTranscript(actual) + "\"");
  }
}

// Does not wait: it judges only the boxes that have arrived by now, so a scenario that fears a
// late one has to sleep or pump first.
void Runner::ExpectNoBox() {
  DrainEvents();
  std::string detail;
  if (!uncheckedBoxes_.empty()) detail = "\"" + EscapeForTranscript(uncheckedBoxes_.front().text) + "\"";
  Check(uncheckedBoxes_.empty(), "no unchecked message box", detail);
  // Emptied after a failure too, so the same boxes are not reported again by the next check.
  uncheckedBoxes_.clear();
}

// A host-service call so far contains the text (or, when not wanted, none does).
void Runner::ExpectServiceCall(std::vector<Arg>& args, size_t pos, bool wanted) {
  const std::string text = PlainText(ValueOf(Take(args, pos, "text")));
  NoMoreArgs(args, pos);
  DrainEvents();
  // Searches all recorded calls and removes none, so one call can satisfy several expect lines,
  // and a "no service" line also looks at the earlier ones.
  const bool found = std::any_of(serviceCalls_.begin(), serviceCalls_.end(),
                                 [&](const std::string& call) { return call.find(text) != std::string::npos; });
  if (wanted) {
    Check(found, "a host-service call contains \"" + text + "\"");
  } else {
    Check(!found, "no host-service call contains \"" + text + "\"");
  }
}

// expect $var == VALUE, expect $var contains "..."
void Runner::ExpectValue(const Arg& what, std::vector<Arg>& args, size_t pos) {
  const Value actual = ValueOf(what);
  const Arg op = Take(args, pos, "== or !=");
  Matcher m;
  if (IsWord(op, "==") || IsWord(op, "!=")) {
    m.kind = IsWord(op, "==") ? Matcher::Equal : Matcher::NotEqual;
    m.value = ValueOf(Take(args, pos, "value"));
  } else {
    // Gives the operator back so that ParseMatcher can read it itself. In expect $x contains "a"
    // the Take left pos at 3, and this returns it to 2, where "contains" stands.
    --pos;
    m = ParseMatcher(args, pos);
  }
  NoMoreArgs(args, pos);
  Check(Matches(m, actual), what.text + " is " + m.Describe(), Matches(m, actual) ? "" : "got " + actual.Describe());
}

// Serves reg, regkeys and regvalues, told apart by the command's name. Each is reduced to one text
// value and a flag that says whether it exists; the clauses are then checked against these two.
void Runner::CmdRegistry(const Command& c) {
  const std::string& what = c.name;
  std::vector<Arg>& args = c.args;
  const Clauses& clauses = c.clauses;
  size_t pos = 1;
  std::string root = Take(args, pos, "root (HKCR, HKCU, HKLM)").text;
  std::string key = Take(args, pos, "key").text;
  std::string valueName;
  // Only reg takes a value name. Left out, it stays empty, which in the registry means the key's
  // default value.
  if (what == "reg" && pos < args.size()) valueName = Take(args, pos, "value name").text;
  NoMoreArgs(args, pos);
  Value v;
  bool present = driver_.RegistryKeyExists(root, key);
  if (what == "reg") {
    if (present) {
      auto data = driver_.RegistryValue(root, key, valueName);
      // The key can exist without this value, which counts as missing just like an absent key.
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
        // The default value has an empty name, which would be invisible in the joined list. It is
        // renamed before the sort, so it is sorted under "(default)".
        if (n.empty()) n = "(default)";
      }
      // The registry promises no order, so the names are sorted to give the scenario a stable text
      // to compare.
      std::sort(names.begin(), names.end(), LessNoCase);
      v = Value::Str(Join(names));
    }
    Note("registry " + root + "\\" + key + (what == "regkeys" ? " sub-keys " : " values ") +
         (present ? v.Describe() : "missing (no such key)"));
  }
  // "missing" is a question about existence, so it is answered from the flag. For regkeys and
  // regvalues it means the key itself: a key with no entries is present and gives an empty list.
  if (clauses.expect && clauses.expect->kind == Matcher::Missing) {
    Check(!present, what + " " + key + " is missing", present ? "it exists" : "");
  } else if (clauses.expect && !present) {
    // A value was expected but there is nothing to compare, so the check fails here and v is not
    // handed to the clauses.
    Check(false, what + " " + key + " is " + clauses.expect->Describe(), "it does not exist");
  } else {
    ApplyClauses(clauses, what, &v, kS_OK, -1, nullptr);
  }
}

// let NAME = VALUE | let NAME = shortpath PATH | let NAME = env VAR
void Runner::CmdLet(const Command& c) {
  std::vector<Arg>& args = c.args;
  size_t pos = 1;
  std::string name = Take(args, pos, "variable name").text;
  ExpectWord(args, pos, "=");
  Arg a = Take(args, pos, "value");
  Value v;
  // shortpath, repeat and env count as keywords only when they stand as bare words; otherwise the
  // argument is the value itself.
  if (IsWord(a, "shortpath")) {
    std::string path = PlainText(ValueOf(Take(args, pos, "path")));
    v = Value::Str(driver_.ShortPath(path));
  } else if (IsWord(a, "repeat")) {
    // let NAME = repeat TEXT COUNT: the text COUNT times over
    std::string piece = PlainText(ValueOf(Take(args, pos, "text to repeat")));
    int32_t count = IntOf(Take(args, pos, "count"));
    // A negative count is ruled out first, since the cast would make it huge. The product is taken
    // in 64 bits and the limit is 67108864 bytes: "ab" with count 3 needs 6 bytes and gives
    // "ababab".
    if (count < 0 || static_cast<uint64_t>(count) * piece.size() > (64u << 20))
      throw ScriptError("repeat gives at most 64 MiB");
    std::string text;
    text.reserve(piece.size() * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) text += piece;
    v = Value::Str(std::move(text));
  } else if (IsWord(a, "env")) {
    std::string var = Take(args, pos, "environment variable").text;
    const char* env = std::getenv(var.c_str());
    // An unset variable stops the scenario, while one that is set but empty is accepted.
    if (!env) throw ScriptError("environment variable " + var + " is not set");
    v = Value::Str(env);
  } else {
    v = ValueOf(a);
  }
  NoMoreArgs(args, pos);
  // An existing variable of the same name is replaced.
  vars_[name] = v;
  Note(name + " = " + v.Describe());
}


// mkdir PATH (with its parents) | mkfile PATH [SIZE] | filesize PATH -> expect N
// Paths in the host's own form; "/" separates folders in either host.
void Runner::CmdFiles(const Command& c) {
  const std::string& cmd = c.name;
  std::vector<Arg>& args = c.args;
  const Clauses& clauses = c.clauses;
  size_t pos = 1;
  std::string path = PlainText(ValueOf(Take(args, pos, "path")));
  if (cmd == "mkdir") {
    NoMoreArgs(args, pos);
    // A folder or file that cannot be made is a host error and not a failed check, because the
    // steps after it depend on it.
    if (!driver_.MakeFolder(path)) throw HostError("cannot create the folder " + path);
    Note("folder " + path + " created");
  } else if (cmd == "mkfile") {
    int64_t size = pos < args.size() ? IntOf(Take(args, pos, "size")) : 0;
    NoMoreArgs(args, pos);
    // The sign is tested before the cast: -1 would otherwise become the largest 64-bit size.
    if (size < 0 || !driver_.MakeFile(path, static_cast<uint64_t>(size)))
      throw HostError("cannot create the file " + path);
    Note("file " + path + " of " + std::to_string(size) + " bytes created");
  } else {
    NoMoreArgs(args, pos);
    Value v = Value::Int(driver_.FileSize(path));
    Note("size of " + path + " = " + v.Describe());
    // Only a size query has a value for the clauses to check.
    ApplyClauses(clauses, "file size", &v, kS_OK, -1, nullptr);
  }
}

}  // namespace v7host
