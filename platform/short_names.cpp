#include "platform/short_names.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace platform {

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool IsShortNameChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// What a short name can hold of a part of a long name: spaces and dots
// dropped, letters upper-cased, every other character an underscore
// (one per character, whatever its UTF-8 length).
std::string ShortNamePart(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    if (c == ' ' || c == '.') continue;
    if ((c & 0xC0) == 0x80) continue;  // continuation byte of the character just replaced
    if (c >= 0x80) {
      r += '_';
      continue;
    }
    r += IsShortNameChar(c) ? UpperAscii(char(c)) : '_';
  }
  return r;
}

}  // namespace

bool FitsShortName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  size_t dot = name.find('.');
  if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return false;
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (unsigned char c : base + ext)
    if (!IsShortNameChar(c)) return false;
  return true;
}

void AlternateNames::Take(const std::string& upper) { taken_.insert(upper); }

std::string AlternateNames::Make(const std::string& longName) {
  if (FitsShortName(longName)) return std::string();
  size_t start = longName.find_first_not_of('.');
  std::string rest = start == std::string::npos ? std::string() : longName.substr(start);
  size_t dot = rest.rfind('.');
  std::string base = ShortNamePart(dot == std::string::npos ? rest : rest.substr(0, dot));
  std::string ext = dot == std::string::npos ? std::string() : ShortNamePart(rest.substr(dot + 1));
  if (ext.size() > 3) ext.resize(3);
  if (base.empty()) base = "_";
  // Counters per base and extension keep a folder of thousands of similar
  // names linear.
  unsigned& next = next_[base.substr(0, 6) + "." + ext];
  for (unsigned n = next + 1;; ++n) {
    std::string suffix = "~" + std::to_string(n);
    size_t keep = std::min<size_t>(6, 8 - std::min<size_t>(suffix.size(), 7));
    std::string candidate = base.substr(0, keep) + suffix;
    if (!ext.empty()) candidate += "." + ext;
    if (taken_.insert(candidate).second) {
      next = n;
      return candidate;
    }
  }
}

}  // namespace platform
