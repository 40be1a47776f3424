/*
 * Writes and parses the lines of a digest list, works out where a compilation's files lie, and
 * digests files while their bytes stream past. ChecksumPlanOf walks the global folder table and
 * turns block locations into byte offsets in ascending order, the order StreamDigester needs its
 * bytes in. The digester keeps a queue of the offsets its unfinished files wait for: Add fills it,
 * and Feed takes from it and refills it through Advance. A file with data has to be added before
 * the stream passes its first byte.
 */
#include "image/checksum_list.h"

#include <algorithm>
#include <functional>

#include "image/burner.h"

namespace image {

const char* const kChecksumListName = "SHA256SUMS";

namespace {

bool NeedsEscape(const std::string& path) { return path.find_first_of("\\\n") != std::string::npos; }

std::string Escaped(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

bool Unescape(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      *out += in[i];
      continue;
    }
    // Steps onto the character after the backslash; a backslash that ends the text has none, so
    // the path is rejected.
    if (++i == in.size()) return false;
    if (in[i] == '\\')
      *out += '\\';
    else if (in[i] == 'n')
      *out += '\n';
    else
      return false;
  }
  return true;
}

bool IsHexDigest(const std::string& s) {
  if (s.size() != 2 * Sha256::kDigestSize) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A file's name as readers show it: without the final dot the tree gives
// a name without extension.
std::string ShownName(const TFileEntry* e, bool joliet) {
  std::string name = joliet ? e->LongName : e->IsoName;
  // The size check keeps a name that is just "." from becoming empty.
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

std::string ShownPath(const TFolderEntry* dir, bool joliet) {
  // The root is its own parent, which ends the recursion; its empty result keeps paths free of a
  // leading "/".
  if (!dir || dir->Parent == dir || dir->Parent == nullptr) return "";
  const std::string parent = ShownPath(dir->Parent, joliet);
  return (parent.empty() ? "" : parent + "/") + (joliet ? dir->LongName : dir->IsoName);
}

}  // namespace

std::string ListPath(const std::string& sessionName) {
  std::string path = sessionName;
  while (!path.empty() && path[0] == '\\') path.erase(0, 1);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string ChecksumLine(const std::string& hexDigest, const std::string& listPath) {
  if (NeedsEscape(listPath)) return "\\" + hexDigest + "  " + Escaped(listPath) + "\n";
  return hexDigest + "  " + listPath + "\n";
}

size_t ChecksumLineLength(const std::string& listPath) {
  // 64 digits, two spaces and the line break make 67.
  const size_t fixed = 2 * Sha256::kDigestSize + 3;
  if (!NeedsEscape(listPath)) return fixed + listPath.size();
  // One more for the opening backslash, and one for each character written as two: a\b gives 67 +
  // 1 + 3 + 1 = 72.
  size_t n = fixed + 1 + listPath.size();
  for (char c : listPath)
    if (c == '\\' || c == '\n') ++n;
  return n;
}

std::vector<ListedDigest> ParseChecksumList(const std::string& text, size_t* unparsed) {
  std::vector<ListedDigest> out;
  size_t bad = 0;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    std::string line = text.substr(from, to - from);
    from = to + 1;
    // Done before the empty check, so a blank line ending in CR LF isn't counted as unparsed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const bool escaped = line[0] == '\\';
    if (escaped) line.erase(0, 1);
    ListedDigest d;
    const size_t digits = 2 * Sha256::kDigestSize;
    // The length test comes first because it guards the indexing after it; its 67 leaves at least
    // one byte of path.
    if (line.size() < digits + 3 || !IsHexDigest(line.substr(0, digits)) || line[digits] != ' ' ||
        (line[digits + 1] != ' ' && line[digits + 1] != '*')) {
      ++bad;
      continue;
    }
    d.hex = line.substr(0, digits);
    std::transform(d.hex.begin(), d.hex.end(), d.hex.begin(), [](char c) { return char(c >= 'A' && c <= 'F' ? c + 32 : c); });
    const std::string path = line.substr(digits + 2);
    if (escaped) {
      if (!Unescape(path, &d.path)) {
        ++bad;
        continue;
      }
    } else {
      d.path = path;
    }
    out.push_back(std::move(d));
  }
  if (unparsed) *unparsed = bad;
  return out;
}

ChecksumPlan ChecksumPlanOf(const TBurner& burner) {
  ChecksumPlan plan;
  const TFileEntry* list = burner.ChecksumListEntry();
  if (!list) return plan;
  const bool joliet = burner.JolietFileSystem;
  for (int32_t i = 0; i < DirCount; ++i) {
    const TFolderEntry* dir = DirTable[size_t(i)];
    const std::string folder = ShownPath(dir, joliet);
    for (const TFileEntry* e = dir->FirstEntry; e; e = e->Next) {
      // An earlier session's file listed again is not written here: the
      // list holds what this session writes.
      if (e->IsFolder() || e == list || e->Carried) continue;
      ListedFile f;
      f.path = (folder.empty() ? "" : folder + "/") + ShownName(e, joliet);
      f.bytes = e->IsoSize;
      // Block 300 gives byte 614400. An empty file has no bytes to locate, so it gets 0 and sorts
      // to the front.
      f.at = e->IsoSize > 0 ? (burner.FirstFileLocation + int64_t(e->IsoLocation)) * kBlockSize : 0;
      plan.files.push_back(std::move(f));
    }
  }
  std::stable_sort(plan.files.begin(), plan.files.end(),
                   [](const ListedFile& a, const ListedFile& b) { return a.at < b.at; });
  plan.listAt = (burner.FirstFileLocation + int64_t(list->IsoLocation)) * kBlockSize;
  plan.listBytes = list->IsoSize;
  return plan;
}


size_t StreamDigester::Add(std::vector<Piece> pieces) {
  const size_t index = files_.size();
  files_.emplace_back();
  files_.back().pieces = std::move(pieces);
  Advance(index);
  return index;
}

// Leaves the file either complete or with exactly one queue entry. A file with no bytes at all
// completes here straight from Add, without any Feed.
void StreamDigester::Advance(size_t index) {
  File& f = files_[index];
  while (f.piece < f.pieces.size() && f.done == f.pieces[f.piece].bytes) {
    ++f.piece;
    f.done = 0;
  }
  if (f.piece == f.pieces.size()) {
    uint8_t digest[Sha256::kDigestSize];
    f.sha.Final(digest);
    f.hex = HexDigest(digest);
    f.complete = true;
    ++completed_;
    return;
  }
  pending_.push({f.pieces[f.piece].at + int64_t(f.done), index});
}

void StreamDigester::Feed(int64_t at, const uint8_t* data, size_t n) {
  const int64_t end = at + int64_t(n);
  while (!pending_.empty() && pending_.top().first < end) {
    const Next next = pending_.top();
    // Removed first, since Advance may queue the same file again at its new offset.
    pending_.pop();
    // Bytes of the file that went by unseen: it gets no digest.
    if (next.first < at) continue;
    File& f = files_[next.second];
    const Piece& p = f.pieces[f.piece];
    // A piece of 3000 bytes at 4096, fed 2048 bytes from 4096, gives 2048 and waits at 6144; the
    // next block gives the last 952.
    const uint64_t take = std::min<uint64_t>(p.bytes - f.done, uint64_t(end - next.first));
    f.sha.Update(data + (next.first - at), size_t(take));
    f.done += take;
    Advance(next.second);
  }
}

bool StreamDigester::Digest(size_t index, std::string* hex) const {
  if (index >= files_.size() || !files_[index].complete) return false;
  if (hex) *hex = files_[index].hex;
  return true;
}

}  // namespace image
