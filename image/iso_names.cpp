// ISO 9660 names unique in each folder of the compilation.
//
// The names come from the system's 8.3 names, which are unique only within
// one source folder: folders merged on the disc (the same name listed from
// two places), files listed from different folders and folders created by
// name can give two entries of one disc folder the same ISO 9660 name, and
// a reader of that tree then finds only one of them. The first entry of
// the chain keeps its name; every later one gets NAME~n.EXT with the
// smallest n that no entry of the folder has. Names that are already
// unique stay exactly as they are.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "image/compilation_tree.h"

namespace {

// What readers compare: a file's identifier without ";1" and without the
// final dot of a name that has no extension.
std::string Spelling(const TFileEntry* e, const std::string& isoName) {
  if (!e->IsFolder() && !isoName.empty() && isoName.back() == '.') return isoName.substr(0, isoName.size() - 1);
  return isoName;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t Characters(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += !IsContinuation(c);
  return n;
}

std::string FirstCharacters(const std::string& s, size_t n) {
  size_t i = 0;
  for (size_t seen = 0; i < s.size(); ++i) {
    if (!IsContinuation(s[i]) && seen++ == n) break;
  }
  return s.substr(0, i);
}

// NAME~n.EXT for an entry: a file keeps its extension; a ~digits tail the
// system gave the name makes room for the new number; the name part stays
// within 8 characters, or within its own length when it is longer.
struct NameParts {
  std::string stem, extension;
  size_t limit;
};

NameParts PartsOf(const TFileEntry* e) {
  NameParts p;
  p.stem = e->IsoName;
  if (!e->IsFolder()) {
    const size_t dot = p.stem.rfind('.');
    if (dot != std::string::npos) {
      p.extension = p.stem.substr(dot);
      p.stem.erase(dot);
    }
  }
  p.limit = std::max<size_t>(8, Characters(p.stem));
  const size_t tilde = p.stem.rfind('~');
  if (tilde != std::string::npos && tilde + 1 < p.stem.size() &&
      p.stem.find_first_not_of("0123456789", tilde + 1) == std::string::npos)
    p.stem.erase(tilde);
  return p;
}

std::string Numbered(const NameParts& p, unsigned n) {
  const std::string suffix = "~" + std::to_string(n);
  const size_t keep = p.limit > suffix.size() ? p.limit - suffix.size() : 1;
  return FirstCharacters(p.stem, keep) + suffix + p.extension;
}

std::string_view SpellingView(const TFileEntry* e) {
  std::string_view n = e->IsoName;
  if (!e->IsFolder() && !n.empty() && n.back() == '.') n.remove_suffix(1);
  return n;
}

// Most folders have no equal names: found without copying a name, in a
// list the caller keeps from one folder to the next.
bool HasEqualNames(const TFolderEntry* dir, std::vector<std::string_view>& spellings) {
  spellings.clear();
  for (const TFileEntry* e = dir->FirstEntry; e; e = e->Next) spellings.push_back(SpellingView(e));
  std::sort(spellings.begin(), spellings.end());
  return std::adjacent_find(spellings.begin(), spellings.end()) != spellings.end();
}

void MakeFolderNamesUnique(TFolderEntry* dir) {
  std::unordered_set<std::string> taken;
  for (const TFileEntry* e = dir->FirstEntry; e; e = e->Next) taken.insert(Spelling(e, e->IsoName));

  std::unordered_set<std::string> kept;
  // Where the search for a free number goes on, per name and extension, so
  // that a folder of thousands of equal names stays linear.
  std::unordered_map<std::string, unsigned> next;
  for (TFileEntry* e = dir->FirstEntry; e; e = e->Next) {
    if (kept.insert(Spelling(e, e->IsoName)).second) continue;
    const NameParts parts = PartsOf(e);
    unsigned& n = next[parts.stem + '\0' + parts.extension];
    for (;;) {
      const std::string name = Numbered(parts, ++n);
      const std::string spelling = Spelling(e, name);
      if (!taken.insert(spelling).second) continue;
      kept.insert(spelling);
      e->IsoName = name;
      if (e->Dir) e->Dir->IsoName = name;  // the folder's path-table name is the same
      break;
    }
  }
}

}  // namespace

void MakeFolderIsoNamesUnique(TFolderEntry* dir, std::vector<std::string_view>& spellings) {
  if (dir && dir->FirstEntry && dir->FirstEntry->Next && HasEqualNames(dir, spellings)) MakeFolderNamesUnique(dir);
}
