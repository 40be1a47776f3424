#include "platform/library.h"

#include <dlfcn.h>

#include "platform/library_builtin.h"

namespace platform {

struct Library::Impl {
  std::optional<std::map<std::string, void*>> builtin;
  void* handle = nullptr;
};

std::unique_ptr<Library> Library::Load(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  impl->builtin = FindBuiltinLibrary(path);
  if (!impl->builtin) {
    if (path.empty()) return nullptr;
    impl->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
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
  return impl_->handle ? dlsym(impl_->handle, name) : nullptr;
}

bool Library::Release() {
  if (impl_->builtin) {
    impl_->builtin.reset();
    return true;
  }
  if (!impl_->handle) return false;
  const bool ok = dlclose(impl_->handle) == 0;
  impl_->handle = nullptr;
  return ok;
}

}  // namespace platform
