#pragma once
// The burner component: the device object plus the compilation tree, the
// image layout of one ISO 9660 session with a Joliet tree, its metadata
// blocks built in memory, and the settings and events the service module
// and the recording engine use.
//
// Threads: the compilation, the layout and PrepareImage run on the
// caller's thread and never while a recording runs; the recording threads
// only read FileTable and MetadataStream after PrepareImage.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/scsi_device.h"
#include "image/compilation_tree.h"
#include "image/memory_stream.h"
#include "platform/file_probe.h"
#include "platform/files.h"

namespace image {
struct SessionRecords;
}

// ---- Events ----
using TNotifyEvent = std::function<void(void* sender)>;
// The handler may change the names and the date, and set or clear skip.
using TAddFileEvent = std::function<void(void* sender, const std::string& fullPath, std::string& longFileName,
                                         std::string& shortFileName, TDateTime& dateTime, int32_t attr,
                                         int64_t fileSize, bool& skip)>;
// Only skip is used afterwards.
using TAddDirEvent = std::function<void(void* sender, std::string& longName, std::string& shortName, bool& skip)>;
// error is empty when the operation succeeded.
using TWriteDoneEvent = std::function<void(void* sender, const std::string& error)>;

// Why the compilation left out an entry it was asked to take.
enum class TRefusalReason {
  NameTooLong,        // long name of 110 characters or more, or a name no record can hold
  AlreadyExists,      // same long name in the folder and ReplaceFile off
  FileTooLarge,       // larger than LargestFileBytes: 4 GiB or more for a CD
  CapacityExhausted,  // MaxFiles or MaxDirs reached
  LinkedFolder,       // a folder reached through a link or junction: it may lead back into the tree
  Unreadable,         // a folder that cannot be listed, an entry whose attributes cannot be read
  CannotOpen,         // a file that cannot be opened for reading
};
struct TRefusedEntry {
  std::string SourcePath;  // the local file or folder
  std::string DestPath;    // the folder of the compilation it was meant for
  TRefusalReason Reason;
  std::string SystemText;  // the system's reason for Unreadable and CannotOpen
};
using TEntryRefusedEvent = std::function<void(void* sender, const TRefusedEntry& refused)>;
// The operation log's line for a refused entry:
// "Не добавлено к записи: " + quotation mark + the source path + quotation mark + " (" + the reason + ")."
// with ": " + the system's text after the reason where there is one.
std::string RefusalLogText(const TRefusedEntry& refused);

// Copy of the system area and volume descriptors of the last prepared image.
constexpr size_t kImageHeaderSize = 65537;
extern uint8_t ImageHeader[kImageHeaderSize];
extern uint32_t ImageHeaderLength;

constexpr int64_t kBlockSize = 2048;
// 0 for 0, else bytes / 2048 rounded up.
int64_t BlocksOf(int64_t bytes);

// Where a session is laid out: block 0 for an image file and a blank
// disc; on a disc with sessions where the drive takes the next one
// (recording/ asks the drive).
struct TSessionPlacement {
  int64_t Start = 0;
  // The volume descriptors of a session laid out at block 0, which the new
  // header takes over: PrepareImage puts them 16 blocks before the new
  // session so that the old one stays readable there. Empty otherwise.
  std::vector<uint8_t> KeptDescriptors;
};

// What CarryEarlierEntries listed of an earlier session: its files and
// folders now in the compilation, and those whose path the compilation
// had already (the compilation's entry is the one listed).
struct TCarriedCount {
  int32_t Files = 0;
  int32_t Folders = 0;
  int32_t Replaced = 0;
};

class TBurner : public TSCSIDevice {
 public:
  explicit TBurner(void* owner = nullptr);  // Create(AOwner)
  ~TBurner() override;                      // Destroy

  // ---- Component ----
  std::string Name;
  intptr_t Tag = 0;

