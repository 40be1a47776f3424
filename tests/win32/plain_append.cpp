// plain_append OUT FOLDER...: the benchmark's plain Win32 peer of CreateISO.
// Walks every folder with FindFirstFileW/FindNextFileW (folders first in
// the order the search gives them, then deeper), reads every file with
// ReadFile calls of 1 MiB and appends its bytes to the one output file
// OUT, created anew. Prints "files=N bytes=N". Exit code 0, 1 when a file
// cannot be opened, read or written, 2 on a usage error.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD kReadSize = 1 << 20;

struct Copy {
  HANDLE out = INVALID_HANDLE_VALUE;
  std::vector<char> buffer = std::vector<char>(kReadSize);
  unsigned long long files = 0, bytes = 0;

  bool File(const std::wstring& path) {
    HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (;;) {
      DWORD got = 0, put = 0;
      if (!ReadFile(in, buffer.data(), kReadSize, &got, nullptr)) { ok = false; break; }
      if (got == 0) break;
      if (!WriteFile(out, buffer.data(), got, &put, nullptr) || put != got) { ok = false; break; }
      bytes += got;
    }
    CloseHandle(in);
    ++files;
    return ok;
  }

  bool Folder(const std::wstring& dir) {
    std::vector<std::wstring> subfolders;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return true;
    bool ok = true;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) subfolders.push_back(dir + L"\\" + name);
      else ok = File(dir + L"\\" + name) && ok;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& sub : subfolders) ok = Folder(sub) && ok;
    return ok;
  }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: plain_append OUT FOLDER...\n");
    return 2;
  }
  Copy copy;
  copy.out = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (copy.out == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "plain_append: cannot create the output (error %lu)\n", GetLastError());
    return 1;
  }
  bool ok = true;
  for (int i = 2; i < argc; ++i) ok = copy.Folder(argv[i]) && ok;
  CloseHandle(copy.out);
  std::printf("files=%llu bytes=%llu\n", copy.files, copy.bytes);
  return ok ? 0 : 1;
}
