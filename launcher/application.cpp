/*
 * Keeps a zero-sized title window on the taskbar and runs the message loop for the main window
 * that it owns. Initialize comes first, because the main form is created with this window as its
 * owner. Run then records the form, so that WindowProc can pass close, focus, minimize and restore
 * on to it. WindowProc finds the object through the pointer stored in the window's user data.
 */
#include "application.h"

#include <commctrl.h>
#include <objbase.h>

#include "resource.h"

namespace autorun {
namespace {

constexpr wchar_t kClassName[] = L"ArkAutorunApplication";

}  // namespace

Application::~Application() {
  if (handle_) DestroyWindow(handle_);
  // Balances a successful CoInitializeEx only; S_FALSE counts as success too and needs its own
  // CoUninitialize.
  if (comReady_) CoUninitialize();
}

bool Application::Initialize() {
  // The shell may hand an open request to extensions that expect COM in
  // a single-threaded apartment.
  comReady_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));

  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES | ICC_BAR_CLASSES};
  if (!InitCommonControlsEx(&controls)) return false;

  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(IDI_AUTORUN));
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  const int x = GetSystemMetrics(SM_CXSCREEN) / 2;
  const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
  handle_ = CreateWindowExW(0, kClassName, L"",
                            WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                            x, y, 0, 0, nullptr, nullptr, instance_, this);
  return handle_ != nullptr;
}

void Application::SetTitle(const std::wstring& title) {
  if (handle_) SetWindowTextW(handle_, title.c_str());
}

int Application::Run(HWND mainForm) {
  mainForm_ = mainForm;
  if (!mainForm_) return 1;
  if (handle_) ShowWindow(handle_, SW_SHOWNORMAL);
  ShowWindow(mainForm_, SW_SHOW);
  UpdateWindow(mainForm_);
  SetForegroundWindow(mainForm_);

  MSG msg;
  BOOL got;
  // WM_QUIT makes GetMessageW return 0 and carries the exit code in wParam; -1 is an error, which
  // a plain truth test would take for a message.
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (got == -1) return 1;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The form is gone by now, so messages the title window still gets, such as those of its own
  // destruction, must not use the old handle.
  mainForm_ = nullptr;
  return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK Application::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Null for messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO.
  auto* self = reinterpret_cast<Application*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  HWND form = self ? self->mainForm_ : nullptr;
  switch (message) {
    case WM_CLOSE:
      // Closing from the taskbar closes the main window, which ends the program.
      if (form && IsWindow(form)) SendMessageW(form, WM_CLOSE, 0, 0);
      // Skipping DefWindowProcW keeps the title window itself alive; the destructor destroys it.
      return 0;
    case WM_SETFOCUS:
      // Activated from the taskbar: the main window is what the user wants.
      if (form && IsWindowVisible(form)) SetFocus(form);
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command internally, so they are masked off before
      // comparing.
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
          if (form) ShowWindow(form, SW_HIDE);
          break;
        case SC_RESTORE: {
          LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
          if (form) {
            ShowWindow(form, SW_SHOW);
            SetForegroundWindow(form);
          }
          return result;
        }
      }
      break;
    case WM_NCDESTROY:
      if (self) self->handle_ = nullptr;
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace autorun
