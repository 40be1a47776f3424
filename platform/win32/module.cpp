/*
 * Finds where this module, the host program and the system folder lie on disk, and gives the short
 * form of a path. The handle stored by SetOwnModuleHandle leads to the module's path, which
 * FolderOf cuts down to its folder. Until it is stored it is null, and the same calls answer for
 * the host program. A failed lookup gives an empty string, or from ShortPathName the path as it
 * came.
 */
#include "platform/module.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "platform/win32/wide.h"

namespace platform {
namespace {

// Set from DllMain under the loader lock: a plain store, nothing else.
std::atomic<void*> ownInstance{nullptr};

// The file of a module; nullptr: the host program's.
std::string ModuleFilePath(HMODULE module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    // A cut-off path reports the full buffer size, so only a smaller length is a whole path. The
    // buffer doubles from 260 and is last tried at 33280.
    if (length < buffer.size()) return win32::Utf8(buffer.data(), length);
    if (buffer.size() >= 32768) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string FolderOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace

void SetOwnModuleHandle(void* instance) { ownInstance = instance; }

void* OwnModuleHandle() { return ownInstance; }

std::string OwnModulePath() { return ModuleFilePath(static_cast<HMODULE>(OwnModuleHandle())); }

std::string OwnModuleFolder() { return FolderOf(OwnModulePath()); }

std::string HostProgramFolder() { return FolderOf(ModuleFilePath(nullptr)); }

std::string SystemFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  // When the buffer is too small the result is the size needed with the terminating null; on
  // success it is the length without it.
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  }
  if (length == 0 || length >= buffer.size()) return std::string();
  std::string folder = win32::Utf8(buffer.data(), length);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

std::string ShortPathName(const std::string& path) {
  const std::wstring wide = win32::Wide(path);
  const DWORD needed = GetShortPathNameW(wide.c_str(), nullptr, 0);
  // The lookup fails for a path that does not exist, for instance.
  if (needed == 0) return path;
  std::vector<wchar_t> buffer(needed + 1);
  const DWORD length = GetShortPathNameW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // Checked again because the file system may change between the two calls.
  if (length == 0 || length >= buffer.size()) return path;
  return win32::Utf8(buffer.data(), length);
}

}  // namespace platform
