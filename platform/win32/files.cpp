// Win32 side of the file layer: the wide file search, CreateFileW handles.
#include "platform/files.h"
#include "platform/file_probe.h"

#include <windows.h>

#include <algorithm>

#include "platform/text.h"

namespace platform {

namespace {

// Each thread keeps the text of its own last failure. Success does not clear it, so it means
// something only right after a call here has failed.
thread_local std::string tLastError;

// Copies UTF-16 units one for one; wchar_t has 16 bits on Windows, so surrogate pairs come through
// unchanged.
std::wstring Wide(const std::string& utf8) {
  std::u16string w = WideFromUtf8(utf8);
  return std::wstring(w.begin(), w.end());
}

// A path for the wide calls: long absolute paths take the \\?\ form, so
// that the deep folders of a backup are not skipped unseen.
std::wstring SystemPath(const std::string& utf8) {
  std::wstring w = Wide(utf8);
  // MAX_PATH is 260, so paths of up to 247 units pass as they are and 248 is the first to be
  // prefixed. CreateDirectoryW already refuses at that length, since it keeps 12 units free for an
  // 8.3 name. A path that has the prefix must not get it twice.
  if (w.size() < MAX_PATH - 12 || w.compare(0, 4, L"\\\\?\\") == 0) return w;
  if (w.size() > 2 && w[1] == L':' && w[2] == L'\\') return L"\\\\?\\" + w;
  // A share loses its two leading backslashes to the UNC form: \\server\share\a becomes
  // \\?\UNC\server\share\a.
  if (w.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + w.substr(2);
  return w;
}

std::string Narrow(const wchar_t* wide) {
  std::u16string w;
  for (; *wide; ++wide) w.push_back(static_cast<char16_t>(*wide));
  return Utf8FromWide(w);
}

// Call this straight after the failed call: another system call in between may overwrite the code
// it reads.
void RememberLastError() {
  DWORD code = GetLastError();
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer
  // argument, hence the cast and the LocalFree below. IGNORE_INSERTS leaves marks such as %1
  // alone, as no arguments are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n && text) {
    // System messages usually end in a line break, which is trimmed so that the text can stand
    // inside a sentence.
    std::string s = Narrow(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    tLastError = s;
    LocalFree(text);
  } else {
    tLastError = "system error " + std::to_string(code);
  }
}

void FillFrom(const WIN32_FIND_DATAW& w, FileFindData& d) {
  d.name = Narrow(w.cFileName);
  d.alternateName = Narrow(w.cAlternateFileName);
  d.attributes = w.dwFileAttributes;
  // The high half is widened before the shift; in 32 bits it would be lost. High 1 and low 5 give
  // 4294967301.
  d.size = (static_cast<uint64_t>(w.nFileSizeHigh) << 32) | w.nFileSizeLow;
  // Stays 0 when the time cannot be converted, as for years before 1980, which the DOS format
  // cannot hold. Otherwise the local date fills the upper 16 bits and the time the lower 16, so
  // later times compare greater.
  d.dosTime = 0;
  FILETIME local;
  WORD date = 0, time = 0;
  if (FileTimeToLocalFileTime(&w.ftLastWriteTime, &local) && FileTimeToDosDateTime(&local, &date, &time))
    d.dosTime = (static_cast<uint32_t>(date) << 16) | time;
}

}  // namespace

struct FileSearch::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Impl() {
    // A search handle is closed with FindClose, not CloseHandle.
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

FileSearch::FileSearch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because Impl is complete only in this file, and unique_ptr needs the complete type
// to delete it.
FileSearch::~FileSearch() = default;

// Returns the search with its first match already in found, so a caller handles that entry before
// calling Next. On nullptr found is untouched, and refusal tells an empty result from a folder
// that could not be listed.
std::unique_ptr<FileSearch> FileSearch::First(const std::string& pattern, FileFindData& found,
                                              std::string* refusal) {
  if (refusal) refusal->clear();
  WIN32_FIND_DATAW w;
  HANDLE h = FindFirstFileW(SystemPath(pattern).c_str(), &w);
  if (h == INVALID_HANDLE_VALUE) {
    // Taken before RememberLastError, whose own system calls may change the code.
    const DWORD code = GetLastError();
    RememberLastError();
    // Nothing matches, or the folder is not there: no refusal. A folder
    // that is there but may not be listed is no empty folder.
    if (refusal && code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && code != ERROR_NO_MORE_FILES &&
        code != ERROR_INVALID_NAME && code != ERROR_DIRECTORY)
      *refusal = tLastError;
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  // From here Impl owns the handle, and the search closes when the FileSearch is destroyed.
  impl->handle = h;
  FillFrom(w, found);
  return std::make_unique<FileSearch>(std::move(impl));
}

// On false found still holds the previous entry, and the thread's error text is not updated.
bool FileSearch::Next(FileFindData& found) {
  WIN32_FIND_DATAW w;
  if (!FindNextFileW(impl_->handle, &w)) return false;
  FillFrom(w, found);
  return true;
}

// False for a folder as well as for a path whose attributes cannot be read; the error text is left
// alone.
bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(SystemPath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  DWORD a = GetFileAttributesW(SystemPath(path).c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return true;
  // The path names a file, so the query succeeded and left no error code; one is set for
  // RememberLastError to turn into text.
  if (a != INVALID_FILE_ATTRIBUTES) SetLastError(ERROR_DIRECTORY);
  RememberLastError();
  return false;
}

bool DeleteFileAt(const std::string& path) {
  if (DeleteFileW(SystemPath(path).c_str())) return true;
  RememberLastError();
  return false;
}

bool ReplaceFileWith(const std::string& from, const std::string& to) {
  // WRITE_THROUGH holds the return back until the move has reached the disk. Copying is not
  // allowed by the flags, so a file cannot be moved to another volume this way.
  if (MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  RememberLastError();
  return false;
}

bool CreateFolder(const std::string& path) {
  // Makes the last folder of the path only: its parent must exist, and a folder that is already
  // there counts as a failure.
  if (CreateDirectoryW(SystemPath(path).c_str(), nullptr)) return true;
  RememberLastError();
  return false;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  // Without REPLACE_EXISTING the move fails when the target exists, and both files stay as they
  // were.
  if (MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  RememberLastError();
  return false;
}

bool SetFileModified(FileHandle file, int64_t utcSeconds) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  const uint64_t ticks = uint64_t(utcSeconds + 11644473600LL) * 10000000ULL;
  FILETIME t;
  // The 64-bit count is split into halves. For utcSeconds 0 it is 116444736000000000, that is high
  // 019DB1DEh and low D53E8000h.
  t.dwLowDateTime = DWORD(ticks);
  t.dwHighDateTime = DWORD(ticks >> 32);
  // The null leaves the creation time alone; last access and last write both get the new time.
  if (SetFileTime(reinterpret_cast<HANDLE>(file), nullptr, &t, &t)) return true;
  RememberLastError();
  return false;
}

FileHandle OpenFile(const std::string& path, FileAccess access, FileShare share) {
  DWORD desired = access == FileAccess::Read ? GENERIC_READ
                  : access == FileAccess::Write ? GENERIC_WRITE
                                                : GENERIC_READ | GENERIC_WRITE;
  DWORD shareMode = 0;
  // FileShare names what others are denied, while Windows wants what they are allowed, so the
  // sense turns round: DenyWrite becomes FILE_SHARE_READ.
  switch (share) {
    case FileShare::Compatibility:
    case FileShare::Exclusive: shareMode = 0; break;
    case FileShare::DenyWrite: shareMode = FILE_SHARE_READ; break;
    case FileShare::DenyRead: shareMode = FILE_SHARE_WRITE; break;
    case FileShare::DenyNone: shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
  }
  // OPEN_EXISTING never creates a file; a missing one is a failure.
  HANDLE h = CreateFileW(SystemPath(path).c_str(), desired, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    RememberLastError();
    return kInvalidFile;
  }
  return reinterpret_cast<FileHandle>(h);
}

FileHandle CreateFileAlways(const std::string& path) {
  // CREATE_ALWAYS empties a file that already exists. Share mode 0 keeps other opens out until the
  // handle is closed.
  HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    RememberLastError();
    return kInvalidFile;
  }
  return reinterpret_cast<FileHandle>(h);
}

int64_t ReadFile(FileHandle file, void* buffer, uint32_t count) {
  DWORD done = 0;
  // The leading :: reaches the system's function, which this one's name hides. At the end of a
  // file the call succeeds with 0 bytes, so 0 means the end and -1 a failure.
  if (!::ReadFile(reinterpret_cast<HANDLE>(file), buffer, count, &done, nullptr)) {
    RememberLastError();
    return -1;
  }
  return done;
}

int64_t WriteFile(FileHandle file, const void* buffer, uint32_t count) {
  DWORD done = 0;
  if (!::WriteFile(reinterpret_cast<HANDLE>(file), buffer, count, &done, nullptr)) {
    RememberLastError();
    return -1;
  }
  return done;
}

// Returns the new position counted from the start of the file. From the end, a negative offset
// goes back: -10 lands ten bytes before it.
int64_t SeekFile(FileHandle file, int64_t offset, SeekOrigin origin) {
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  DWORD method = origin == SeekOrigin::Begin ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(file), distance, &result, method)) {
    RememberLastError();
    return -1;
  }
  return result.QuadPart;
}

// Cuts or extends the file at the current position, so SeekFile comes first.
bool SetEndOfFileHere(FileHandle file) {
  if (::SetEndOfFile(reinterpret_cast<HANDLE>(file))) return true;
  RememberLastError();
  return false;
}

bool FlushFile(FileHandle file) {
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(file))) return true;
  RememberLastError();
  return false;
}

bool CloseFile(FileHandle file) {
  // Lets a caller close the result of a failed open; the text of that failure is kept.
  if (file == kInvalidFile) return false;
  if (CloseHandle(reinterpret_cast<HANDLE>(file))) return true;
  RememberLastError();
  return false;
}

std::string LastFileErrorText() { return tLastError; }

std::string SystemPathFromNative(const std::string& native) {
  std::string p = native;
  std::replace(p.begin(), p.end(), '/', '\\');
  wchar_t full[32768];
  DWORD n = GetFullPathNameW(Wide(p).c_str(), 32768, full, nullptr);
  // A result of 32768 or more is the size needed, not a length. Then, as on failure, p keeps the
  // caller's path with only its slashes turned.
  if (n > 0 && n < 32768) p = Narrow(full);
  if (p.size() > 3 && p.back() == '\\') p.pop_back();
  return p;
}

std::string NativePathFromSystem(const std::string& system) { return system; }

// Under Wine an open and a close are each a round trip to the server, and
// half of an open's time is spent in the caller's own path work: two
// helpers beside the caller took a batch of 20,000 small files from 2.3 s
// to 1.6 s, also on two processors; more helpers gained nothing.
unsigned DefaultFileProbeHelpers() { return 2; }

}  // namespace platform
