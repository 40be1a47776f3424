/*
 * Stores the compilation tree in global tables and orders its folders for the ISO and Joliet path
 * tables. FreeCompilationTables must set the capacities before a record can be made; a folder then
 * gets its path and is entered in the path map, and a file entry is appended to its folder's
 * chain. Long chains also keep a name index, which appending, unlinking and renaming hold in step
 * with the chain. OrderDirs works on the finished tree, ranking names and sorting the two folder
 * tables through numbers kept in the folder records themselves. The rest converts names for disc
 * fields and dates between DOS, calendar and day-count form.
 */
#include "image/compilation_tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/text.h"

// The three folder tables hold the same pointers: DirTable in order of creation, the other two
// sorted for their path tables. Slots below DirCount are filled, those from it to MaxDirs are
// null.
std::vector<TFolderEntry*> DirTable;
std::vector<TFolderEntry*> IsoDirTable;
std::vector<TFolderEntry*> JolietDirTable;
std::vector<TFileEntry*> FileTable;
int32_t DirCount = 0, FileCount = 0, MaxDirs = 0, MaxFiles = 0;
// In steps of 15 minutes, set when the compilation is cleared: a bias of -60 minutes gives 4.
int16_t TimeZoneOffset = 0;
uint8_t ZeroBlock[2048];

// Entries of one long chain by the hash of their upper-cased long name, so
// that a folder of many thousands of files is not searched end to end for
// every file added.
struct TEntryNameIndex {
  // The key is a hash, so different names can share one; whoever looks up here still has to
  // compare the name or the pointer.
  std::unordered_multimap<size_t, TFileEntry*> byName;
};

TFolderEntry::TFolderEntry() = default;
TFolderEntry::~TFolderEntry() = default;

namespace {

// Chains longer than this get a name index.
constexpr uint32_t kIndexedChainLength = 8;

// Folders by path; the first folder in DirTable order for each path.
std::unordered_map<std::string, TFolderEntry*> gDirByPath;

// Upper-casing first lets "Readme" and "README" meet under one key. Letters outside ASCII keep
// their case.
size_t NameHash(const std::string& longName) { return std::hash<std::string>()(UpperAscii(longName)); }

// Takes the entry out of its folder's name index, found under its name of now.
void DropIndexedName(TEntryNameIndex& index, const TFileEntry* entry) {
  // The hash comes from the present LongName, so this must run before the name changes, or the old
  // index item would stay behind. The pointer decides among entries that share the hash.
  auto range = index.byName.equal_range(NameHash(entry->LongName));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == entry) {
      index.byName.erase(it);
      return;
    }
  }
}

// Closes the gap by shifting, which keeps the order of the others. `count` is the number of filled
// slots before the removal; the caller lowers it once all three tables are done.
void RemoveSlot(std::vector<TFolderEntry*>& table, int32_t count, TFolderEntry* dir) {
  for (int32_t i = count - 1; i >= 0; --i) {
    if (table[i] == dir) {
      std::copy(table.begin() + i + 1, table.begin() + count, table.begin() + i);
      table[count - 1] = nullptr;
      return;
    }
  }
}

}  // namespace

// Deletes every record, so folder and entry pointers held from before are invalid afterwards. The
// old counts bound the deletion and are reset only after it. A negative capacity becomes 0.
void FreeCompilationTables(int32_t fileCapacity, int32_t dirCapacity) {
  for (int32_t i = 0; i < FileCount; ++i) delete FileTable[i];
  for (int32_t i = 0; i < DirCount; ++i) delete DirTable[i];
  gDirByPath.clear();
  DirTable.clear();
  IsoDirTable.clear();
  JolietDirTable.clear();
  FileTable.clear();
  DirTable.shrink_to_fit();
  IsoDirTable.shrink_to_fit();
  JolietDirTable.shrink_to_fit();
  FileTable.shrink_to_fit();
  MaxDirs = std::max<int32_t>(dirCapacity, 0);
  MaxFiles = std::max<int32_t>(fileCapacity, 0);
  DirTable.assign(MaxDirs, nullptr);
  IsoDirTable.assign(MaxDirs, nullptr);
  JolietDirTable.assign(MaxDirs, nullptr);
  FileTable.assign(MaxFiles, nullptr);
  DirCount = 0;
  FileCount = 0;
  std::memset(ZeroBlock, 0, sizeof ZeroBlock);
}

