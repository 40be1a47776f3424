// A library is one of the process's built-in ones or a module of the
// system loader; the built-in ones are asked first.
#include "platform/library.h"

#include "platform/library_builtin.h"
#include "platform/library_system.h"

namespace platform {

struct Library::Impl {
  // Having a value marks the library as built-in, even when its symbol map is empty; handle then
  // stays null.
  std::optional<std::map<std::string, void*>> builtin;
  void* handle = nullptr;
};

std::unique_ptr<Library> Library::Load(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  // The map is this library's own copy, so unregistering the name later does not take symbols from
  // a library already loaded.
  impl->builtin = FindBuiltinLibrary(path);
  if (!impl->builtin) {
    if (path.empty()) return nullptr;
    impl->handle = OpenSystemLibrary(path);
    if (!impl->handle) return nullptr;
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
  return impl_->handle ? SystemLibrarySymbol(impl_->handle, name) : nullptr;
}

// Clears whichever source was in use, so a second call, such as the destructor's after an explicit
// release, closes nothing and returns false. Symbol finds nothing from then on.
bool Library::Release() {
  if (impl_->builtin) {
    impl_->builtin.reset();
    return true;
  }
  if (!impl_->handle) return false;
  const bool ok = CloseSystemLibrary(impl_->handle);
  impl_->handle = nullptr;
  return ok;
}

}  // namespace platform
