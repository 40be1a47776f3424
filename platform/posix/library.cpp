/*
 * Passes the loader calls to dlopen and its kin. Symbols are resolved at load, so a missing one
 * fails the open instead of a later call.
 */
#include "platform/library_system.h"

#include <dlfcn.h>

namespace platform {

void* OpenSystemLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* SystemLibrarySymbol(void* handle, const char* name) { return dlsym(handle, name); }

bool CloseSystemLibrary(void* handle) { return dlclose(handle) == 0; }

}  // namespace platform
