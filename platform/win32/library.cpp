#include "platform/library_system.h"

#include <windows.h>

#include <cstdint>

#include "platform/win32/wide.h"

namespace platform {

void* OpenSystemLibrary(const std::string& path) {
  const std::wstring widePath = win32::Wide(path);
  HMODULE handle = LoadLibraryW(widePath.c_str());
  // Values below 32 are the old loader's error codes, never a module.
  if (reinterpret_cast<uintptr_t>(handle) < 32) return nullptr;
  return handle;
}

void* SystemLibrarySymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

bool CloseSystemLibrary(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) != FALSE; }

}  // namespace platform