  // ---- Published settings (the device's own are inherited) ----
  bool ReplaceFile = false;
  bool FinalizeTrack = true;
  bool PerformOPC = false;
  bool JolietFileSystem = true;
  bool WritePostGap = true;
  // Bytes of small files (kSmallFileContentsLimit and less) that the listing
  // reads and keeps in memory while it checks that they open, in all, so
  // that each such file is opened once; 0 (the start and after
  // ClearCompilation): every file is read at its turn.
  int64_t ListingContentsBudget = 0;
  static constexpr int64_t kSmallFileContentsLimit = 65536;
  // The budget of a compilation for an image file, which is written at once.
  static constexpr int64_t kImageListingContentsBudget = 64 * 1048576;
  // Files larger than this are refused (FileTooLarge). ClearCompilation
  // sets what an ISO 9660 volume can address (a file of 4 GiB or more is
  // recorded in several sections); a burn sets LargestFileOn its disc.
  int64_t LargestFileBytes = kLargestVolumeFileBytes;
  // Block numbers have 32 bits: a file ends below block 2^32, with room
  // left for the structures before it.
  static constexpr int64_t kLargestVolumeFileBytes = 0xFFFF0000ll * 2048;
  // A CD (and a disc of unknown type, taken for one) holds no file of
  // 4 GiB: 4 GiB - 1, as one directory record gives it; any other disc
  // what the volume can address.
  static int64_t LargestFileOn(uint16_t discType);
  // The session also holds, hidden in its root, the list of its files with
  // their SHA-256 digests (image/checksum_list.h), laid out after all file
  // data; the writer fills it in from the bytes it sends.
  bool StoreChecksums = false;
  // The list's entry in the root, once BuildLayout placed one; null when
  // StoreChecksums is off, or when the root holds a file of that name
  // already or the compilation has no room for one more entry.
  TFileEntry* ChecksumListEntry() const;
  std::string IdVolume, IdSystem, IdVolumeSet, IdPublisher, IdPreparer, IdApplication;
  std::string FileCopyright, FileAbstract, FileBibliographic;
  TDateTime DateCreation = 0, DateModification = 0;
  // The descriptors' creation date of the image being prepared: DateCreation,
  // or the moment PrepareImage ran when that is 0 (never set).
  TDateTime VolumeDate = 0;
  TDateTime DateEffective = 0, DateExpiration = 0;  // not written to the image
  std::string ISOFileName;
  int32_t CacheSize() const { return cacheSize_; }
  // Below 2 MiB becomes 2 MiB; rounded down to a multiple of 2048.
  void SetCacheSize(int32_t value);
  const std::string& Version() const { return version_; }
  void SetVersion(const std::string& value);  // the version always reads "1.21"

  // ---- Published events ----
  TAddFileEvent OnAddFile;
  TAddDirEvent OnAddDir;
  TWriteDoneEvent OnWriteDone;
  TNotifyEvent OnFinalizingTrack;

  // Each entry the compilation refuses, as it happens (also kept in
  // RefusedEntries until the next ClearCompilation).
  TEntryRefusedEvent OnEntryRefused;
  std::vector<TRefusedEntry> RefusedEntries;

  // ---- Compilation tree ----
  TFolderEntry* RootDir = nullptr;
  // The burner whose compilation the process-wide tables hold now: the last
  // one that cleared them. Compared by object, not by root address, since a
  // freed root's address comes back for the next burner's root.
  static const TBurner* TablesOwner;
  bool LastFolderOnly = false;
  bool ClearCompilation(int32_t fileCapacity, int32_t dirCapacity);
  bool ResetCompilation();
  // The compilation's own folders (the root not counted) and entries: what
  // CarryEarlierEntries listed is not counted.
  int32_t DirectoryCount() const;
  int32_t EntryCount() const;
  // Lists every file and folder of an earlier session (its records read
  // back) in the compilation as well, pointing at the blocks where they
  // are on the disc: the layout gives them records and no data. An entry
  // whose path the compilation has is the compilation's; names, sizes and
  // capacities are held to the compilation's rules, with their refusals.
  // The ISO 9660 names come from the session's ISO 9660 tree where a file
  // pairs them, else from the long name as for a local entry.
  TCarriedCount CarryEarlierEntries(const image::SessionRecords& records);
  // Entries (files and folder entries) and folders CarryEarlierEntries put
  // in the compilation since ClearCompilation.
  int32_t CarriedEntries() const { return carriedEntries_; }
  int32_t CarriedFolders() const { return carriedFolders_; }
  // 1 found (added or refused), -1 no such file, 0 destination not found.
  int InsertFile(const std::string& destPath, const std::string& sourceFile, bool keepSourcePath);
  int InsertDir(const std::string& destPath, const std::string& folder, const std::string& mask, int32_t attr,
                bool recursive, bool keepSourcePath, bool archiveOnly);
  int AddDirContents(TFolderEntry* dir, std::string folder, std::string mask, int32_t attr, bool recursive,
                     bool keepSourcePath, bool archiveOnly);
  TFolderEntry* MakeDir(TFolderEntry* parent, const std::string& name, int32_t attr);
  TFolderEntry* AddDir(TFolderEntry* parent, const platform::FileFindData& searchRec);
  // 1 added or replaced, 0 refused.
  // contents: the file's bytes read at the listing, kept with its entry.
  int AddFile(TFolderEntry* dir, const platform::FileFindData& searchRec, const std::string& sourcePath,
              std::shared_ptr<const std::vector<uint8_t>> contents = nullptr);
  TFolderEntry* ForceDirPath(const std::string& path);
  TFolderEntry* FindDir(const std::string& path) const;
  TFileEntry* FindEntry(TFolderEntry* dir, const std::string& longName) const;
  bool DeleteDir(TFolderEntry*& dir);
  bool DeleteEntryByName(const std::string& dirPath, const std::string& longName);
  void DeleteEntry(TFolderEntry* dir, TFileEntry* entry);
  static std::string DirPathOf(const TFolderEntry* dir);
  // The 14-character alternate-name field of a search record built by name.
  static std::string MakeShortName(const std::string& name);

