#include "shell_open.h"

#include <shellapi.h>

namespace autorun {

void ShellOpen(HWND owner, const std::wstring& target) {
  // No parameters, no working folder, shown normally; nothing waits for the
  // started program.
  ShellExecuteW(owner, L"open", target.c_str(), nullptr, nullptr, SW_SHOW);
}

}  // namespace autorun
