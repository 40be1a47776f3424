// Opens a folder or document with the program the system associates with
// it, through the desktop shell's "open" operation.
#pragma once

#include <windows.h>

#include <string>

namespace autorun {

// Asks the shell to open `target` and returns at once; a missing target or
// one without an associated program is reported by the shell itself.
//
// When the environment variable AUTORUN_TRACE_OPEN names a file, each
// request is appended to it as one UTF-8 line "open<TAB><target>" before the
// shell is asked, so tests can see what the window opens.
void ShellOpen(HWND owner, const std::wstring& target);

}  // namespace autorun
