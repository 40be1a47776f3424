// The compilation tree of the burner: filling it from local files and
// folders, finding and removing entries.
#include <cstdio>
#include <cstring>

#include "device/texts.h"
#include "image/burner.h"
#include "image/records.h"
#include "platform/clock.h"

namespace {

constexpr int32_t kAttrDirectory = 0x10;
constexpr int32_t kAttrArchive = 0x20;
// Search attributes the Windows search leaves out unless asked for.
constexpr int32_t kSpecialAttributes = 0x02 | 0x04 | 0x08 | 0x10;
// A file name from 110 characters on is refused unless OnAddFile accepts it.
constexpr size_t kLongNameLimit = 110;

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

TDateTime EntryDate(uint32_t dosTime) {
  TDateTime t;
  return DateTimeFromDos(dosTime, t) ? t : NowDateTime();
}

uint32_t DosTimeNow() {
  platform::LocalTime t = platform::Now();
  uint32_t date = uint32_t(((t.year - 1980) << 9) | (t.month << 5) | t.day);
  uint32_t time = uint32_t((t.hour << 11) | (t.minute << 5) | (t.second / 2));
  return (date << 16) | time;
}

// A file of the folder that a reader takes for a folder of this name: the
// same name, or the name with the final dot a file without extension is
// entered with (readers show "README." as README).
const TFileEntry* FileNamedLike(const TFolderEntry* dir, const std::string& folderName) {
  for (const std::string& name : {folderName, folderName + "."}) {
    const TFileEntry* e = FindEntryByName(dir, name);
    if (e && !e->IsFolder()) return e;
  }
  return nullptr;
}

// The folder part of a path with its final backslash ("C:\A\B.TXT" gives "C:\A\").
std::string FolderPartOf(const std::string& path) {
  size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

// ---- Records and capacities ----

TFolderEntry* TBurner::NewFolder() {
  TFolderEntry* dir = NewDirRecord();
  if (!dir) DebugMsg(std::string(">>> ") + device_text::MaximumDirectoriesText(MaxDirs), 3);
  return dir;
}

TFileEntry* TBurner::NewEntry() {
  TFileEntry* entry = NewFileRecord();
  if (!entry) DebugMsg(device_text::MaximumFilesText(MaxFiles), 3);
  return entry;
}

void TBurner::Refuse(const std::string& sourcePath, const TFolderEntry* dest, TRefusalReason reason,
                        const std::string& systemText) {
  TRefusedEntry refused{sourcePath, dest ? dest->Path : std::string(), reason, systemText};
  RefusedEntries.push_back(refused);
  if (OnEntryRefused) OnEntryRefused(this, refused);
}

const TBurner* TBurner::TablesOwner = nullptr;

bool TBurner::ClearCompilation(int32_t fileCapacity, int32_t dirCapacity) {
  TimeZoneOffset = static_cast<int16_t>(-platform::TimeZoneBiasMinutes() / 15);
  MetadataStream.Clear();
  RefusedEntries.clear();
  ListingContentsBudget = 0;
  LargestFileBytes = kLargestVolumeFileBytes;
  keptContentsBytes_ = 0;
  carriedEntries_ = 0;
  carriedFolders_ = 0;
  // The root takes one folder slot; a capacity of 0 still leaves room for it.
  FreeCompilationTables(fileCapacity, dirCapacity < 1 ? 1 : dirCapacity);
  TFolderEntry* root = NewFolder();
  root->FirstEntry = nullptr;
  root->Path = "\\";
  root->IsoName = "CD_ROOT";
  root->LongName = "CD Root Directory";
  root->Level = 1;
  root->Parent = root;
  RootDir = root;
  TablesOwner = this;
  return true;
}

int64_t TBurner::LargestFileOn(uint16_t discType) {
  const bool cdFamily =
      IsCDFamily(discType) || discType == dtDDCDROM || discType == dtDDCDR || discType == dtDDCDRW;
  return cdFamily ? kLargestSingleRecordBytes : kLargestVolumeFileBytes;
}

bool TBurner::ResetCompilation() { return ClearCompilation(kDefaultMaxFiles, kDefaultMaxDirs); }

int32_t TBurner::DirectoryCount() const { return DirCount - 1 - carriedFolders_; }
// The list of digests is the session's own, not an entry the script added;
// nor are the entries of an earlier session listed again.
int32_t TBurner::EntryCount() const { return FileCount - carriedEntries_ - (ChecksumListEntry() ? 1 : 0); }

// ---- Finding ----

TFolderEntry* TBurner::FindDir(const std::string& path) const {
  if (path.empty() || path == "\\") return RootDir;
  std::string p = path;
  if (p.back() == '\\') p.pop_back();
  return LookupDirPath(UpperAscii(p));
}

std::string TBurner::DirPathOf(const TFolderEntry* dir) {
  std::string path = "\\";
  for (const TFolderEntry* d = dir; d->Parent != d; d = d->Parent) path = "\\" + d->LongName + path;
  path.pop_back();
  return UpperAscii(path);
}

TFileEntry* TBurner::FindEntry(TFolderEntry* dir, const std::string& longName) const {
  return dir ? FindEntryByName(dir, longName) : nullptr;
}

std::string TBurner::MakeShortName(const std::string& name) {
  // Up to 13 characters; a character is one code point of the UTF-8 text.
  std::string shortName;
  size_t characters = 0;
  for (size_t i = 0; i < name.size() && characters < 13; ++characters) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // What no 8.3 name holds becomes "_" as well: a ";" would read as the
    // version of an ISO 9660 identifier, the others are no name characters.
    if (c < 33 || c > 122 || std::strchr("+,;=[]", c))
      shortName += '_';
    else
      shortName += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : char(c);
    i += length;
  }
  return shortName;
}

// ---- Adding ----

TFolderEntry* TBurner::AddDir(TFolderEntry* parent, const platform::FileFindData& searchRec) {
  std::string path = parent->Path + "\\" + searchRec.name;
  if (path.compare(0, 2, "\\\\") == 0) path.erase(0, 1);
  if (TFolderEntry* existing = FindDir(path)) return existing;
  // A file of this name is there already: a reader would find the name
  // twice and give one of the two.
  if (FileNamedLike(parent, searchRec.name)) {
    Refuse(searchRec.name, parent, TRefusalReason::AlreadyExists);
    return nullptr;
  }

  std::string shortName = searchRec.alternateName.empty() ? UpperAscii(searchRec.name) : searchRec.alternateName;
  // No directory record could hold the folder's name.
  if (!FolderNameFits(shortName, searchRec.name)) {
    Refuse(searchRec.name, parent, TRefusalReason::NameTooLong);
    return nullptr;
  }

  TFolderEntry* dir = NewFolder();
  if (!dir) return nullptr;
  TFileEntry* entry = NewEntry();
  if (!entry) {
    RemoveDirRecord(dir);
    return nullptr;
  }
  dir->Parent = parent;
  dir->FirstEntry = nullptr;
  dir->LongName = searchRec.name;
  dir->IsoName = shortName;
  dir->Level = parent->Level + 1;
  dir->Path = DirPathOf(dir);
  IndexDirPath(dir);

  entry->LongName = searchRec.name;
  entry->IsoName = shortName;
  entry->Attr = static_cast<int32_t>(searchRec.attributes);
  entry->IsoSize = 0;
  entry->JolietSize = 0;
  entry->Dir = dir;
  entry->DateTime = EntryDate(searchRec.dosTime);
  AppendEntry(parent, entry);
  return dir;
}

TFolderEntry* TBurner::MakeDir(TFolderEntry* parent, const std::string& name, int32_t attr) {
  std::string n = name;
  if (!n.empty() && n.front() == '\\') n.erase(0, 1);
  if (!n.empty() && n.back() == '\\') n.pop_back();
  platform::FileFindData rec;
  rec.name = n;
  rec.alternateName = MakeShortName(n);
  rec.dosTime = DosTimeNow();
  rec.attributes = static_cast<uint32_t>(attr);
  return AddDir(parent, rec);
}

TFolderEntry* TBurner::ForceDirPath(const std::string& path) {
  if (TFolderEntry* existing = FindDir(path)) return existing;
  size_t cut = path.rfind('\\');
  std::string before = cut == std::string::npos ? std::string() : path.substr(0, cut);
  std::string after = cut == std::string::npos ? path : path.substr(cut + 1);
  TFolderEntry* parent = FindDir(before);
  if (!parent) {
    ForceDirPath(before);
    parent = FindDir(before);
  }
  if (after.empty() || !parent) return nullptr;
  return MakeDir(parent, after, kAttrDirectory);
}

int TBurner::AddFile(TFolderEntry* dir, const platform::FileFindData& searchRec, const std::string& sourcePath,
                     std::shared_ptr<const std::vector<uint8_t>> contents) {
  const bool folderRecord = (searchRec.attributes & kAttrDirectory) != 0;
  std::string longName = searchRec.name;
  if (folderRecord) {
    // Folders enter the tree only through AddDir.
    if (!FindEntry(dir, longName)) return 0;
  } else if (longName.find('.') == std::string::npos) {
    longName += '.';
  }
  if (!folderRecord && searchRec.size > uint64_t(LargestFileBytes)) {
    char text[64];
    std::snprintf(text, sizeof text, "FILE OF %llu BYTES IS TOO LARGE (4 GB OR MORE): ",
                  static_cast<unsigned long long>(searchRec.size));
    DebugMsg(std::string(">>> ") + text + "\"" + sourcePath + "\"", 3);
    Refuse(sourcePath, dir, TRefusalReason::FileTooLarge);
    return 0;
  }

  TFileEntry* existing = FindEntry(dir, longName);
  std::string shortName = searchRec.alternateName.empty() ? UpperAscii(longName) : searchRec.alternateName;
  TDateTime dateTime = EntryDate(searchRec.dosTime);
  const bool tooLong = JolietLength(longName) >= kLongNameLimit;
  bool skip = tooLong;
  if (OnAddFile)
    OnAddFile(this, sourcePath, longName, shortName, dateTime, static_cast<int32_t>(searchRec.attributes),
              static_cast<int64_t>(searchRec.size), skip);
  if (skip) {
    // A handler's own choice to leave a file out is not a refusal.
    if (tooLong && !folderRecord) Refuse(sourcePath, dir, TRefusalReason::NameTooLong);
    return 0;
  }
  std::string isoName = UpperAscii(shortName);
  if (!FileNameFits(isoName, longName, !folderRecord)) {
    Refuse(sourcePath, dir, TRefusalReason::NameTooLong);
    return 0;
  }
  // A folder of this name but for the final dot of a name without
  // extension: readers show the two under one name.
  if (!folderRecord && !existing && longName.size() > 1 && longName.back() == '.') {
    const TFileEntry* folder = FindEntry(dir, longName.substr(0, longName.size() - 1));
    if (folder && folder->IsFolder()) {
      Refuse(sourcePath, dir, TRefusalReason::AlreadyExists);
      return 0;
    }
  }

  TFileEntry* entry;
  if (existing) {
    // A file never takes the place of a folder, nor a folder of a file:
    // the folder's whole subtree would be lost.
    if (!ReplaceFile || existing->IsFolder() != folderRecord) {
      if (!folderRecord) Refuse(sourcePath, dir, TRefusalReason::AlreadyExists);
      return 0;
    }
    entry = existing;
    if (entry->LongName != longName) RenameEntry(dir, entry, longName);
  } else {
    entry = NewEntry();
    if (!entry) {
      Refuse(sourcePath, dir, TRefusalReason::CapacityExhausted);
      return 0;
    }
    entry->LongName = longName;
  }
  entry->IsoName = isoName;
  entry->IsoSize = static_cast<int64_t>(searchRec.size);
  entry->JolietSize = static_cast<int64_t>(searchRec.size);
  entry->Attr = static_cast<int32_t>(searchRec.attributes);
  entry->DateTime = dateTime;
  entry->SourcePath = sourcePath;
  if (contents && int64_t(contents->size()) != entry->IsoSize) contents.reset();
  if (contents) keptContentsBytes_ += entry->IsoSize;
  entry->ContentsAtListing = std::move(contents);
  if (!existing) AppendEntry(dir, entry);
  return 1;
}

// The destination folder of the compilation for a source path with
// KeepSourcePath: the path without drive, or without server and share,
// after the prefix; with LastFolderOnly its last folder alone.
std::string TBurner::DestinationFromSource(std::string p, bool wholeWithoutDrive, const std::string& prefix) const {
  if (p.compare(0, 2, "\\\\") == 0) {
    p.erase(0, 2);
    size_t server = p.find('\\');
    p = server == std::string::npos ? std::string() : p.substr(server + 1);
    size_t share = p.find('\\');
    p = share == std::string::npos ? std::string() : p.substr(share);
  } else if (p.size() >= 2 && p[1] == ':') {
    p.erase(0, 2);
  } else if (!wholeWithoutDrive) {
    p.erase(0, std::min<size_t>(2, p.size()));
  }
  p = prefix + p;
  if (LastFolderOnly && p.size() > 1) {
    size_t last = p.rfind('\\', p.size() - 2);
    if (last != std::string::npos) p = p.substr(last);
  }
  return p;
}

// A file of the listing that cannot be opened now would fail the
// recording when its turn comes, with a write-once disc spent on it: it is
// refused here, with the system's reason, and the rest is recorded.
bool TBurner::OpensForReading(const platform::FileProbe& probe, const std::string& sourcePath, TFolderEntry* dir) {
  if (probe.opens) return true;
  Refuse(sourcePath, dir, TRefusalReason::CannotOpen, probe.error);
  return false;
}

int TBurner::InsertFile(const std::string& destPath, const std::string& sourceFile, bool keepSourcePath) {
  TFolderEntry* dest;
  if (keepSourcePath) {
    std::string path = DestinationFromSource(FolderPartOf(sourceFile), false, std::string());
    ForceDirPath(path);
    dest = FindDir(path);
  } else {
    dest = FindDir(destPath);
  }
  if (!dest) {
    DebugMsg(device_text::kInvalidDestinationPath, 4);
    return 0;
  }
  platform::FileFindData found;
  if (!platform::FileSearch::First(sourceFile, found)) return -1;
  if ((found.attributes & kAttrDirectory) ||
      OpensForReading(platform::ProbeFileForReading(sourceFile), sourceFile, dest))
    AddFile(dest, found, sourceFile);
  return 1;
}

int TBurner::InsertDir(const std::string& destPath, const std::string& folder, const std::string& mask,
                          int32_t attr, bool recursive, bool keepSourcePath, bool archiveOnly) {
  TFolderEntry* dest = FindDir(destPath);
  if (!dest) {
    DebugMsg(device_text::kInvalidDestinationPath, 4);
    return 0;
  }
  insertStopped_ = false;
  const int result = AddDirContents(dest, folder, mask, attr, recursive, keepSourcePath, archiveOnly);
  prober_.reset();
  return result;
}

// The folder of the compilation that mirrors the source path of `folder`
// below `dir` (made when missing); null, after the message, when none.
TFolderEntry* TBurner::MirroredDestination(const TFolderEntry* dir, const std::string& folder) {
  std::string prefix = dir->Path.empty() || dir->Path == "\\" ? std::string() : dir->Path;
  std::string path = DestinationFromSource(folder, true, prefix);
  ForceDirPath(path);
  TFolderEntry* found = FindDir(path);
  if (!found) DebugMsg(device_text::kInvalidDestinationPath, 4);
  return found;
}

// Whether a subfolder of the listing is entered; one that is not is named
// with the reason.
bool TBurner::EntersSubfolder(TFolderEntry* dir, const std::string& folder, const platform::FileFindData& rec) {
  if (rec.attributes & platform::kAttrReparsePoint) {
    // A link or junction may lead back into the tree (or to a parent of
    // it): followed, the walk would never end. Only what the user listed
    // is entered through a link.
    Refuse(folder + rec.name, dir, TRefusalReason::LinkedFolder);
    return false;
  }
  if (insertStopped_) {
    // The capacity ran out below: what this folder still holds is left
    // out, and named (a folder for all it contains), rather than missing
    // from the backup without a word.
    Refuse(folder + rec.name, dir, TRefusalReason::CapacityExhausted);
    return false;
  }
  if (!platform::DirectoryExists(folder + rec.name)) {
    // The listing names a folder that its name does not lead back to
    // (under Wine, a Unix name the code page of the Unix locale cannot
    // decode comes back as another name, which opens nothing). It
    // cannot be entered: it is named, not taken for an empty folder.
    Refuse(folder + rec.name, dir, TRefusalReason::Unreadable, platform::LastFileErrorText());
    return false;
  }
  std::string longName = rec.name;
  std::string shortName = rec.alternateName.empty() ? UpperAscii(longName) : rec.alternateName;
  // A folder name is held to the rule of file names: no Joliet record
  // could give 110 characters and more with certainty.
  const bool tooLong = JolietLength(longName) >= kLongNameLimit;
  bool skip = tooLong;
  if (OnAddDir) OnAddDir(this, longName, shortName, skip);
  if (skip) {
    if (tooLong) Refuse(folder + rec.name, dir, TRefusalReason::NameTooLong);
    return false;
  }
  std::string altOrUpper = rec.alternateName.empty() ? UpperAscii(rec.name) : rec.alternateName;
  if (!FolderNameFits(altOrUpper, rec.name)) {
    Refuse(folder + rec.name, dir, TRefusalReason::NameTooLong);
    return false;
  }
  // A file of that name is there already (a folder of it is merged).
  const TFileEntry* same = FindEntry(dir, rec.name);
  if (!(same && same->IsFolder()) && FileNamedLike(dir, rec.name)) {
    Refuse(folder + rec.name, dir, TRefusalReason::AlreadyExists);
    return false;
  }
  return true;
}

// Every subfolder of `folder` with its contents. The result is that of the
// last subfolder added, 1 when the listing had entries, 0 when empty.
int TBurner::AddSubfolders(TFolderEntry* dir, const std::string& folder, const std::string& mask, int32_t attr,
                           bool archiveOnly, std::string& refusal) {
  int result = 0;
  platform::FileFindData rec;
  auto search = platform::FileSearch::First(folder + "*.*", rec, &refusal);
  if (!search) return result;
  do {
    result = 1;
    if (!(rec.attributes & kAttrDirectory) || IsDotName(rec.name)) continue;
    if (!EntersSubfolder(dir, folder, rec)) continue;
    TFolderEntry* newDir = AddDir(dir, rec);
    if (!newDir) {
      // The capacity is exhausted: the whole insert stops.
      Refuse(folder + rec.name, dir, TRefusalReason::CapacityExhausted);
      insertStopped_ = true;
      continue;
    }
    result = AddDirContents(newDir, folder + rec.name, mask, attr, true, false, archiveOnly);
    if (!newDir->FirstEntry) DeleteDir(newDir);
    // A refused file deep down does not end the enumeration here: the
    // rest of the folder would be left out of the backup unseen.
  } while (search->Next(rec));
  return result;
}

namespace {

// What the listing of a folder's files does with one record.
enum class TFileRecordStep { Unreadable, Skip, DotName, Candidate };

TFileRecordStep StepFor(const platform::FileFindData& rec, int32_t excluded, bool archiveOnly) {
  if (!rec.unreadable.empty()) return TFileRecordStep::Unreadable;
  if (static_cast<int32_t>(rec.attributes) & excluded) return TFileRecordStep::Skip;
  if (IsDotName(rec.name)) return TFileRecordStep::DotName;
  if (rec.attributes & kAttrDirectory) return TFileRecordStep::Skip;
  if (archiveOnly && !(rec.attributes & kAttrArchive)) return TFileRecordStep::Skip;
  return TFileRecordStep::Candidate;
}

// The records of a folder taken in at a time: their candidates are probed
// together.
constexpr size_t kFileBatch = 256;

}  // namespace

// The files of `folder` that match the mask and the attributes. The
// result is that of the last file added, 1 for a listing with only "."
// and "..", else `result` as it came.
int TBurner::AddFiles(TFolderEntry* dir, const std::string& folder, const std::string& mask, int32_t attr,
                      bool archiveOnly, int result, std::string& refusal) {
  platform::FileFindData rec;
  auto search = platform::FileSearch::First(folder + mask, rec, &refusal);
  if (!search || !refusal.empty()) return result;
  const int32_t excluded = ~attr & kSpecialAttributes;
  std::vector<platform::FileFindData> batch{rec};
  for (bool more = true; more;) {
    more = search->Next(rec);
    if (more) batch.push_back(rec);
    if (more && batch.size() < kFileBatch) continue;
    result = AddFileBatch(dir, folder, batch, excluded, archiveOnly, result);
    batch.clear();
  }
  return result;
}

// The records of one batch, in the order of the listing; every file that
// would be added is probed first, all of them at once.
int TBurner::AddFileBatch(TFolderEntry* dir, const std::string& folder,
                          const std::vector<platform::FileFindData>& batch, int32_t excluded, bool archiveOnly,
                          int result) {
  // With the capacity exhausted, every file is refused for it unprobed.
  const bool probed = !insertStopped_;
  std::vector<platform::FileProbe> probes;
  if (probed) {
    std::vector<std::string> paths;
    std::vector<int64_t> contentSizes;
    int64_t planned = keptContentsBytes_;
    for (const platform::FileFindData& rec : batch) {
      if (StepFor(rec, excluded, archiveOnly) != TFileRecordStep::Candidate) continue;
      paths.push_back(folder + rec.name);
      const int64_t size = int64_t(rec.size);
      const bool keep = size > 0 && size <= kSmallFileContentsLimit && planned + size <= ListingContentsBudget;
      contentSizes.push_back(keep ? size : platform::kNoContents);
      if (keep) planned += size;
    }
    if (!prober_) prober_ = std::make_unique<platform::FileProber>();
    probes = prober_->Probe(paths, contentSizes);
  }
  size_t next = 0;
  for (const platform::FileFindData& rec : batch) {
    switch (StepFor(rec, excluded, archiveOnly)) {
      case TFileRecordStep::Unreadable:
        Refuse(folder + rec.name, dir, TRefusalReason::Unreadable, rec.unreadable);
        continue;
      case TFileRecordStep::Skip:
        continue;
      case TFileRecordStep::DotName:
        result = 1;
        continue;
      case TFileRecordStep::Candidate:
        break;
    }
    const std::string path = folder + rec.name;
    // (A handler of OnAddFile may start an insert of its own, which clears
    // the stop: then a file of a batch not probed is probed alone.)
    platform::FileProbe probe = probed ? std::move(probes[next++]) : platform::FileProbe();
    if (insertStopped_) {
      Refuse(path, dir, TRefusalReason::CapacityExhausted);
      continue;
    }
    if (!probed) probe = platform::ProbeFileForReading(path);
    if (!OpensForReading(probe, path, dir)) continue;
    result = AddFile(dir, rec, path, std::move(probe.contents));
  }
  return result;
}

int TBurner::AddDirContents(TFolderEntry* dir, std::string folder, std::string mask, int32_t attr, bool recursive,
                            bool keepSourcePath, bool archiveOnly) {
  if (keepSourcePath && !(dir = MirroredDestination(dir, folder))) return 0;
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  if (mask.empty()) mask = "*.*";

  std::string refusal;
  int result = recursive ? AddSubfolders(dir, folder, mask, attr, archiveOnly, refusal) : 0;
  if (refusal.empty()) result = AddFiles(dir, folder, mask, attr, archiveOnly, result, refusal);
  if (!refusal.empty()) {
    // A folder that cannot be listed is no empty folder: it is named with
    // the reason, and no empty folder stands for it on the disc.
    Refuse(folder.substr(0, folder.size() - 1), dir->Parent, TRefusalReason::Unreadable, refusal);
    // A subfolder left empty goes in the caller; a listed folder here.
    if (keepSourcePath && dir != RootDir && !dir->FirstEntry) DeleteDir(dir);
  }
  return insertStopped_ ? 0 : result;
}

// ---- Removing ----

bool TBurner::DeleteDir(TFolderEntry*& dir) {
  if (!dir || dir->Path == "\\") return false;
  while (dir->FirstEntry) DeleteEntry(dir, dir->FirstEntry);
  if (!dir->Path.empty()) {
    // The folder's own entry in its parent (not merely an entry of the
    // same name, which might be a file).
    TFolderEntry* parent = dir->Parent;
    for (TFileEntry* e = parent->FirstEntry; e; e = e->Next) {
      if (e->Dir == dir) {
        DeleteEntry(parent, e);
        break;
      }
    }
    dir = nullptr;
  }
  return true;
}

void TBurner::DeleteEntry(TFolderEntry* dir, TFileEntry* entry) {
  if (entry->IsFolder() && entry->Dir) {
    TFolderEntry* sub = entry->Dir;
    while (sub->FirstEntry) DeleteEntry(sub, sub->FirstEntry);
    RemoveDirRecord(sub);
  }
  UnlinkEntry(dir, entry);
  RemoveFileRecord(entry);
}

bool TBurner::DeleteEntryByName(const std::string& dirPath, const std::string& longName) {
  TFolderEntry* dir = FindDir(dirPath);
  if (!dir) return false;
  TFileEntry* entry = FindEntry(dir, longName);
  if (!entry) return false;
  DeleteEntry(dir, entry);
  return true;
}
