// Opens a folder or document with the program the system associates with
// it, through the desktop shell's "open" operation.
#pragma once

#include <windows.h>

#include <string>

namespace autorun {

// Asks the shell to open `target` and returns at once; a missing target or
// one without an associated program is reported by the shell itself.
void ShellOpen(HWND owner, const std::wstring& target);

}  // namespace autorun
