#pragma once
#include <string>

namespace platform {

// The module's own instance handle, given by the library's entry point.
void SetOwnModuleHandle(void* instance);
void* OwnModuleHandle();
// Full path of the module's own file (the DLL, not the host program).
// POSIX: the executable (the native tree has no library of its own).
std::string OwnModulePath();
// The short (8.3) form of an existing path; the path itself when there is none.
std::string ShortPathName(const std::string& path);

}  // namespace platform
