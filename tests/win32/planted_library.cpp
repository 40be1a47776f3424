// A stand-in for a library someone left where the component must never
// look: built as planted_library.dll, a Wine test puts it, named
// WNASPI32.DLL, in the current folder and along PATH. Loading it leaves a
// mark, the file PLANTED.LOADED beside it, and it answers as an ASPI
// library with no adapter, so a loader that took it would go on with it.
#include <windows.h>

namespace {

void LeaveMark(HINSTANCE instance) {
  wchar_t path[MAX_PATH + 16];
  DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  while (length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/') --length;
  const wchar_t mark[] = L"PLANTED.LOADED";
  for (size_t i = 0; i < sizeof mark / sizeof mark[0]; ++i) path[length + i] = mark[i];
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LeaveMark(instance);
  return TRUE;
}

extern "C" __declspec(dllexport) DWORD __cdecl GetASPI32SupportInfo() { return 0x0100; }  // SS_COMP, no adapter

extern "C" __declspec(dllexport) DWORD __cdecl SendASPI32Command(void*) { return 0x04; }  // SS_ERR