  // ---- Layout (set by BuildLayout; 64-bit block numbers and byte counts) ----
  int64_t SessionStart = 0;
  int64_t IsoLPathTable = 0, IsoMPathTable = 0, JolietLPathTable = 0, JolietMPathTable = 0;
  uint32_t IsoPathTableSize = 0, JolietPathTableSize = 0;
  int64_t IsoDirArea = 0, JolietDirArea = 0;
  int64_t IsoDirBytes = 0, JolietDirBytes = 0;
  int64_t PadBlocks = 0;
  int64_t FirstFileLocation = 0;
  int64_t TotalFileBlocks = 0;
  int64_t VolumeEnd = 0;
  int64_t BlocksToWrite = 0;
  TMemoryStream MetadataStream;

  // Lays the compilation out as one session at the placement's start. The
  // command trace is off from here to the next PrepareImage.
  bool BuildLayout(const TSessionPlacement& placement = TSessionPlacement());
  bool PrepareImage();
  int64_t ImageBlocksToWrite() const;
  // The entries of the compilation whose records and data all lie in the
  // session's first `blocks` blocks (what a session cut short got out).
  int32_t EntriesWithin(int64_t blocks) const;
  // What the session was laid out with (the placement's descriptors).
  std::vector<uint8_t> KeptDescriptors;

  // ---- Writers: each appends to MetadataStream ----
  void WritePrimaryDescriptor();
  void WriteJolietDescriptor();
  void WriteTerminator();
  void WritePathTable(bool joliet, int64_t base, bool bigEndian);
  void WriteDirectory(bool joliet, const TFolderEntry* dir, int64_t dirBase, int64_t fileBase);

 private:
  TFolderEntry* NewFolder();
  TFileEntry* NewEntry();
  bool OpensForReading(const platform::FileProbe& probe, const std::string& sourcePath, TFolderEntry* dir);
  void Refuse(const std::string& sourcePath, const TFolderEntry* dest, TRefusalReason reason,
              const std::string& systemText = std::string());
  std::string DestinationFromSource(std::string folderPart, bool wholeWithoutDrive, const std::string& prefix) const;
  // The steps of AddDirContents.
  TFolderEntry* MirroredDestination(const TFolderEntry* dir, const std::string& folder);
  bool EntersSubfolder(TFolderEntry* dir, const std::string& folder, const platform::FileFindData& rec);
  int AddSubfolders(TFolderEntry* dir, const std::string& folder, const std::string& mask, int32_t attr,
                    bool archiveOnly, std::string& refusal);
  int AddFiles(TFolderEntry* dir, const std::string& folder, const std::string& mask, int32_t attr, bool archiveOnly,
               int result, std::string& refusal);
  int AddFileBatch(TFolderEntry* dir, const std::string& folder, const std::vector<platform::FileFindData>& batch,
                   int32_t excluded, bool archiveOnly, int result);
  // Names each folder's entries uniquely and sizes its directory extents,
  // one folder at a time (its entries are walked while they are at hand);
  // AssignDirectoryExtents then places the extents one after another.
  void SizeDirectories();
  void AssignDirectoryExtents(bool joliet);
  void AssignFileLocations();
  // Adds or removes the list's entry as StoreChecksums says, and sizes it
  // from the names of the files (after the names are made unique).
  void PlaceChecksumList();
  void SizeChecksumList();

  int32_t cacheSize_ = 4194304;
  std::string version_ = "1.21";
  // A folder could not be created during a recursive insert: the insert stops.
  bool insertStopped_ = false;
  // Bytes of ContentsAtListing given to entries since ClearCompilation.
  int64_t keptContentsBytes_ = 0;
  int32_t carriedEntries_ = 0, carriedFolders_ = 0;
  // Probes the files of an insert (made by the first batch, ended with the
  // insert).
  std::unique_ptr<platform::FileProber> prober_;
};
