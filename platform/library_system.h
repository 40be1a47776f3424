#pragma once
// The system loader behind Library (internal to platform/), one side for
// each system. A handle is the system's module handle, or nullptr.
#include <string>

namespace platform {

// nullptr when the system gives no module for the path.
void* OpenSystemLibrary(const std::string& path);
// nullptr when the module has no such entry point.
void* SystemLibrarySymbol(void* handle, const char* name);
// Whether the system released the module.
bool CloseSystemLibrary(void* handle);

}  // namespace platform
