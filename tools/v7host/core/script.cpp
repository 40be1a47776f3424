/*
 * Turns the text of a scenario into numbered lines of tokens. ParseScript cuts the text at line
 * feeds and hands each line to TokenizeLine, which walks it once and throws on a badly formed
 * quoted text. The file name and line number travel along only to build those messages, and the
 * first bad line ends the whole parse.
 */
#include "tools/v7host/core/script.h"

#include <stdexcept>

namespace v7host {

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::vector<Token> TokenizeLine(const std::string& line, int number, const std::string& fileName) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    if (IsSpace(line[i])) {
      ++i;
      continue;
    }
    Token t;
    if (line[i] == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i];
        if (c == '"') {
          // Doubled quotes are tested before the closing quote, so "a""b" gives a"b; a quote at
          // the very end of the line can only close.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            t.text += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        if (c == '\\' && line.compare(i, 4, "\\r\\n") == 0) {
          t.text += "\r\n";
          i += 4;
          continue;
        }
        t.text += c;
        ++i;
      }
      if (!closed) {
        throw std::runtime_error(fileName + ":" + std::to_string(number) + ": unterminated quoted text");
      }
      // Without this check "a"b would silently become two tokens.
      if (i < line.size() && !IsSpace(line[i])) {
        throw std::runtime_error(fileName + ":" + std::to_string(number) +
                                 ": a quoted text must be followed by a space");
      }
    } else {
      // Only a # at the start of a word gets here, so a#b stays one word.
      if (line[i] == '#') break;  // comment to the end of the line
      while (i < line.size() && !IsSpace(line[i])) t.text += line[i++];
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

Script ParseScript(const std::string& text, const std::string& fileName) {
  Script script;
  script.fileName = fileName;
  size_t pos = 0;
  // A byte order mark some editors put at the start.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  int number = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank and comment lines are counted too, which keeps messages in step with an editor.
    ++number;
    ScriptLine sl;
    sl.number = number;
    sl.tokens = TokenizeLine(line, number, fileName);
    if (!sl.tokens.empty()) {
      size_t first = line.find_first_not_of(" \t");
      sl.source = line.substr(first == std::string::npos ? 0 : first);
      script.lines.push_back(std::move(sl));
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  return script;
}

}  // namespace v7host
