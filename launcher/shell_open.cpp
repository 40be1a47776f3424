#include "shell_open.h"

#include <shellapi.h>

#include <vector>

#include "utf8_text.h"

namespace autorun {
namespace {

std::wstring EnvironmentValue(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::wstring();
  std::vector<wchar_t> buffer(size);
  DWORD length = GetEnvironmentVariableW(name, buffer.data(), size);
  if (length == 0 || length >= size) return std::wstring();
  return std::wstring(buffer.data(), length);
}

void TraceOpen(const wchar_t* operation, const std::wstring& target) {
  const std::wstring traceFile = EnvironmentValue(L"AUTORUN_TRACE_OPEN");
  if (traceFile.empty()) return;
  HANDLE file = CreateFileW(traceFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string line = Utf8(operation) + "\t" + Utf8(target) + "\n";
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

void ShellOpen(HWND owner, const std::wstring& target) {
  TraceOpen(L"open", target);
  // No parameters, no working folder, shown normally; nothing waits for the
  // started program.
  ShellExecuteW(owner, L"open", target.c_str(), nullptr, nullptr, SW_SHOW);
}

}  // namespace autorun