// Gives null when the table is full. The folder has no path yet, so the caller fills in Path and
// then calls IndexDirPath, or lookups by path will not find it.
TFolderEntry* NewDirRecord() {
  if (DirCount >= MaxDirs) return nullptr;
  TFolderEntry* dir = new TFolderEntry();
  DirTable[DirCount] = dir;
  IsoDirTable[DirCount] = dir;
  JolietDirTable[DirCount] = dir;
  ++DirCount;
  return dir;
}

TFileEntry* NewFileRecord() {
  if (FileCount >= MaxFiles) return nullptr;
  TFileEntry* entry = new TFileEntry();
  FileTable[FileCount++] = entry;
  return entry;
}

// Frees the record alone: the folder's entries and its own entry in the parent are the caller's to
// remove, as DeleteEntry does.
void RemoveDirRecord(TFolderEntry* dir) {
  // The map may hold another folder of the same path, whose item must stay; hence the pointer is
  // compared as well.
  auto it = gDirByPath.find(dir->Path);
  bool wasIndexed = it != gDirByPath.end() && it->second == dir;
  RemoveSlot(DirTable, DirCount, dir);
  RemoveSlot(IsoDirTable, DirCount, dir);
  RemoveSlot(JolietDirTable, DirCount, dir);
  --DirCount;
  if (wasIndexed) {
    // The old item has to go first, since emplace leaves an existing key untouched. The search for
    // a successor starts at slot 1 because slot 0 is the root.
    gDirByPath.erase(it);
    // Another folder of the same path (possible only for names holding a
    // backslash) takes its place.
    for (int32_t i = 1; i < DirCount; ++i) {
      if (DirTable[i]->Path == dir->Path) {
        gDirByPath.emplace(dir->Path, DirTable[i]);
        break;
      }
    }
  }
  delete dir;
}

// The entry must be unlinked from its chain beforehand, or the chain would point to freed memory.
// The search runs from the end, where the newest entries are.
void RemoveFileRecord(TFileEntry* entry) {
  for (int32_t i = FileCount - 1; i >= 0; --i) {
    if (FileTable[i] == entry) {
      std::copy(FileTable.begin() + i + 1, FileTable.begin() + FileCount, FileTable.begin() + i);
      FileTable[--FileCount] = nullptr;
      break;
    }
  }
  delete entry;
}

// Expects the form DirPathOf makes: upper case, no final backslash. The root is not in the map;
// FindDir answers for it.
TFolderEntry* LookupDirPath(const std::string& upperPath) {
  auto it = gDirByPath.find(upperPath);
  return it == gDirByPath.end() ? nullptr : it->second;
}

// The path must be final here. A second folder of the same path does not displace the first.
void IndexDirPath(TFolderEntry* dir) { gDirByPath.emplace(dir->Path, dir); }

// LongName must be set already, as it may be hashed here. LastEntry is read only when the chain is
// not empty.
void AppendEntry(TFolderEntry* dir, TFileEntry* entry) {
  entry->Next = nullptr;
  if (!dir->FirstEntry)
    dir->FirstEntry = entry;
  else
    dir->LastEntry->Next = entry;
  dir->LastEntry = entry;
  ++dir->ChainLength;
  if (dir->NameIndex) {
    dir->NameIndex->byName.emplace(NameHash(entry->LongName), entry);
  } else if (dir->ChainLength > kIndexedChainLength) {
    // The ninth entry triggers this. It is linked in already, so the walk over the chain indexes
    // it along with the eight before it.
    dir->NameIndex = std::make_unique<TEntryNameIndex>();
    for (TFileEntry* e = dir->FirstEntry; e; e = e->Next) dir->NameIndex->byName.emplace(NameHash(e->LongName), e);
  }
}

