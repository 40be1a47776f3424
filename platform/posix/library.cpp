#include "platform/library_system.h"

#include <dlfcn.h>

#include "platform/files.h"

namespace platform {

// A path in the system's form ("C:\usr\lib\x.so") names the native one;
// a bare name stays one for the loader's own search.
void* OpenSystemLibrary(const std::string& path) {
  return dlopen(NativePathFromSystem(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* SystemLibrarySymbol(void* handle, const char* name) { return dlsym(handle, name); }

bool CloseSystemLibrary(void* handle) { return dlclose(handle) == 0; }

}  // namespace platform
