#pragma once
// Scenario files: UTF-8 text, one command per line. A line is split into
// tokens: bare words (anything up to the next space) and quoted texts
// ("..." with "" for a quotation mark inside and the pair \r\n standing
// for a carriage return and a line feed; every other backslash is itself,
// so Windows paths need no escaping). A line whose first token starts
// with # is a comment, and so is the rest of a line from a bare token that
// starts with #.
#include <string>
#include <vector>

namespace v7host {

struct Token {
  std::string text;
  bool quoted = false;
};

struct ScriptLine {
  int number = 0;        // 1-based line number in the file
  std::string source;    // the line as written, for the transcript
  std::vector<Token> tokens;
};

struct Script {
  std::string fileName;
  std::vector<ScriptLine> lines;  // comment and blank lines left out
};

// Throws std::runtime_error("file:line: ...") on an unterminated quote.
Script ParseScript(const std::string& text, const std::string& fileName);
std::vector<Token> TokenizeLine(const std::string& line, int number, const std::string& fileName);

}  // namespace v7host
