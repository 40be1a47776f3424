#include "image/session_records.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "image/iso9660_layout.h"
#include "image/burner.h"
#include "image/compilation_tree.h"
#include "platform/text.h"

namespace image {
namespace {

constexpr size_t kBlock = 2048;
constexpr int64_t kDescriptorArea = 16;
constexpr int kDescriptorLimit = 32;      // descriptors looked at before giving up on a terminator
constexpr int64_t kDirectoryBlockLimit = 65535;
constexpr size_t kFolderDepthLimit = 64;  // ECMA-119 allows 8; readers go deeper, loops do not end

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
// A both-byte-order field whose halves disagree was not written as one.
bool Both32(const uint8_t* p, uint32_t* v) {
  *v = Le32(p);
  // The little-endian half is stored even when the halves disagree, so a caller that only reports
  // the fault goes on with that value.
  return *v == Be32(p + 4);
}
// Rounds up: 0 bytes take 0 blocks, 2048 take 1 and 2049 take 2.
int64_t BlocksFor(uint64_t bytes) { return int64_t((bytes + kBlock - 1) / kBlock); }

// Most names are ASCII: their UTF-8 is their bytes, with no conversion.
void AppendJolietName(std::string& out, const uint8_t* p, size_t n) {
  const size_t from = out.size();
  size_t i = 0;
  for (; i + 1 < n && p[i] == 0 && p[i + 1] < 0x80; i += 2) out.push_back(char(p[i + 1]));
  if (i + 1 >= n) return;
  out.resize(from);
  std::u16string wide;
  for (i = 0; i + 1 < n; i += 2) wide.push_back(char16_t((p[i] << 8) | p[i + 1]));
  out += platform::Utf8FromWide(wide);
}

void AppendIsoName(std::string& out, const uint8_t* p, size_t n) {
  if (std::all_of(p, p + n, [](uint8_t c) { return c < 0x80; }))
    out.append(reinterpret_cast<const char*>(p), n);
  else
    out += platform::Utf8FromAnsi(std::string(reinterpret_cast<const char*>(p), n));
}

std::string JolietName(const uint8_t* p, size_t n) {
  std::string name;
  AppendJolietName(name, p, n);
  return name;
}

std::string IsoName(const uint8_t* p, size_t n) {
  std::string name;
  AppendIsoName(name, p, n);
  return name;
}

// A file's identifier without its version (";1") and, when it has no
// extension, without the separator dot the record needs.
std::string WithoutVersion(std::string name) {
  // The version goes first, because it hides the dot: "A.;1" becomes "A." and then "A".
  const size_t semi = name.rfind(';');
  if (semi != std::string::npos) name.erase(semi);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// A descriptor's text field without the spaces that pad it.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// One file record of a tree: a section of the entry it belongs to.
struct TreeFile {
  int64_t extent;
  uint32_t size;
  size_t entry;  // its index in the tree's entries
};

class RecordsReader {
 public:
  RecordsReader(const BlockSource& read, int64_t start) : read_(read) { r_.sessionStart = start; }

  SessionRecords Run() {
    const uint8_t* primary = nullptr;
    const uint8_t* joliet = nullptr;
    descriptors_.resize(kDescriptorLimit * kBlock);
    int64_t lba = r_.sessionStart + kDescriptorArea;
    int count = 0;
    for (; count < kDescriptorLimit; ++count, ++lba) {
      uint8_t* d = &descriptors_[size_t(count) * kBlock];
      if (!read_(lba, 1, d)) break;
      if (std::memcmp(d + 1, "CD001", 5) != 0) break;
      if (d[0] == iso::kTypeTerminator) {
        ++count;
        break;
      }
      if (d[0] == iso::kTypePrimary && !primary) primary = d;
      if (d[0] == iso::kTypeSupplementary && !joliet && d[88] == iso::kJolietEscape[0] &&
          d[89] == iso::kJolietEscape[1] &&
          (d[90] == iso::kJolietEscape[2] || d[90] == 0x43 || d[90] == 0x45))
        joliet = d;
    }
    if (!primary) {
      Problem(RecordsFault::NoVolumeDescriptor, r_.sessionStart + kDescriptorArea, "");
      return std::move(r_);
    }
    r_.metadata.push_back({r_.sessionStart + kDescriptorArea, count, ""});
    const int64_t primaryLba = r_.sessionStart + kDescriptorArea + (primary - descriptors_.data()) / int64_t(kBlock);
    uint32_t volumeBlocks = 0;
    if (!Both32(primary + 80, &volumeBlocks)) Problem(RecordsFault::RecordUnparsable, primaryLba, "");
    r_.volumeEnd = volumeBlocks;
    // The volume space of a later session counts from block 0 of the disc;
    // some writers count it from the session's start. A size that would
    // end the volume before its own descriptor is taken as theirs.
    if (r_.volumeEnd <= primaryLba && r_.sessionStart > 0 && r_.sessionStart + volumeBlocks > primaryLba)
      r_.volumeEnd = r_.sessionStart + volumeBlocks;
    if (r_.volumeEnd <= primaryLba) Problem(RecordsFault::ExtentOutsideSession, primaryLba, "");

    r_.created.assign(reinterpret_cast<const char*>(primary + 813), 16);
    r_.label = Trimmed(IsoName(primary + 40, 32));
    std::vector<TreeFile> isoFiles, jolietFiles;
    std::vector<SessionEntry> isoEntries;
    Tree(primary, primaryLba, false, isoFiles, isoEntries);
    if (joliet) {
      r_.joliet = true;
      const int64_t jolietLba = r_.sessionStart + kDescriptorArea + (joliet - descriptors_.data()) / int64_t(kBlock);
      // The Joliet tree names what the ISO 9660 one does.
      r_.entries.reserve(isoEntries.size());
      jolietFiles.reserve(isoFiles.size());
      Tree(joliet, jolietLba, true, jolietFiles, r_.entries);
      Compare(isoFiles, jolietFiles, isoEntries, r_.entries);
      r_.label = Trimmed(JolietName(joliet + 40, 32));
    } else {
      r_.entries = std::move(isoEntries);
    }
    // The entries of the tree the names come from (the ISO 9660 one moved
    // there when the session has no Joliet tree).
    for (const TreeFile& f : joliet ? jolietFiles : isoFiles)
      if (f.size > 0 && InVolume(f.extent, BlocksFor(f.size)))
        r_.files.push_back({f.extent, BlocksFor(f.size), r_.entries[f.entry].name});
    if (joliet) r_.isoEntries = std::move(isoEntries);
    return std::move(r_);
  }

 private:
  void Problem(RecordsFault fault, int64_t block, const std::string& name, bool joliet = false) {
    r_.problems.push_back({fault, block, name, joliet});
  }
  bool Inside(int64_t start, int64_t blocks) const {
    return start >= r_.sessionStart && blocks >= 0 && start + blocks <= r_.volumeEnd;
  }
  // A later session's tree also names the files of the earlier ones, where
  // they were written: a file's data may lie anywhere in the volume.
  bool InVolume(int64_t start, int64_t blocks) const { return start >= 0 && blocks >= 0 && start + blocks <= r_.volumeEnd; }
  // An extent of the image's structures: inside the session, or a problem.
  bool Structure(int64_t start, int64_t blocks, int64_t recordBlock, const std::string& name) {
    if (!Inside(start, blocks)) {
      Problem(RecordsFault::ExtentOutsideSession, recordBlock, name);
      return false;
    }
    r_.metadata.push_back({start, blocks, ""});
    return true;
  }

  void Tree(const uint8_t* descriptor, int64_t descriptorLba, bool joliet, std::vector<TreeFile>& files,
            std::vector<SessionEntry>& entries) {
    uint32_t pathTableSize = 0;
    if (!Both32(descriptor + 132, &pathTableSize)) Problem(RecordsFault::RecordUnparsable, descriptorLba, "");
    const int64_t pathBlocks = BlocksFor(pathTableSize);
    Structure(Le32(descriptor + 140), pathBlocks, descriptorLba, "");
    Structure(Be32(descriptor + 148), pathBlocks, descriptorLba, "");

    uint32_t rootExtent = 0, rootSize = 0;
    const uint8_t* root = descriptor + 156;
    if (root[0] < 34 || !Both32(root + 2, &rootExtent) || !Both32(root + 10, &rootSize)) {
      Problem(RecordsFault::RecordUnparsable, descriptorLba, "");
      return;
    }
    struct Folder {
      int64_t extent;
      uint32_t size;
      std::string path;
      size_t depth;
    };
    std::vector<Folder> pending{{rootExtent, rootSize, "", 0}};
    std::set<int64_t> seen;
    std::vector<uint8_t> data;
    while (!pending.empty()) {
      const Folder folder = pending.back();
      pending.pop_back();
      if (!seen.insert(folder.extent).second || folder.depth > kFolderDepthLimit) continue;
      const int64_t blocks = std::min<int64_t>(BlocksFor(folder.size), kDirectoryBlockLimit);
      const std::string folderName = folder.path.empty() ? "\\" : folder.path;
      if (!Structure(folder.extent, blocks, folder.extent, folderName)) continue;
      if (blocks == 0) {
        // Every folder holds at least its "." and ".." records.
        Problem(RecordsFault::FolderWithoutDots, folder.extent, folderName, joliet);
        continue;
      }
      data.assign(size_t(blocks) * kBlock, 0);
      // A folder that cannot be read is left out here; the read of every
      // block of the session names its blocks.
      if (!read_(folder.extent, uint32_t(blocks), data.data())) continue;
      if (!OpensWithDots(data.data())) Problem(RecordsFault::FolderWithoutDots, folder.extent, folderName, joliet);
      for (int64_t b = 0; b < blocks; ++b) {
        const uint8_t* block = &data[size_t(b) * kBlock];
        size_t at = 0;
        bool parsed = true;
        while (at < kBlock && block[at] != 0) {
          const uint8_t* rec = block + at;
          const size_t length = rec[0];
          const size_t idLength = length >= 33 ? rec[32] : 0;
          uint32_t extent = 0, size = 0;
          if (length < 34 || at + length > kBlock || 33 + idLength > length || !Both32(rec + 2, &extent) ||
              !Both32(rec + 10, &size)) {
            Problem(RecordsFault::RecordUnparsable, folder.extent + b, folderName, joliet);
            parsed = false;
            break;
          }
          at += length;
          const uint8_t* id = rec + 33;
          if (idLength == 1 && (id[0] == 0 || id[0] == 1)) continue;  // "." and ".."
          std::string name;
          name.reserve(folder.path.size() + 1 + (joliet ? idLength / 2 : idLength));
          name.append(folder.path).append(1, '\\');
          if (joliet)
            AppendJolietName(name, id, idLength);
          else
            AppendIsoName(name, id, idLength);
          const bool isFolder = (rec[25] & iso::kFlagDirectory) != 0;
          if (!isFolder) name = WithoutVersion(std::move(name));
          if (!isFolder && size > 0 && !InVolume(extent, BlocksFor(size)))
            Problem(RecordsFault::ExtentOutsideSession, folder.extent + b, name, joliet);
          const bool continues = !isFolder && (rec[25] & iso::kFlagMultiExtent) != 0;
          // The next section of the file the record before began.
          SessionEntry* last = entries.empty() ? nullptr : &entries.back();
          if (!isFolder && last && last->continues && last->name == name) {
            last->sections.push_back({extent, size});
            last->continues = continues;
          } else {
            if (isFolder) pending.push_back({extent, size, name, folder.depth + 1});
            SessionEntry entry;
            entry.folder = isFolder;
            entry.name = std::move(name);
            entry.extent = extent;
            entry.size = size;
            entry.continues = continues;
            entry.hidden = (rec[25] & iso::kFlagHidden) != 0;
            std::memcpy(entry.recorded, rec + 18, sizeof entry.recorded);
            entries.push_back(std::move(entry));
          }
          if (!isFolder) files.push_back({extent, size, entries.size() - 1});
        }
        // No record straddles a sector: what follows the last record of a
        // sector is zeros up to its end. Other bytes there are no records.
        if (parsed && std::any_of(block + at, block + kBlock, [](uint8_t x) { return x != 0; }))
          Problem(RecordsFault::RecordUnparsable, folder.extent + b, folderName, joliet);
      }
    }
  }

  // The first two records of a folder's extent are "." (identifier 00h)
  // and ".." (01h), both folders.
  static bool OpensWithDots(const uint8_t* first) {
    size_t at = 0;
    for (uint8_t id = 0; id < 2; ++id) {
      const uint8_t* rec = first + at;
      if (rec[0] < 34 || at + rec[0] > kBlock || rec[32] != 1 || rec[33] != id || !(rec[25] & iso::kFlagDirectory))
        return false;
      at += rec[0];
    }
    return true;
  }

  // Both trees name the same files: every file with data has its extent
  // and size in the other tree too.
  void Compare(const std::vector<TreeFile>& isoFiles, const std::vector<TreeFile>& jolietFiles,
               const std::vector<SessionEntry>& isoEntries, const std::vector<SessionEntry>& jolietEntries) {
    using Extent = std::pair<int64_t, uint32_t>;
    auto sorted = [](const std::vector<TreeFile>& files) {
      std::vector<Extent> v;
      v.reserve(files.size());
      for (const TreeFile& f : files)
        if (f.size > 0) v.emplace_back(f.extent, f.size);
      std::sort(v.begin(), v.end());
      return v;
    };
    const std::vector<Extent> iso = sorted(isoFiles), joliet = sorted(jolietFiles);
    for (const TreeFile& f : jolietFiles)
      if (f.size > 0 && !std::binary_search(iso.begin(), iso.end(), Extent(f.extent, f.size)))
        Problem(RecordsFault::TreesDisagree, f.extent, jolietEntries[f.entry].name);
    // A size that differs is told once, by the Joliet name.
    auto startsAt = [](const std::vector<Extent>& v, int64_t extent) {
      auto it = std::lower_bound(v.begin(), v.end(), Extent(extent, 0));
      return it != v.end() && it->first == extent;
    };
    for (const TreeFile& f : isoFiles)
      if (f.size > 0 && !startsAt(joliet, f.extent)) Problem(RecordsFault::TreesDisagree, f.extent, isoEntries[f.entry].name);
  }

  const BlockSource& read_;
  SessionRecords r_;
  std::vector<uint8_t> descriptors_;
};

std::string LongPath(const TFolderEntry* dir) {
  // The root, which is its own parent or has none, adds nothing, so paths start with one backslash
  // like the names built in Tree.
  if (!dir || dir->Parent == dir || dir->Parent == nullptr) return "";
  return LongPath(dir->Parent) + "\\" + dir->LongName;
}

}  // namespace

SessionRecords ReadSessionRecords(const BlockSource& read, int64_t sessionStart) {
  return RecordsReader(read, sessionStart).Run();
}

void BlockOwners::Add(int64_t start, int64_t blocks, const std::string& name) {
  if (blocks <= 0) return;
  extents_.push_back({start, blocks, name});
  sorted_ = false;
}

std::string BlockOwners::NameOf(int64_t block) const {
  // Sorting waits for the first question after an Add; the members are mutable so that this const
  // method can do it.
  if (!sorted_) {
    std::sort(extents_.begin(), extents_.end(),
              [](const SessionExtent& a, const SessionExtent& b) { return a.start < b.start; });
    sorted_ = true;
  }
  auto after = std::upper_bound(extents_.begin(), extents_.end(), block,
                                [](int64_t b, const SessionExtent& e) { return b < e.start; });
  // Extents may overlap (files that share their data): the nearest start
  // whose extent still covers the block names it.
  for (auto i = after; i != extents_.begin();) {
    --i;
    if (block < i->start + i->blocks) return i->name;
    // Limits the walk back to 17 extents: the distance is tested after the extent itself, and
    // first exceeds 16 at the 17th.
    if (after - i > 16) break;
  }
  return "";
}

BlockOwners OwnersOf(const SessionRecords& records) {
  BlockOwners owners;
  // Metadata extents are not added, so NameOf gives an empty name for their blocks.
  for (const SessionExtent& f : records.files) owners.Add(f.start, f.blocks, f.name);
  return owners;
}

BlockOwners OwnersOfCompilation(const TBurner& burner) {
  BlockOwners owners;
  for (int32_t i = 0; i < DirCount; ++i) {
    const TFolderEntry* dir = DirTable[size_t(i)];
    const std::string path = LongPath(dir);
    for (const TFileEntry* e = dir->FirstEntry; e; e = e->Next)
      if (!e->IsFolder() && e->IsoSize > 0 && !e->Carried)
        owners.Add(burner.FirstFileLocation + e->IsoLocation, BlocksOf(e->IsoSize), path + "\\" + e->LongName);
  }
  return owners;
}

}  // namespace image
