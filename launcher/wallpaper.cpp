/*
 * Shows a bitmap in a child window of its own class. The handle travels as the creation parameter
 * from CreateWallpaper into the window's user data, where Paint picks it up for both WM_PAINT and
 * WM_PRINTCLIENT. RegisterWallpaperClass has to succeed before the first CreateWallpaper, because
 * window creation looks the class up by name.
 */
#include "wallpaper.h"

namespace autorun {
namespace {

constexpr wchar_t kClassName[] = L"ArkWallpaper";

void Paint(HWND hwnd, HDC dc) {
  RECT client;
  GetClientRect(hwnd, &client);
  // Filling the whole client area first covers what the picture leaves free, and is the full
  // result when there is no picture.
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  HBITMAP picture = reinterpret_cast<HBITMAP>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  BITMAP info;
  if (!picture || !GetObjectW(picture, sizeof(info), &info)) return;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, picture);
  BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
  SelectObject(source, old);
  DeleteDC(source);
}

LRESULT CALLBACK WallpaperProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      // DefWindowProcW must still see this message: its nonzero result lets creation go on.
      break;
    }
    case WM_ERASEBKGND:
      // Reports the erase as done, since Paint fills the background itself and a separate erase
      // would only add flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(hwnd, reinterpret_cast<HDC>(wParam));
      return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

bool RegisterWallpaperClass(HINSTANCE instance) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WallpaperProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  // Registering the class a second time counts as success.
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CreateWallpaper(HWND parent, int id, int x, int y, int width, int height, HBITMAP picture) {
  return CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, x, y, width,
                         height, parent, reinterpret_cast<HMENU>(INT_PTR(id)),
                         reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)),
                         picture);
}

}  // namespace autorun
