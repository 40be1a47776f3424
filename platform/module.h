#pragma once
#include <string>

namespace platform {

// The module's own instance handle, given by the library's entry point.
void SetOwnModuleHandle(void* instance);
void* OwnModuleHandle();
// Full path of the module's own file (the DLL, not the host program).
// POSIX: the executable (the native tree has no library of its own).
std::string OwnModulePath();
// The folders a library the product loads is looked for in, each a full
// path in the system's form without a closing separator (a root keeps
// none either: "C:"), or empty when the system gives none: the folder of
// the module's own file, that of the host program's file, and the system
// folder (GetSystemDirectory). POSIX: the executable's folder for the
// first two and /usr/lib for the last, in the system's form ("C:\usr\lib").
std::string OwnModuleFolder();
std::string HostProgramFolder();
std::string SystemFolder();
// The short (8.3) form of an existing path; the path itself when there is none.
std::string ShortPathName(const std::string& path);

}  // namespace platform
