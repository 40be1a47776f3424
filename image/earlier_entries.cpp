// The files and folders of an earlier session listed again in the
// compilation, where that session's records put them: a new session that
// keeps the earlier backups in view writes none of their bytes again.
#include <unordered_map>

#include "image/burner.h"
#include "image/records.h"
#include "image/session_records.h"

namespace {

constexpr int32_t kAttrHidden = 0x02;
constexpr int32_t kAttrDirectory = 0x10;
constexpr int32_t kAttrArchive = 0x20;
// A long name from 110 characters on is refused, as for a local file.
constexpr size_t kLongNameLimit = 110;

// "\A\B\c" gives "A", "B", "c".
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from < path.size()) {
    if (path[from] == '\\') {
      ++from;
      continue;
    }
    const size_t to = path.find('\\', from);
    parts.push_back(path.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (to == std::string::npos) break;
    from = to;
  }
  return parts;
}

std::string ParentOf(const std::string& path) {
  const size_t cut = path.rfind('\\');
  return cut == std::string::npos || cut == 0 ? std::string() : path.substr(0, cut);
}

std::string LastPart(const std::string& path) {
  const size_t cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The ISO 9660 name each entry of the Joliet tree has in the ISO 9660
// tree, by the Joliet path: both trees name a file with data by its extent,
// and a folder is the one at the same depth above such a file. An entry
// with no such file (an empty file, a folder of empty files) has none here.
std::unordered_map<std::string, std::string> IsoNamesByJolietPath(const image::SessionRecords& records) {
  std::unordered_map<std::string, std::string> names;
  if (!records.joliet) return names;
  std::unordered_multimap<int64_t, const image::SessionEntry*> isoByExtent;
  for (const image::SessionEntry& e : records.isoEntries)
    if (!e.folder && e.Size() > 0) isoByExtent.emplace(e.extent, &e);
  for (const image::SessionEntry& j : records.entries) {
    if (j.folder || j.Size() == 0) continue;
    auto range = isoByExtent.equal_range(j.extent);
    const image::SessionEntry* twin = nullptr;
    for (auto it = range.first; it != range.second && !twin; ++it)
      if (it->second->Size() == j.Size()) twin = it->second;
    if (!twin) continue;
    const std::vector<std::string> jolietParts = PathParts(j.name), isoParts = PathParts(twin->name);
    // A tree that moved deep folders elsewhere does not pair by depth.
    if (jolietParts.size() != isoParts.size()) continue;
    std::string prefix;
    for (size_t k = 0; k < jolietParts.size(); ++k) {
      prefix += "\\" + jolietParts[k];
      names.emplace(prefix, isoParts[k]);
    }
  }
  return names;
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
  const std::unordered_map<std::string, std::string> isoNames = IsoNamesByJolietPath(records);
  auto isoNameOf = [&](const image::SessionEntry& e) {
    if (!records.joliet) return LastPart(e.name);
    auto it = isoNames.find(e.name);
    return it == isoNames.end() ? std::string() : it->second;
  };
  for (const image::SessionEntry& e : records.entries) {
    const std::string name = LastPart(e.name);
    if (name.empty()) continue;
    // A folder the compilation does not hold (refused, or a file of the
    // compilation has its name) takes none of what it held.
    TFolderEntry* parent = FindDir(ParentOf(e.name));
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
    const std::string longName = name.find('.') == std::string::npos ? name + "." : name;
    if (FindEntryByName(parent, longName) || FindEntryByName(parent, name)) {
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
