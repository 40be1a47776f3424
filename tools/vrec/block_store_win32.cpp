// Win32 side of the disc image and the small files (the DLL under Wine).
#if defined(_WIN32)
#include <windows.h>

#include <cstring>

#include "tools/vrec/block_store.h"

namespace vrec {
namespace {

// Asks for the length first, then converts into a string of that size. The byte count is passed
// explicitly, so no terminator is counted in n. Empty input returns early because
// MultiByteToWideChar fails on a length of zero.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &w[0], n);
  return w;
}

// Owns a file handle.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so that is the value tested
  // before closing.
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
 private:
  HANDLE h_;
};

class FileBlockStore : public BlockStore {
 public:
  explicit FileBlockStore(HANDLE h) : file_(h) {}
  bool Write(uint64_t offset, const uint8_t* data, size_t len) override {
    if (AllZero(data, len) && offset >= Size()) return true;  // reads as zeros already
    while (len > 0) {
      // The offset travels in the OVERLAPPED as two 32-bit halves, so the transfer does not depend
      // on the file pointer: 0x180000800 gives OffsetHigh 1 and Offset 0x80000800.
      OVERLAPPED at{};
      at.Offset = DWORD(offset);
      at.OffsetHigh = DWORD(offset >> 32);
      DWORD done = 0;
      // WriteFile takes a 32-bit count, so at most 1 GiB goes out per round; a short write simply
      // continues from where it stopped.
      const DWORD chunk = DWORD(len > (1u << 30) ? (1u << 30) : len);
      if (!WriteFile(file_.get(), data, chunk, &done, &at) || done == 0) return false;
      data += done; len -= done; offset += done;
    }
    return true;
  }
  bool Read(uint64_t offset, uint8_t* data, size_t len) override {
    while (len > 0) {
      OVERLAPPED at{};
      at.Offset = DWORD(offset);
      at.OffsetHigh = DWORD(offset >> 32);
      DWORD done = 0;
      const DWORD chunk = DWORD(len > (1u << 30) ? (1u << 30) : len);
      if (!ReadFile(file_.get(), data, chunk, &done, &at)) {
        // With an explicit offset, a synchronous ReadFile that starts at or past the end fails
        // with ERROR_HANDLE_EOF instead of returning zero bytes. Both outcomes mean unwritten
        // space; other errors fail the read.
        if (GetLastError() != ERROR_HANDLE_EOF) return false;
        done = 0;
      }
      if (done == 0) {  // past the end: never written
        std::memset(data, 0, len);
        return true;
      }
      data += done; len -= done; offset += done;
    }
    return true;
  }
  bool Truncate(uint64_t size) override {
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(size);
    // SetEndOfFile cuts or extends at the file pointer, which therefore has to move first.
    return SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN) && SetEndOfFile(file_.get());
  }
  uint64_t Size() override {
    LARGE_INTEGER size;
    return GetFileSizeEx(file_.get(), &size) ? uint64_t(size.QuadPart) : 0;
  }
 private:
  Handle file_;
};

}  // namespace

// A read-only open needs an existing file, while a writable one creates it if missing. The sharing
// flags let others read, write, rename or delete the image while it is open.
std::unique_ptr<BlockStore> OpenFileBlockStore(const std::string& path, std::string* error, bool readOnly) {
  HANDLE h = CreateFileW(Wide(path).c_str(), readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         readOnly ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = path + ": cannot open (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  return std::unique_ptr<BlockStore>(new FileBlockStore(h));
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  Handle f(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.ok()) return false;
  text->clear();
  char buf[8192];
  DWORD n = 0;
  while (ReadFile(f.get(), buf, sizeof buf, &n, nullptr) && n > 0) text->append(buf, n);
  return true;
}

// The text goes to a sibling .tmp file that then replaces path, so a failed write leaves the old
// file as it was.
bool WriteWholeFileAtomically(const std::string& path, const std::string& text) {
  const std::wstring temp = Wide(path + ".tmp");
  {
    // Opened without sharing, so the handle has to close at the end of this block before the file
    // can be moved.
    Handle f(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok()) return false;
    DWORD done = 0;
    if (!text.empty() && (!WriteFile(f.get(), text.data(), DWORD(text.size()), &done, nullptr) || done != text.size()))
      return false;
  }
  return MoveFileExW(temp.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool AppendToFile(const std::string& path, const std::string& text) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes the system place the write at the current end,
  // so no seek is needed.
  Handle f(CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.ok()) return false;
  DWORD done = 0;
  return WriteFile(f.get(), text.data(), DWORD(text.size()), &done, nullptr) && done == text.size();
}

uint64_t FileStamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &a)) return 0;
  const uint64_t time = uint64_t(a.ftLastWriteTime.dwHighDateTime) << 32 | a.ftLastWriteTime.dwLowDateTime;
  const uint64_t size = uint64_t(a.nFileSizeHigh) << 32 | a.nFileSizeLow;
  // The added 1 keeps an existing file with zero time and size apart from a missing one, which
  // stamps as 0.
  return time + size * 7919ull + 1;
}

bool MakeDirectory(const std::string& path) {
  if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return true;
  // A directory that already exists counts as success; a plain file of that name does not.
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

}  // namespace vrec
#endif
