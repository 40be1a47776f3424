/*
 * Turns the already split arguments of a scenario line into typed values, matchers and clauses.
 * The parsers share an argument list and a position that moves forward as arguments are taken, and
 * ParseClauses drives them to the end of the line. ValueOf decides the type of a single argument
 * and serves the matchers and IntOf. The number and result-code parsers return nothing on bad text
 * so that the caller can try another reading, while the functions above them throw ScriptError
 * with a message for the scenario's writer.
 */
#include "tools/v7host/core/args.h"

#include <cstdlib>
#include <regex>

namespace v7host {

namespace {

// The point is required, so "1e5", "inf" and "nan", which strtod would accept, are no numbers
// here. The whole text must be used up: "1.5x" is refused.
std::optional<double> ParseDouble(const std::string& s) {
  if (s.find('.') == std::string::npos) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') return std::nullopt;
  return d;
}

}  // namespace

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 letters stay as they are.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The word has to be given in lower case, as only the argument is lowered. A quoted argument is
// never a keyword, which lets a scenario use "any" or "save" as plain text.
bool IsWord(const Arg& a, const char* word) { return !a.quoted && !a.hasValue && Lower(a.text) == word; }

// Accepts an optional sign and then decimal or 0x digits up to the end of the text. "-0x10" sets
// negative, skips three characters, reaches 16 and returns -16.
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
    // A bare "0x" has no digits and must not pass as 0.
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
    // Tested after each digit, so v is at most 2^40 before the next multiplication; times 16 that
    // stays far below the int64_t limit and cannot overflow.
    if (v > (int64_t(1) << 40)) return std::nullopt;
  }
  return negative ? -v : v;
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
  // Names and codes are matched by index, so an entry has to be added to both arrays at the same
  // place. Names are compared with their case.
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
  // Going through uint32_t lets both spellings of a failure code work: 0x80004005 and -2147467259
  // give the same HResult.
  if (auto v = ParseInteger(word)) return static_cast<HResult>(static_cast<uint32_t>(*v));
  return std::nullopt;
}

// The order matters: a ready value and quoted text come first, so "12" in quotes stays text. A
// bare 12 becomes an integer and 12.0 a double, while 1e3 matches nothing and is an error.
Value ValueOf(const Arg& a) {
  if (a.hasValue) return a.value;
  if (a.quoted) return Value::Str(a.text);
  std::string w = Lower(a.text);
  if (w == "empty") return Value::Empty();
  if (w == "null") return Value::Null();
  if (w == "true") return Value::Bool(true);
  if (w == "false") return Value::Bool(false);
  // date:45000.5 (an OLE date), array:3 and array:2x3 (a SAFEARRAY of integers).
  if (w.compare(0, 5, "date:") == 0) {
    std::string n = a.text.substr(5);
    char* end = nullptr;
    double d = std::strtod(n.c_str(), &end);
    // For an empty text strtod stops at the terminator and *end looks fine, so emptiness needs its
    // own test. The fraction is the time of day: .5 is noon.
    if (n.empty() || *end != '\0') throw ScriptError("a date is written date:DAYS (days since 30.12.1899)");
    return Value::DateOf(d);
  }
  if (w.compare(0, 6, "array:") == 0) {
    std::string dims = w.substr(6);
    // Without an x, substr takes the whole text and the columns become 0, which marks a
    // one-dimensional array: array:3 gives (3, 0) and array:2x3 gives (2, 3). The first x always
    // splits, so the sizes cannot be written in hex.
    size_t x = dims.find('x');
    auto rows = ParseInteger(dims.substr(0, x));
    auto cols = x == std::string::npos ? std::optional<int64_t>(0) : ParseInteger(dims.substr(x + 1));
    // The last condition refuses array:2x0, whose written 0 would otherwise pass for the
    // one-dimensional mark.
    if (!rows || !cols || *rows < 1 || *rows > 1000 || *cols < 0 || *cols > 1000 || (x != std::string::npos && *cols < 1))
      throw ScriptError("an array is written array:N or array:ROWSxCOLUMNS (1 to 1000 each)");
    return Value::ArrayOf(static_cast<int32_t>(*rows), static_cast<int32_t>(*cols));
  }
  if (auto i = ParseInteger(a.text)) return Value::Int(*i);
  if (auto d = ParseDouble(a.text)) return Value::Dbl(*d);
  throw ScriptError("not a value: " + a.text + " (texts are written in double quotes)");
}