// The chain is linked one way, so the predecessor is found by walking from the start. An entry
// that is not in this folder changes nothing.
void UnlinkEntry(TFolderEntry* dir, TFileEntry* entry) {
  TFileEntry* previous = nullptr;
  TFileEntry* e = dir->FirstEntry;
  while (e && e != entry) {
    previous = e;
    e = e->Next;
  }
  if (!e) return;
  if (previous)
    previous->Next = entry->Next;
  else
    dir->FirstEntry = entry->Next;
  // When the only entry goes, `previous` is null, and LastEntry becomes null with FirstEntry.
  if (dir->LastEntry == entry) dir->LastEntry = previous;
  --dir->ChainLength;
  // The index stays even when the chain shrinks below the limit again, so AppendEntry goes on
  // feeding it.
  if (dir->NameIndex) DropIndexedName(*dir->NameIndex, entry);
}

// Renaming must go through here: assigning LongName directly would leave the entry filed under the
// old hash, where neither a lookup nor a later removal finds it.
void RenameEntry(TFolderEntry* dir, TFileEntry* entry, const std::string& longName) {
  if (dir->NameIndex) {
    DropIndexedName(*dir->NameIndex, entry);
    dir->NameIndex->byName.emplace(NameHash(longName), entry);
  }
  entry->LongName = longName;
}

namespace {
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
// Compares without building upper-cased copies, by the same ASCII rule as NameHash, so names equal
// here also share a hash.
bool SameUpperAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}
}  // namespace

TFileEntry* FindEntryByName(const TFolderEntry* dir, const std::string& longName) {
  const std::string& wanted = longName;
  if (dir->NameIndex) {
    auto range = dir->NameIndex->byName.equal_range(NameHash(wanted));
    TFileEntry* match = nullptr;
    int matches = 0;
    for (auto it = range.first; it != range.second; ++it) {
      if (SameUpperAscii(it->second->LongName, wanted)) {
        match = it->second;
        ++matches;
      }
    }
    // No match in the index is a final answer, since it covers the whole chain. For duplicates the
    // index promises no chain order, so the walk below decides.
    if (matches <= 1) return match;
    // Several entries of one name (a handler renamed them so): the first in the chain.
  }
  for (TFileEntry* e = dir->FirstEntry; e; e = e->Next)
    if (SameUpperAscii(e->LongName, wanted)) return e;
  return nullptr;
}

// ---- Names ----

std::string UpperAscii(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

namespace {
bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
}  // namespace

// ASCII text has the same bytes in both encodings, so the platform conversion is needed only for
// other names.
std::string AnsiBytes(const std::string& utf8) { return IsAscii(utf8) ? utf8 : platform::AnsiFromUtf8(utf8); }

std::u16string JolietChars(const std::string& utf8) {
  if (IsAscii(utf8)) return std::u16string(utf8.begin(), utf8.end());
  return platform::WideFromUtf8(utf8);
}

// Counts UTF-16 units, not code points: a character outside the basic plane counts as two.
size_t JolietLength(const std::string& utf8) { return IsAscii(utf8) ? utf8.size() : JolietChars(utf8).size(); }

// Fills exactly n bytes with no terminating zero: "AB" into 4 bytes gives 41 42 20 20 in hex.
// Longer text is cut.
void CopyIsoText(const std::string& text, uint8_t* dest, size_t n) {
  std::string bytes = AnsiBytes(text);
  for (size_t i = 0; i < n; ++i) dest[i] = i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : ' ';
}

// Writes each unit high byte first and pads with spaces. n counts bytes: "A" with n = 4 gives 00
// 41 00 20, and with an odd n the last byte is left untouched.
void CopyJolietText(const std::string& text, uint8_t* dest, size_t n) {
  std::u16string chars = JolietChars(text);
  for (size_t i = 0; i < n / 2; ++i) {
    char16_t c = i < chars.size() ? chars[i] : u' ';
    dest[2 * i] = static_cast<uint8_t>(c >> 8);
    dest[2 * i + 1] = static_cast<uint8_t>(c & 0xFF);
  }
}

// ---- Path-table order ----

namespace {

// The names of the folders as ranks: equal names share a rank, and ranks
// order as the names' code-page bytes do (unsigned, a proper prefix
// first), so comparing ranks is comparing names.
void RankNames(TDirTableKind kind) {
  std::vector<std::pair<std::string, TFolderEntry*>> names;
  names.reserve(DirCount);
  for (int32_t i = 0; i < DirCount; ++i) {
    TFolderEntry* d = DirTable[i];
    names.emplace_back(AnsiBytes(kind == TDirTableKind::Iso ? d->IsoName : d->LongName), d);
  }
  // The order among equal names does not matter, because they receive the same rank: A, B, B, C
  // become 0, 1, 1, 2.
  std::sort(names.begin(), names.end(),
            [](const std::pair<std::string, TFolderEntry*>& a, const std::pair<std::string, TFolderEntry*>& b) {
              return a.first < b.first;
            });
  uint32_t rank = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0 && names[i].first != names[i - 1].first) ++rank;
    (kind == TDirTableKind::Iso ? names[i].second->IsoNameRank : names[i].second->JolietNameRank) = rank;
  }
}

