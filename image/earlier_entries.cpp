// The files and folders of an earlier session listed again in the
// compilation, where that session's records put them: a new session that
// keeps the earlier backups in view writes none of their bytes again.
#include <algorithm>
#include <unordered_map>

#include "image/burner.h"
#include "image/checksum_list.h"
#include "image/records.h"
#include "image/session_records.h"

namespace {

constexpr int32_t kAttrHidden = 0x02;
constexpr int32_t kAttrDirectory = 0x10;
constexpr int32_t kAttrArchive = 0x20;
// A long name from 110 characters on is refused, as for a local file.
constexpr size_t kLongNameLimit = 110;

std::string ParentOf(const std::string& path) {
  const size_t cut = path.rfind('\\');
  return cut == std::string::npos || cut == 0 ? std::string() : path.substr(0, cut);
}

std::string LastPart(const std::string& path) {
  const size_t cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The ISO 9660 names of the Joliet tree's entries: both trees name a file
// with data by its extent, and a folder holding such a file has, in the
// ISO 9660 tree, the folder of that file's twin (at the same depth above
// it). An entry with no such file (an empty file, a folder of empty files)
// has none here.
class IsoNames {
 public:
  explicit IsoNames(const image::SessionRecords& records) : joliet_(records.joliet) {
    if (!joliet_) return;
    byExtent_.reserve(records.isoEntries.size());
    for (const image::SessionEntry& e : records.isoEntries)
      if (!e.folder && e.Size() > 0) byExtent_.emplace_back(e.extent, &e);
    std::stable_sort(byExtent_.begin(), byExtent_.end(),
                     [](const ByExtent& a, const ByExtent& b) { return a.first < b.first; });
    // The folders' ISO 9660 names, from the first file of each that pairs.
    // The files of a folder follow one another: a folder named already
    // is passed over without looking it up again.
    const image::SessionEntry* named = nullptr;
    for (const image::SessionEntry& j : records.entries) {
      if (j.folder || j.Size() == 0) continue;
      if (named && SameParent(*named, j)) continue;
      std::string jp = ParentOf(j.name);
      if (jp.empty() || folders_.count(jp)) {
        named = &j;
        continue;
      }
      const image::SessionEntry* twin = Twin(j);
      // A tree that moved deep folders elsewhere does not pair by depth.
      if (!twin || Depth(twin->name) != Depth(j.name)) continue;
      // Up the two paths together, as far as a folder named already.
      std::string ip = ParentOf(twin->name);
      named = &j;
      while (!jp.empty() && !ip.empty() && folders_.emplace(jp, LastPart(ip)).second) {
        jp = ParentOf(jp);
        ip = ParentOf(ip);
      }
    }
  }
  // Empty when the pairing gives none.
  std::string Of(const image::SessionEntry& e) const {
    if (!joliet_) return LastPart(e.name);
    if (e.folder) {
      auto it = folders_.find(e.name);
      return it == folders_.end() ? std::string() : it->second;
    }
    const image::SessionEntry* twin = e.Size() > 0 ? Twin(e) : nullptr;
    return twin && Depth(twin->name) == Depth(e.name) ? LastPart(twin->name) : std::string();
  }

 private:
  using ByExtent = std::pair<int64_t, const image::SessionEntry*>;
  const image::SessionEntry* Twin(const image::SessionEntry& j) const {
    auto it = std::lower_bound(byExtent_.begin(), byExtent_.end(), j.extent,
                               [](const ByExtent& a, int64_t extent) { return a.first < extent; });
    for (; it != byExtent_.end() && it->first == j.extent; ++it)
      if (it->second->Size() == j.Size()) return it->second;
    return nullptr;
  }
  static size_t Depth(const std::string& path) { return size_t(std::count(path.begin(), path.end(), '\\')); }
  static bool SameParent(const image::SessionEntry& a, const image::SessionEntry& b) {
    const size_t cut = a.name.rfind('\\');
    return cut != std::string::npos && b.name.size() > cut && b.name.compare(0, cut + 1, a.name, 0, cut + 1) == 0 &&
           b.name.find('\\', cut + 1) == std::string::npos;
  }

  bool joliet_;
  std::vector<ByExtent> byExtent_;
  std::unordered_map<std::string, std::string> folders_;  // Joliet path -> ISO 9660 name
};

// The hidden list of digests in a session's root.
bool IsChecksumList(const image::SessionEntry& e) {
  return !e.folder && e.hidden && e.name == std::string("\\") + image::kChecksumListName;
}

// The record's date (local time with its offset from GMT) as the moment in
// the time zone this session's records are written with.
TDateTime RecordedDate(const uint8_t recorded[7]) {
  const int year = 1900 + recorded[0], month = recorded[1], day = recorded[2];
  if (month < 1 || month > 12 || day < 1 || day > 31 || recorded[3] > 23 || recorded[4] > 59 || recorded[5] > 59)
    return NowDateTime();
  const int8_t offset = static_cast<int8_t>(recorded[6]);
  const TDateTime local = EncodeDateTime(year, month, day, recorded[3], recorded[4], recorded[5], 0);
  return local + double(int(TimeZoneOffset) - int(offset)) * 15.0 / 1440.0;
}

}  // namespace

TCarriedCount TBurner::CarryEarlierEntries(const image::SessionRecords& records) {
  TCarriedCount count;
  const IsoNames isoNames(records);
  auto isoNameOf = [&](const image::SessionEntry& e) { return isoNames.Of(e); };
  // The entries of a folder follow one another: its lookup is kept.
  std::string lastParentPath;
  TFolderEntry* lastParent = nullptr;
  bool looked = false;
  for (const image::SessionEntry& e : records.entries) {
    const std::string name = LastPart(e.name);
    if (name.empty()) continue;
    // The earlier session's list of digests is its own: it stays there.
    if (IsChecksumList(e)) continue;
    // A folder the compilation does not hold (refused, or a file of the
    // compilation has its name) takes none of what it held.
    const size_t cut = e.name.rfind('\\');
    if (cut == std::string::npos) continue;
    if (!looked || lastParentPath.size() != cut || e.name.compare(0, cut, lastParentPath) != 0) {
      lastParentPath.assign(e.name, 0, cut);
      lastParent = FindDir(lastParentPath);
      looked = true;
    }
    TFolderEntry* parent = lastParent;
    if (!parent) continue;
    const int32_t hidden = e.hidden ? kAttrHidden : 0;
    if (e.folder) {
      if (FindDir(e.name)) continue;  // the compilation's own folder: its entries join it
      if (FindEntryByName(parent, name) || FindEntryByName(parent, name + ".")) {
        ++count.Replaced;  // a file of the compilation has the folder's path
        continue;
      }
      std::string isoName = isoNameOf(e);
      if (isoName.empty()) isoName = UpperAscii(name);
      if (!FolderNameFits(isoName, name)) {
        Refuse(e.name, parent, TRefusalReason::NameTooLong);
        continue;
      }
      TFolderEntry* dir = NewFolder();
      TFileEntry* entry = dir ? NewEntry() : nullptr;
      if (!entry) {
        if (dir) RemoveDirRecord(dir);
        Refuse(e.name, parent, TRefusalReason::CapacityExhausted);
        continue;
      }
      dir->Parent = parent;
      dir->FirstEntry = nullptr;
      dir->LongName = name;
      dir->IsoName = isoName;
      dir->Level = parent->Level + 1;
      dir->Path = DirPathOf(dir);
      dir->Carried = true;
      IndexDirPath(dir);
      entry->LongName = name;
      entry->IsoName = isoName;
      entry->Attr = kAttrDirectory | hidden;
      entry->Dir = dir;
      entry->DateTime = RecordedDate(e.recorded);
      entry->Carried = true;
      AppendEntry(parent, entry);
      ++carriedEntries_;
      ++carriedFolders_;
      ++count.Folders;
      continue;
    }
    // A file without an extension is entered with the dot its record has.
    const bool dotted = name.find('.') != std::string::npos;
    const std::string longName = dotted ? name : name + ".";
    if (FindEntryByName(parent, longName) || (!dotted && FindEntryByName(parent, name))) {
      ++count.Replaced;  // the compilation's file (or folder) of that path is the one listed
      continue;
    }
    std::string isoName = isoNameOf(e);
    if (isoName.empty()) isoName = UpperAscii(longName);
    else if (isoName.find('.') == std::string::npos) isoName += '.';
    const int64_t size = static_cast<int64_t>(e.Size());
    if (JolietLength(longName) >= kLongNameLimit || !FileNameFits(isoName, longName, true)) {
      Refuse(e.name, parent, TRefusalReason::NameTooLong);
      continue;
    }
    if (size > LargestFileBytes) {
      Refuse(e.name, parent, TRefusalReason::FileTooLarge);
      continue;
    }
    TFileEntry* entry = NewEntry();
    if (!entry) {
      Refuse(e.name, parent, TRefusalReason::CapacityExhausted);
      continue;
    }
    entry->LongName = longName;
    entry->IsoName = isoName;
    entry->IsoSize = size;
    entry->JolietSize = size;
    entry->Attr = kAttrArchive | hidden;
    entry->DateTime = RecordedDate(e.recorded);
    entry->Carried = true;
    if (size > 0) {
      entry->CarriedPieces.push_back({static_cast<uint32_t>(e.extent), e.size});
      for (const image::SessionEntry::Section& s : e.sections)
        entry->CarriedPieces.push_back({static_cast<uint32_t>(s.extent), s.size});
    }
    AppendEntry(parent, entry);
    ++carriedEntries_;
    ++count.Files;
  }
  return count;
}