int32_t IntOf(const Arg& a) {
  Value v = ValueOf(a);
  // Neither 3.0 nor a quoted "3" is accepted, since ValueOf gives them another kind.
  if (v.kind != Value::Kind::Integer) throw ScriptError("not a whole number: " + a.text);
  return static_cast<int32_t>(v.integer);
}

// Pops the next argument; a missing one is a scenario error.
Arg Take(std::vector<Arg>& args, size_t& pos, const char* what) {
  if (pos >= args.size()) throw ScriptError(std::string("missing ") + what);
  // Hands out a copy and moves the position only on success; the list itself stays whole.
  return args[pos++];
}

void ExpectWord(std::vector<Arg>& args, size_t& pos, const char* word) {
  if (pos >= args.size() || !IsWord(args[pos], word)) throw ScriptError(std::string("expected '") + word + "'");
  ++pos;
}

void NoMoreArgs(const std::vector<Arg>& args, size_t pos) {
  if (pos < args.size()) throw ScriptError("unexpected '" + args[pos].text + "'");
}

std::string Join(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
  return s;
}

// Names that differ only in the case of Latin letters count as equal, so the order can serve a
// sort or a sorted container.
bool LessNoCase(const std::string& a, const std::string& b) { return Lower(a) < Lower(b); }


Matcher ParseMatcher(std::vector<Arg>& args, size_t& pos) {
  Matcher m;
  Arg a = Take(args, pos, "expected value");
  if (IsWord(a, "contains")) {
    m.kind = Matcher::Contains;
    // The argument may be a value of another kind too; a number is searched for by its literal
    // text.
    m.pattern = PlainText(ValueOf(Take(args, pos, "text after 'contains'")));
  } else if (IsWord(a, "like")) {
    m.kind = Matcher::Like;
    m.pattern = PlainText(ValueOf(Take(args, pos, "pattern after 'like'")));
    try {
      // Compiled only to find a bad pattern while the line is being parsed and to report it as a
      // scenario error; the object is then dropped.
      std::regex check(m.pattern);
    } catch (const std::regex_error&) {
      throw ScriptError("not a regular expression: " + m.pattern);
    }
  } else if (IsWord(a, "not")) {
    m.kind = Matcher::NotEqual;
    // Only a value may follow: "not contains" fails, because a bare contains is no value.
    m.value = ValueOf(Take(args, pos, "value after 'not'"));
  } else if (IsWord(a, "any")) {
    m.kind = Matcher::Any;
  } else if (IsWord(a, "missing")) {
    m.kind = Matcher::Missing;
  } else {
    // The kind keeps the default that Matcher gives it.
    m.value = ValueOf(a);
  }
  return m;
}

// The position is a copy, so the caller's does not move; everything from there to the end has to
// be clauses, in any order. A repeated expect, hr or save replaces the earlier one, while param
// clauses add up.
Clauses ParseClauses(std::vector<Arg>& args, size_t pos) {
  Clauses c;
  while (pos < args.size()) {
    Arg a = Take(args, pos, "clause");
    if (IsWord(a, "expect")) {
      c.expect = ParseMatcher(args, pos);
    } else if (IsWord(a, "hr")) {
      Arg code = Take(args, pos, "result code after 'hr'");
      auto hr = ParseHResult(code.text);
      if (!hr) throw ScriptError("unknown result code " + code.text);
      c.hr = *hr;
    } else if (IsWord(a, "save")) {
      c.save = Take(args, pos, "variable name after 'save'").text;
    } else if (IsWord(a, "param")) {
      // Each param takes exactly one expect or save. In "param 0 expect 5 save x" the save is
      // therefore a clause of its own and fills c.save, not paramSave; saving the parameter needs
      // a second "param 0 save x".
      int index = IntOf(Take(args, pos, "parameter index"));
      Arg what = Take(args, pos, "'expect' or 'save' after the parameter index");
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
    } else if (IsWord(a, "raised")) {
      c.raised = true;
    } else {
      throw ScriptError("unknown clause '" + a.text + "' (expect, hr, save, param, refused, print, raised)");
    }
  }
  return c;
}

}  // namespace v7host
