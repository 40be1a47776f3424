#pragma once
// The compilation tree: folder records (TFolderEntry), entry records (TFileEntry)
// and the four process-wide tables that own them; the ISO 9660 and Joliet
// names and text fields; the path-table order of the folders.
//
// The tables are shared by every burner object of the process; they are
// changed only on the caller's thread while no recording runs (the
// recording threads read them after the image is prepared). The one field
// a recording thread writes is ContentsAtListing: the read-ahead cache of
// the session lets go of a file's kept bytes once it has queued them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;

struct TFileEntry;
struct TEntryNameIndex;

// One folder, the root included.
struct TFolderEntry {
  std::string IsoName;         // root: "CD_ROOT"
  std::string LongName;        // root: "CD Root Directory"
  int64_t IsoSize = 0;         // bytes of the ISO 9660 directory extent (multiple of 2048)
  int64_t JolietSize = 0;      // same for the Joliet extent
  std::string Path;            // "\" for the root, else \A\B of the long names, upper case
  uint32_t IsoOffset = 0;      // blocks from the start of the ISO directory area
  uint32_t JolietOffset = 0;   // same for the Joliet directory area
  int Level = 1;               // 1 for the root
  int32_t Number = 0;          // 1-based position in the path-table order
  bool Carried = false;        // made for the entries of an earlier session
  TFolderEntry* Parent = nullptr;   // the root is its own parent
  TFileEntry* FirstEntry = nullptr;

  // Book-keeping of the tree, not part of any structure on disc.
  TFileEntry* LastEntry = nullptr;      // end of the chain, for appending
  uint32_t ChainLength = 0;
  std::unique_ptr<TEntryNameIndex> NameIndex;  // built for long chains
  uint32_t IsoNameRank = 0, JolietNameRank = 0;  // order of the names' code-page bytes, for the sort

  TFolderEntry();
  ~TFolderEntry();
};

// One file, or the entry of a folder (other than the root) in its parent's chain.
struct TFileEntry {
  std::string IsoName;       // upper case, without ";1"
  std::string LongName;      // Joliet name; matched without regard to case
  std::string SourcePath;    // local file whose data is written; empty for folders
  TDateTime DateTime = 0;
  int64_t IsoSize = 0;
  int64_t JolietSize = 0;
  uint32_t IsoLocation = 0;     // relative while laid out; see the layout
  uint32_t JolietLocation = 0;
  int32_t Attr = 0;             // Windows attributes: 10h folder entry, 02h hidden
  TFolderEntry* Dir = nullptr;       // the folder a folder entry stands for
  TFileEntry* Next = nullptr;
  // The file's IsoSize bytes as the listing read them while it checked that
  // the file opens (small files of a compilation for an image file), written
  // from here instead of opening the file again; null: read at its turn.
  std::shared_ptr<const std::vector<uint8_t>> ContentsAtListing;
  // The session's list of digests, which the writer fills in from the
  // bytes it sends: no source file.
  bool ChecksumList = false;
  // A file of an earlier session listed again: its data lies on the disc
  // already, where that session put it, and nothing of it is written. One
  // piece per directory record (a file of 4 GiB and more has several), in
  // blocks from the start of the disc. Empty for a file this session writes.
  struct TCarriedPiece {
    uint32_t Extent = 0;
    uint32_t Size = 0;
  };
  std::vector<TCarriedPiece> CarriedPieces;
  // Listed from an earlier session (a file or a folder entry), not from a
  // local source.
  bool Carried = false;

  bool IsFolder() const { return (Attr & 0x10) != 0; }
  bool IsHidden() const { return (Attr & 0x02) != 0; }
};

// ---- Process-wide tables ----
// Each table's length is its capacity; DirCount/FileCount slots are used.
extern std::vector<TFolderEntry*> DirTable;        // creation order, root at 0
extern std::vector<TFolderEntry*> IsoDirTable;     // ISO path-table order after the sort
extern std::vector<TFolderEntry*> JolietDirTable;  // Joliet path-table order after the sort
extern std::vector<TFileEntry*> FileTable;       // creation order
extern int32_t DirCount, FileCount, MaxDirs, MaxFiles;
// Negated time-zone bias in minutes / 15, truncated toward zero.
extern int16_t TimeZoneOffset;
// A block of zeros: the padding source of the layout and the writers.
extern uint8_t ZeroBlock[2048];

constexpr int32_t kDefaultMaxFiles = 65535;
constexpr int32_t kDefaultMaxDirs = 8191;

// Frees every record and sets the capacities (the tables hold no entry afterwards).
void FreeCompilationTables(int32_t fileCapacity, int32_t dirCapacity);
// Appends to the tables; nullptr when the capacity is exhausted.
TFolderEntry* NewDirRecord();
TFileEntry* NewFileRecord();
// Removes from the tables (later slots move down) and frees.
void RemoveDirRecord(TFolderEntry* dir);
void RemoveFileRecord(TFileEntry* entry);

// Folder lookup by upper-case path (not the root); the first folder in
// DirTable order with that path, nullptr if none.
TFolderEntry* LookupDirPath(const std::string& upperPath);
void IndexDirPath(TFolderEntry* dir);  // after its Path is set

// The entry chain of a folder.
void AppendEntry(TFolderEntry* dir, TFileEntry* entry);
void UnlinkEntry(TFolderEntry* dir, TFileEntry* entry);
// Gives an entry of the chain a new long name (the entry keeps its place).
void RenameEntry(TFolderEntry* dir, TFileEntry* entry, const std::string& longName);
// First entry whose upper-cased long name equals the upper-cased name.
TFileEntry* FindEntryByName(const TFolderEntry* dir, const std::string& longName);

// ---- Names ----
// ASCII letters a..z only; every other byte stays.
std::string UpperAscii(const std::string& s);
// The ANSI code-page bytes of a name or text (ISO 9660 fields).
std::string AnsiBytes(const std::string& utf8);
// UTF-16 code units of a name (Joliet fields).
std::u16string JolietChars(const std::string& utf8);
size_t JolietLength(const std::string& utf8);

// Space-padded ISO text field of n bytes (the caller upper-cases first).
void CopyIsoText(const std::string& text, uint8_t* dest, size_t n);
// UCS-2 big-endian text field of n bytes (n/2 characters), padded with 00 20.
void CopyJolietText(const std::string& text, uint8_t* dest, size_t n);

// ---- Unique ISO 9660 names ----
// Every later entry of a folder whose ISO 9660 name an earlier one has
// (compared as readers do, without ";1" and a file's final dot) gets
// NAME~n.EXT with a number no entry of the folder has; the layout runs it
// for every folder before the sort. `spellings` is room the caller keeps
// from one folder to the next.
void MakeFolderIsoNamesUnique(TFolderEntry* dir, std::vector<std::string_view>& spellings);

// ---- Path-table order ----
enum class TDirTableKind { Iso, Joliet };
enum class TSortKey { LevelAndName, ParentAndName, Number, Parent };
// Sorts the table (the root at index 0 stays) and renumbers all folders.
void SortDirs(TDirTableKind table, TSortKey key);
// The whole ordering the layout runs: one order for both path tables.
void OrderDirs();

// ---- Dates ----
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms);
struct TDecodedDateTime {
  int year, month, day, hour, minute, second, millisecond;
};
TDecodedDateTime DecodeDateTime(TDateTime value);
// False when the DOS date or time is invalid.
bool DateTimeFromDos(uint32_t dosTime, TDateTime& result);
TDateTime NowDateTime();
