/*
 * Turns the text of a fault script into a list of steps, plays them against incoming opcodes and
 * writes what remains back as text. Parse splits the text at the commas and has ParseStep decode
 * each piece; steps_ is replaced only when every piece is good. Next uses up the skip and count
 * fields in place, so Text gives the script's present position, and parsing that text resumes from
 * there.
 */
#include "tools/vrec/sense_script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace vrec {
namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The digit check comes first because strtol alone would take leading spaces, a sign or a 0x
// prefix. A value too big for long comes back as LONG_MAX, which is above the limits used here, so
// it is refused too.
bool ParseNumber(const std::string& s, int base, long max, long* out) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
      return false;
  char* end = nullptr;
  long n = std::strtol(s.c_str(), &end, base);
  if (*end != '\0' || n < 0 || n > max) return false;
  *out = n;
  return true;
}

bool ParseStep(const std::string& text, ScriptStep* step) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string head = text.substr(0, colon), answer = text.substr(colon + 1);
  long n = 0;
  const size_t at = head.find('@');
  if (at != std::string::npos) {
    if (!ParseNumber(head.substr(at + 1), 10, 1000000000, &n)) return false;
    step->skip = int(n);
    head = head.substr(0, at);
  }
  if (head.size() != 2 || !ParseNumber(head, 16, 0xFF, &n)) return false;
  step->opcode = uint8_t(n);

  // Neither hex digits nor "busy" contain an x, so the first one found must start the count.
  const size_t x = answer.find_first_of("xX");
  if (x != std::string::npos) {
    const std::string count = answer.substr(x + 1);
    if (count == "*") {
      step->count = -1;
    } else {
      // Zero is refused because a count of 0 marks a spent step, which Next erases.
      if (!ParseNumber(count, 10, 1000000000, &n) || n == 0) return false;
      step->count = int(n);
    }
    answer = answer.substr(0, x);
  }
  if (answer == "busy" || answer == "BUSY") {
    step->busy = true;
    return true;
  }
  long k = 0, asc = 0, ascq = 0;
  if (answer.size() != 8 || answer[2] != '/' || answer[5] != '/') return false;
  if (!ParseNumber(answer.substr(0, 2), 16, 0x0F, &k) || !ParseNumber(answer.substr(3, 2), 16, 0xFF, &asc) ||
      !ParseNumber(answer.substr(6, 2), 16, 0xFF, &ascq))
    return false;
  step->sense = Sense{uint8_t(k), uint8_t(asc), uint8_t(ascq)};
  return true;
}

}  // namespace

bool SenseScript::Parse(const std::string& text) {
  std::vector<ScriptStep> steps;
  const std::string all = Trim(text);
  if (!all.empty() && all != "none") {
    size_t start = 0;
    for (;;) {
      const size_t comma = all.find(',', start);
      ScriptStep step;
      if (!ParseStep(Trim(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start)), &step))
        return false;
      steps.push_back(step);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  steps_ = steps;
  return true;
}

std::string SenseScript::Text() const {
  std::string text;
  for (const ScriptStep& s : steps_) {
    char b[48];
    std::snprintf(b, sizeof b, "%02X", s.opcode);
    if (!text.empty()) text += ",";
    text += b;
    if (s.skip > 0) text += "@" + std::to_string(s.skip);
    if (s.busy) {
      text += ":busy";
    } else {
      std::snprintf(b, sizeof b, ":%02X/%02X/%02X", s.sense.key, s.sense.asc, s.sense.ascq);
      text += b;
    }
    if (s.count < 0) text += "x*";
    else if (s.count != 1) text += "x" + std::to_string(s.count);
  }
  return text;
}

std::optional<ScriptAnswer> SenseScript::Next(uint8_t opcode) {
  std::optional<ScriptAnswer> answer;
  for (ScriptStep& s : steps_) {
    if (s.opcode != opcode) continue;
    // Skips are counted before the check for an earlier answer, so a waiting step advances even on
    // a command another step answers. With "2A@1:busy,2A:03/0C/00" the first 2A lowers the busy
    // step's skip to 0 and gets the write error; the second gets BUSY.
    if (s.skip > 0) {
      --s.skip;  // this command is one of those let through
      continue;
    }
    if (answer) continue;  // an earlier step answers this one
    answer = ScriptAnswer{s.busy, s.sense};
    if (s.count > 0) --s.count;
  }
  // Going from the back keeps the indexes still to be visited valid after an erase. A count of -1
  // is never lowered, so an endless step stays.
  for (size_t i = steps_.size(); i-- > 0;)
    if (steps_[i].count == 0) steps_.erase(steps_.begin() + long(i));
  return answer;
}

}  // namespace vrec