// The key of one folder as one number: the first part in the high word,
// the name's rank in the low word, so that a > b of keys is the
// comparison of the table.
uint64_t KeyOf(const TFolderEntry* d, TSortKey key, TDirTableKind kind) {
  // Level 2 with rank 5 gives 0x0000000200000005, so the rank counts only between equal first
  // parts. The ranks must be fresh from RankNames for the two keys that use them.
  uint64_t rank = kind == TDirTableKind::Iso ? d->IsoNameRank : d->JolietNameRank;
  switch (key) {
    case TSortKey::LevelAndName: return (uint64_t(uint32_t(d->Level)) << 32) | rank;
    case TSortKey::ParentAndName: return (uint64_t(uint32_t(d->Parent->Number)) << 32) | rank;
    case TSortKey::Number: return uint32_t(d->Number);
    case TSortKey::Parent: return uint32_t(d->Parent->Number);
  }
  return 0;
}

// The sort of the path-table order: passes with a gap halved from n,
// each gap repeated until a pass swaps nothing. Keys stay fixed during
// one sort (numbers change only in the renumbering after it).
void SortRanked(TDirTableKind kind, TSortKey key) {
  std::vector<TFolderEntry*>& table = kind == TDirTableKind::Iso ? IsoDirTable : JolietDirTable;
  // Slot 0, the root, takes no part in the sort, so n counts the other folders. With n = 10 the
  // gaps are 5, 2 and 1.
  const int32_t n = DirCount - 1;
  if (n > 1) {
    std::vector<uint64_t> keys(size_t(n) + 1);
    // Computed once, with the same indexes as the table; each swap below moves key and folder
    // together.
    for (int32_t i = 1; i <= n; ++i) keys[i] = KeyOf(table[i], key, kind);
    int32_t gap = n;
    do {
      gap /= 2;
      bool swapped;
      do {
        swapped = false;
        for (int32_t i = 1; i <= n - gap; ++i) {
          if (keys[i] > keys[i + gap]) {
            std::swap(keys[i], keys[i + gap]);
            std::swap(table[i], table[i + gap]);
            swapped = true;
          }
        }
      } while (swapped);
    } while (gap > 1);
  }
  // Renumbers from 1, the root included. Number belongs to the folder, not to the table, so a sort
  // of one kind overwrites the numbers left by the other, and the next sort by parent sees the new
  // ones.
  for (int32_t k = 0; k <= n && k < DirCount; ++k) table[k]->Number = k + 1;
}

// Parent numbers and own numbers never decrease along the table.
bool InPathTableOrder(const std::vector<TFolderEntry*>& table, int32_t from) {
  // Right after a sort of the same table the own numbers rise by one each, so then only the parent
  // numbers can fail the test.
  int32_t lastParent = 0, lastNumber = 0;
  for (int32_t i = from; i < DirCount; ++i) {
    int32_t parent = table[i]->Parent->Number, number = table[i]->Number;
    if (parent < lastParent || number < lastNumber) return false;
    lastParent = parent;
    lastNumber = number;
  }
  return true;
}

}  // namespace

void SortDirs(TDirTableKind kind, TSortKey key) {
  if (key == TSortKey::LevelAndName || key == TSortKey::ParentAndName) RankNames(kind);
  SortRanked(kind, key);
}

