#pragma once
// The words of a scenario line after variable substitution, and the small
// parsers the commands share: values, whole numbers, result codes, the
// clauses after "->". Internal to the scenario core.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/v7host/core/driver.h"
#include "tools/v7host/core/value.h"

namespace v7host {

// A mistake in the scenario itself: the run stops.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Arg {
  std::string text;
  bool quoted = false;
  bool hasValue = false;  // a whole-token variable: its value as it was saved
  Value value;
};

struct Matcher {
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

struct Clauses {
  std::optional<Matcher> expect;
  std::optional<HResult> hr;
  std::optional<std::string> save;
  std::vector<std::pair<int, Matcher>> paramExpect;
  std::vector<std::pair<int, std::string>> paramSave;
  bool refused = false;
  bool print = false;
  bool raised = false;  // (call, raw CallAs*) the frame's error box of that method was shown
};

std::string Lower(std::string s);
bool IsWord(const Arg& a, const char* word);  // a bare word, case ignored
std::optional<int64_t> ParseInteger(const std::string& s);
std::string PlainText(const Value& v);  // the text ${...} puts in
std::string DescribeParams(const std::vector<Value>& params);
std::optional<HResult> ParseHResult(const std::string& word);
Value ValueOf(const Arg& a);  // ScriptError when the word is no value
int32_t IntOf(const Arg& a);
// Pops the next argument; a missing one is a scenario error.
Arg Take(std::vector<Arg>& args, size_t& pos, const char* what);
void ExpectWord(std::vector<Arg>& args, size_t& pos, const char* word);
void NoMoreArgs(const std::vector<Arg>& args, size_t pos);
std::string Join(const std::vector<std::string>& items);
bool LessNoCase(const std::string& a, const std::string& b);
Matcher ParseMatcher(std::vector<Arg>& args, size_t& pos);
Clauses ParseClauses(std::vector<Arg>& args, size_t pos);

}  // namespace v7host
