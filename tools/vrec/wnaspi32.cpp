// WNASPI32.DLL for 32-bit Windows (Wine in the tests): the recorder whose
// folder VREC_DIR names, as ASPI host adapter 0.
//
// The worker that completes evented requests pins this module while it
// runs and leaves through FreeLibraryAndExitThread, so a caller may unload
// the library at any time without pulling the code from under it.
#include <windows.h>

#include <memory>
#include <string>

#include "device/aspi_records.h"
#include "platform/ptr32.h"
#include "tools/vrec/aspi_endpoint.h"

namespace {

HMODULE g_module = nullptr;
CRITICAL_SECTION g_init;  // guards g_endpoint's creation
vrec::AspiEndpoint* g_endpoint = nullptr;
bool g_tried = false;

std::string RecorderFolder() {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(L"VREC_DIR", buf, sizeof buf / sizeof buf[0]);
  if (n == 0 || n >= sizeof buf / sizeof buf[0]) return std::string();
  int len = WideCharToMultiByte(CP_UTF8, 0, buf, int(n), nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, int(n), &utf8[0], len, nullptr, nullptr);
  return utf8;
}

DWORD WINAPI WorkerThread(void* param) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(param));
  (*body)();
  body.reset();
  FreeLibraryAndExitThread(g_module, 0);
  return 0;
}

void StartWorker(std::function<void()> body) {
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&WorkerThread), &pinned);
  auto* heapBody = new std::function<void()>(std::move(body));
  HANDLE t = CreateThread(nullptr, 0, &WorkerThread, heapBody, 0, nullptr);
  if (t) {
    CloseHandle(t);
    return;
  }
  // No thread: finish the queue here.
  std::unique_ptr<std::function<void()>> owned(heapBody);
  (*owned)();
  if (pinned) FreeLibrary(pinned);
}

vrec::AspiEndpoint* Endpoint() {
  EnterCriticalSection(&g_init);
  if (!g_endpoint && !g_tried) {
    g_tried = true;
    std::string error;
    std::unique_ptr<vrec::Recorder> rec = vrec::Recorder::Open(RecorderFolder(), &error);
    if (rec) {
      vrec::AspiEndpoint::Hooks hooks;
      hooks.unpackPointer = [](uint32_t v) { return platform::UnpackPointer(v); };
      hooks.signal = [](uint32_t event) {
        if (event) SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(event)));
      };
      hooks.startWorker = &StartWorker;
      g_endpoint = new vrec::AspiEndpoint(std::shared_ptr<vrec::Recorder>(std::move(rec)), hooks);
    } else {
      OutputDebugStringA(("WNASPI32 (vrec): " + error + "\n").c_str());
    }
  }
  vrec::AspiEndpoint* e = g_endpoint;
  LeaveCriticalSection(&g_init);
  return e;
}

}  // namespace

extern "C" DWORD __cdecl GetASPI32SupportInfo(void) {
  vrec::AspiEndpoint* e = Endpoint();
  return e ? e->SupportInfo() : 0xE800;  // no host adapters
}

extern "C" DWORD __cdecl SendASPI32Command(void* srb) {
  vrec::AspiEndpoint* e = Endpoint();
  if (!e) {
    if (srb) static_cast<aspi::SRB_Header*>(srb)->SRB_Status = aspi::SS_INVALID_HA;
    return aspi::SS_INVALID_HA;
  }
  return e->Send(srb);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    InitializeCriticalSection(&g_init);
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    if (reserved) {
      // The process ends and its other threads are gone: keep the state
      // if nobody was holding it, free nothing.
      if (g_endpoint) {
        g_endpoint->ForgetWorker();
        g_endpoint->recorder().TrySave();
      }
    } else {
      // FreeLibrary: no worker is running (it would pin the module).
      delete g_endpoint;
      g_endpoint = nullptr;
      DeleteCriticalSection(&g_init);
    }
  }
  return TRUE;
}