// The sort by level comes first so that parents are numbered before their children; sorting by
// parent number builds on that.
void OrderDirs() {
  if (DirCount <= 0) return;
  RankNames(TDirTableKind::Iso);
  RankNames(TDirTableKind::Joliet);
  SortRanked(TDirTableKind::Iso, TSortKey::LevelAndName);
  SortRanked(TDirTableKind::Iso, TSortKey::ParentAndName);
  SortRanked(TDirTableKind::Joliet, TSortKey::LevelAndName);
  SortRanked(TDirTableKind::Joliet, TSortKey::ParentAndName);
  // Every round of the ISO pass settles one more level of the tree, so
  // the rounds are bounded by its depth; the guard only keeps a broken
  // tree from looping.
  int32_t guard = DirCount + 2;
  for (;;) {
    do {
      // Each sort renumbers, which can change the parent numbers the previous sort used. The round
      // is therefore repeated until the parents stand in order too.
      SortRanked(TDirTableKind::Iso, TSortKey::Number);
      SortRanked(TDirTableKind::Iso, TSortKey::Parent);
      SortRanked(TDirTableKind::Iso, TSortKey::Number);
      SortRanked(TDirTableKind::Iso, TSortKey::ParentAndName);
    } while (!InPathTableOrder(IsoDirTable, 1) && --guard > 0);
    // The numbers still come from the ISO pass here, so this sort first puts the Joliet table in
    // ISO order. If the parents are then out of order, the ISO rounds start again with the new
    // numbers.
    SortRanked(TDirTableKind::Joliet, TSortKey::Number);
    SortRanked(TDirTableKind::Joliet, TSortKey::Parent);
    if (InPathTableOrder(JolietDirTable, 0) || --guard <= 0) break;
  }
}

// ---- Dates ----

namespace {

// Days from 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day at the year's end: January and February
  // belong to the year before. For 1 January 1970 this gives y = 1969, era 4, yoe 369, doy 306 and
  // doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so the shift by 399 makes negative years round down to their
  // era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 leads to doy 306 and mp 10, the eleventh month from March,
// so January; the last line then raises the year from 1969 to 1970.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

constexpr int64_t kDelphiEpochFrom1970 = -25569;  // 30 December 1899
constexpr double kMsPerDay = 86400000.0;

bool ValidDate(int y, int m, int d) {
  // The month is checked before it serves as an index into `days`.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

// Whole days since the epoch plus the fraction of the day: noon on 1 January 1970 is 25569.5.
// Nothing is validated here, so the caller passes a real date.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  double days = static_cast<double>(DaysFromCivil(year, unsigned(month), unsigned(day)) - kDelphiEpochFrom1970);
  return days + (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + ms) / kMsPerDay;
}

TDecodedDateTime DecodeDateTime(TDateTime value) {
  // Rounding down keeps the time of day positive before the epoch, matching EncodeDateTime: -0.25
  // is day -1 at 18:00.
  double whole = std::floor(value);
  int64_t days = static_cast<int64_t>(whole);
  int64_t ms = std::llround((value - whole) * kMsPerDay);
  // A fraction just below 1 can round to a full day of milliseconds; carried over, it reads as
  // midnight of the next day rather than hour 24.
  if (ms >= 86400000) {
    ++days;
    ms -= 86400000;
  }
  TDecodedDateTime r{};
  CivilFromDays(days + kDelphiEpochFrom1970, r.year, r.month, r.day);
  r.hour = static_cast<int>(ms / 3600000);
  r.minute = static_cast<int>(ms / 60000 % 60);
  r.second = static_cast<int>(ms / 1000 % 60);
  r.millisecond = static_cast<int>(ms % 1000);
  return r;
}

// The date is in the high word, the time in the low one, with seconds in steps of two: 0x00216000
// is noon on 1 January 1980. A value of 0 has month 0 and is refused. On failure `result` stays as
// it was, and EntryDate takes the present time instead.
bool DateTimeFromDos(uint32_t dosTime, TDateTime& result) {
  uint32_t date = dosTime >> 16, time = dosTime & 0xFFFF;
  int year = 1980 + int(date >> 9), month = int((date >> 5) & 15), day = int(date & 31);
  int hour = int(time >> 11), minute = int((time >> 5) & 63), second = int(time & 31) * 2;
  if (!ValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return false;
  result = EncodeDateTime(year, month, day, hour, minute, second, 0);
  return true;
}

TDateTime NowDateTime() {
  platform::LocalTime t = platform::Now();
  return EncodeDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}
