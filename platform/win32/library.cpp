#include "platform/library.h"

#include <windows.h>

#include "platform/library_builtin.h"
#include "platform/win32/wide.h"

namespace platform {

struct Library::Impl {
  std::optional<std::map<std::string, void*>> builtin;
  HMODULE handle = nullptr;
};

std::unique_ptr<Library> Library::Load(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  impl->builtin = FindBuiltinLibrary(path);
  if (!impl->builtin) {
    if (path.empty()) return nullptr;
    const std::wstring widePath = win32::Wide(path);
    HMODULE handle = LoadLibraryW(widePath.c_str());
    // Values below 32 are the old loader's error codes, never a module.
    if (reinterpret_cast<uintptr_t>(handle) < 32) return nullptr;
    impl->handle = handle;
  }
  return std::make_unique<Library>(std::move(impl));
}

Library::Library(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Library::~Library() { Release(); }

void* Library::Symbol(const char* name) const {
  if (!name) return nullptr;
  if (impl_->builtin) {
    const auto found = impl_->builtin->find(name);
    return found == impl_->builtin->end() ? nullptr : found->second;
  }
  if (!impl_->handle) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(impl_->handle, name));
}

bool Library::Release() {
  if (impl_->builtin) {
    impl_->builtin.reset();
    return true;
  }
  if (!impl_->handle) return false;
  const bool ok = FreeLibrary(impl_->handle) != FALSE;
  impl_->handle = nullptr;
  return ok;
}

}  // namespace platform
