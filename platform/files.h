#pragma once
// Files and folders: the file search with long and 8.3 names, existence
// checks and 64-bit file handles with share modes.
//
// Paths are in the system's form everywhere above this layer: UTF-8 with
// a drive letter and backslashes ("C:\DATA\2005\A.TXT") or a network path
// ("\\SERVER\SHARE\DOCS"). On the POSIX side a drive letter stands for the
// root folder and a backslash for a slash, so "C:\tmp\x" is /tmp/x.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Windows file attribute bits, as the file search reports them.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrVolumeId = 0x08;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
// A symbolic link, a junction or another reparse point (on POSIX: a
// symbolic link; the other attributes are those of what it leads to).
constexpr uint32_t kAttrReparsePoint = 0x400;

// One result of the file search (what FindFirstFile/FindNextFile give).
struct FileFindData {
  std::string name;           // long name, UTF-8
  std::string alternateName;  // 8.3 alternate name; empty when the long name already fits 8.3
  uint32_t attributes = 0;
  uint64_t size = 0;          // full 64-bit size
  // DOS date in the high word, DOS time (2-second steps) in the low word,
  // local time; 0 when the modification time cannot be given in DOS form.
  uint32_t dosTime = 0;
  // The system's text when the folder lists the name but its attributes
  // cannot be read (a folder that may be listed but not entered); empty
  // otherwise. Such an entry has no attributes or size to go by.
  std::string unreadable;
};

// A running search over one folder. The pattern is a folder and a last
// component that may hold the wildcards * and ? ("C:\DATA\*.*") or is a
// plain name. Every entry is reported, "." and ".." included where the
// system lists them; attribute filtering is the caller's business.
class FileSearch {
 public:
  // nullptr when nothing matches (or the folder does not exist). With
  // refusal given, it receives the system's text when the folder exists
  // but cannot be listed (no right to list it, a read error); it is
  // emptied otherwise.
  static std::unique_ptr<FileSearch> First(const std::string& pattern, FileFindData& found,
                                           std::string* refusal = nullptr);
  bool Next(FileFindData& found);  // false at the end
  ~FileSearch();
  FileSearch(const FileSearch&) = delete;
  FileSearch& operator=(const FileSearch&) = delete;

  struct Impl;
  explicit FileSearch(std::unique_ptr<Impl> impl);
 private:
  std::unique_ptr<Impl> impl_;
};

// An existing file that is not a folder / an existing folder. When
// DirectoryExists answers false, LastFileErrorText tells why.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool DeleteFileAt(const std::string& path);
// Moves a complete file into the place of another, replacing it in one
// step where the system can (POSIX rename; Windows MoveFileEx with
// replace); the target's folder must be the same volume.
bool ReplaceFileWith(const std::string& from, const std::string& to);

// Creates one folder (its parent must exist); false when it exists already.
bool CreateFolder(const std::string& path);
// Moves a complete file to a name that must not exist yet: an existing
// file there is never replaced (false, and the system's text).
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// 64-bit file handles: the Win32 HANDLE on Windows, a descriptor elsewhere.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

enum class FileAccess { Read, Write, ReadWrite };
// What other openers may do meanwhile. POSIX has no mandatory sharing
// locks: there the modes are accepted and not enforced.
enum class FileShare { Compatibility, Exclusive, DenyWrite, DenyRead, DenyNone };

// Opens an existing file. kInvalidFile on failure (LastFileErrorText).
FileHandle OpenFile(const std::string& path, FileAccess access, FileShare share);
// Creates the file, emptying an existing one; read and write, no sharing.
FileHandle CreateFileAlways(const std::string& path);
// Byte counts transferred, or -1 when the system refuses.
int64_t ReadFile(FileHandle file, void* buffer, uint32_t count);
int64_t WriteFile(FileHandle file, const void* buffer, uint32_t count);
enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };
// The new position, or -1 when the system refuses.
int64_t SeekFile(FileHandle file, int64_t offset, SeekOrigin origin);
// Ends the file at the current position.
bool SetEndOfFileHere(FileHandle file);
// Writes out what the system still holds of the file's data to its disk
// or share; false when that fails (a full disk, a share that went away).
bool FlushFile(FileHandle file);
// False when the close fails: on a share or a full disk the last data may
// only be found not to fit there.
bool CloseFile(FileHandle file);
// Sets the file's modification time (and its access time) to the moment
// given in seconds since 1970-01-01 00:00 UTC.
bool SetFileModified(FileHandle file, int64_t utcSeconds);
// The system's text for the last failed file call of this thread.
std::string LastFileErrorText();

// The system form of a path given in this machine's own form (as a command
// line gives it): POSIX "/tmp/x" or "x" becomes "C:\tmp\x" (made absolute);
// on Windows the path with backslashes.
std::string SystemPathFromNative(const std::string& native);
// The path the operating system is given for a system path: on POSIX
// "C:\tmp\x" is /tmp/x; on Windows the path itself.
std::string NativePathFromSystem(const std::string& system);

// True when the name is a valid 8.3 name (any case) as Windows sees it.
// (The POSIX search forms its alternate names with it.)
bool FitsShortName(const std::string& longName);

}  // namespace platform
