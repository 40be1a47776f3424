/*
 * Builds the start window and turns clicks on its buttons and labels into shell requests for the
 * disc folder or its documents. Create registers the classes, loads fonts and bitmaps, creates the
 * frame and its controls, and last works out the document folder. After that WindowProc hands each
 * message to the object: WM_COMMAND goes through OnCommand to a click handler, and WM_PRINTCLIENT
 * lets the transparent labels fetch their background. Destroying the window posts the quit message
 * that ends the application's loop.
 */
#include "main_window.h"

#include <commctrl.h>

#include <vector>

#include "disc_paths.h"
#include "hover_label.h"
#include "resource.h"
#include "shell_open.h"
#include "speed_button.h"
#include "wallpaper.h"

namespace autorun {
namespace {

constexpr wchar_t kClassName[] = L"TfMain";
constexpr wchar_t kCaption[] = L"Автозапуск Arkadisk:1С ";
constexpr int kClientWidth = 413;
constexpr int kClientHeight = 257;
// A fixed dialog frame with the system menu as its only title-bar icon.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;

// The folder below which the documents are looked up, fixed when the window
// is created.
std::wstring DiscFolder;

std::wstring CurrentFolder() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::wstring();
  std::vector<wchar_t> buffer(size);
  DWORD length = GetCurrentDirectoryW(size, buffer.data());
  // A length not below the size means the folder changed to a longer one between the calls; the
  // buffer then holds no usable path.
  if (length == 0 || length >= size) return std::wstring();
  return std::wstring(buffer.data(), length);
}

unsigned long PlatformId() {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  // If the version is refused, the NT rule applies and the folder is kept whole.
  if (!GetVersionExW(&version)) return kPlatformNt;
  return version.dwPlatformId;
}

// MS Sans Serif at 8 points on the screen, as the window was designed.
HFONT DialogFont(bool bold) {
  HDC screen = GetDC(nullptr);
  // A negative height asks for the character height without internal leading, which is how point
  // sizes are meant. At 96 dpi, 8 * 96 / 72 is 10.67, rounded to -11.
  const int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
}

std::wstring ResourceText(HINSTANCE instance, UINT id) {
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the read-only resource text instead
  // of copying it. That text need not end in a null, so the string is built from the returned
  // length.
  int length = LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

void SetControlFont(HWND control, HFONT font) {
  if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

}  // namespace

TMainWindow::~TMainWindow() {
  // The window and its controls go before the fonts and bitmaps they were given. After a normal
  // close handle_ is already null, cleared by WM_NCDESTROY.
  if (handle_) DestroyWindow(handle_);
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(boldFont_),
                         static_cast<HGDIOBJ>(wallpaperPicture_), static_cast<HGDIOBJ>(browseGlyph_),
                         static_cast<HGDIOBJ>(licenseGlyph_), static_cast<HGDIOBJ>(manualGlyph_),
                         static_cast<HGDIOBJ>(closeGlyph_)}) {
    // Creating or loading any of these may have failed and left a null.
    if (object) DeleteObject(object);
  }
}

bool TMainWindow::Create() {
  HINSTANCE instance = application_.Instance();
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_AUTORUN));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  // CreateControls makes windows of both classes, so they must be registered by then.
  if (!RegisterHoverLabelClass(instance) || !RegisterWallpaperClass(instance)) return false;

  // Must come before CreateControls, which passes these handles to the controls.
  LoadResources();

  // Centred on the desktop; sizes are the design's pixels, never scaled.
  RECT frame = {0, 0, kClientWidth, kClientHeight};
  // Grows the client rectangle to the outer one; left and top turn negative, hence the
  // subtractions below.
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  // The application's window becomes the owner, so this window gets no taskbar button of its own
  // and is destroyed along with its owner. The last argument reaches WindowProc with WM_NCCREATE.
  handle_ = CreateWindowExW(kExStyle, kClassName, kCaption, kStyle, x, y, width, height,
                            application_.Handle(), nullptr, instance, this);
  if (!handle_) return false;

  // The frame's real thickness can differ from what AdjustWindowRectEx
  // assumed (themes); correct the outer size until the client area is right.
  RECT client;
  GetClientRect(handle_, &client);
  const int dx = kClientWidth - client.right;
  const int dy = kClientHeight - client.bottom;
  // Half of the correction goes into the position to keep the window centred. If the client area
  // came out 409 wide, dx is 4: the window grows by 4 and moves 2 to the left.
  if (dx || dy) {
    SetWindowPos(handle_, nullptr, x - dx / 2, y - dy / 2, width + dx, height + dy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // Only Move and Close belong in a dialog's system menu.
  HMENU systemMenu = GetSystemMenu(handle_, FALSE);
  for (UINT command : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE})
    DeleteMenu(systemMenu, command, MF_BYCOMMAND);

  CreateControls();
  // Runs before the window is first shown, so the document folder is set by the time a user can
  // click.
  FormCreate();
  return true;
}

void TMainWindow::LoadResources() {
  HINSTANCE instance = application_.Instance();
  font_ = DialogFont(false);
  boldFont_ = DialogFont(true);
  auto bitmap = [instance](int id) {
    // Zero width and height without LR_DEFAULTSIZE load the bitmap at its own size.
    return static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0));
  };
  wallpaperPicture_ = bitmap(IDB_WALLPAPER);
  browseGlyph_ = bitmap(IDB_GLYPH_BROWSE);
  licenseGlyph_ = bitmap(IDB_GLYPH_LICENSE);
  manualGlyph_ = bitmap(IDB_GLYPH_MANUAL);
  closeGlyph_ = bitmap(IDB_GLYPH_CLOSE);
}

void TMainWindow::CreateControls() {
  HINSTANCE instance = application_.Instance();
  SetControlFont(handle_, font_);

  // The picture's 238 rows and the status bar's 19 together fill the client height of 257.
  YusoftWallpaper1 = CreateWallpaper(handle_, IDC_WALLPAPER, 0, 0, 413, 238, wallpaperPicture_);

  bBrowse = CreateSpeedButton(handle_, IDC_BROWSE_BUTTON, 39, 108, 22, 22, browseGlyph_, 2);
  eBrowse = CreateHoverLabel(handle_, IDC_BROWSE_LABEL, L"Просмотреть компакт-диск;", 64, 113, 170,
                             13, boldFont_);
  bLicense = CreateSpeedButton(handle_, IDC_LICENSE_BUTTON, 39, 132, 22, 22, licenseGlyph_, 1);
  YuSoftLabel2 = CreateHoverLabel(handle_, IDC_LICENSE_LABEL, L"Лицензионные требования.", 64, 137,
                                  166, 13, boldFont_);
  bAbout = CreateSpeedButton(handle_, IDC_ABOUT_BUTTON, 39, 156, 22, 22, manualGlyph_, 1);
  YuSoftLabel3 = CreateHoverLabel(handle_, IDC_ABOUT_LABEL, L"Руководство пользователя;", 64, 161,
                                  168, 13, boldFont_);
  bTerm = CreateSpeedButton(handle_, IDC_TERM_BUTTON, 380, 205, 22, 22, closeGlyph_, 1);

  // Sized by the window, not by its font: it must sit exactly under the picture.
  StatusBar1 = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr,
                               WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | CCS_NORESIZE |
                                   CCS_NOPARENTALIGN,
                               0, 238, 413, 19, handle_, reinterpret_cast<HMENU>(IDC_STATUS_BAR),
                               instance, nullptr);
  SetControlFont(StatusBar1, font_);
  // Panel widths 5, 200, 90, 98, 50; the last one runs to the right edge.
  int edges[5] = {5, 205, 295, 393, -1};
  // The message takes right edges, not widths, so the entries are running sums: 5, 5 + 200 = 205,
  // 205 + 90 = 295, 295 + 98 = 393.
  SendMessageW(StatusBar1, SB_SETPARTS, 5, reinterpret_cast<LPARAM>(edges));
  const std::wstring publisher = ResourceText(instance, IDS_STATUS_PUBLISHER);
  const std::wstring contact = ResourceText(instance, IDS_STATUS_CONTACT);
  // Panels count from 0, so 2 and 3 are the third and fourth.
  SendMessageW(StatusBar1, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(publisher.c_str()));
  SendMessageW(StatusBar1, SB_SETTEXTW, 3, reinterpret_cast<LPARAM>(contact.c_str()));

  // Present on the window but never shown.
  lTitle = CreateWindowExW(0, WC_STATICW, L"Arkadisk:1С", WS_CHILD | WS_CLIPSIBLINGS | SS_LEFT, 22,
                           24, 200, 24, handle_, reinterpret_cast<HMENU>(IDC_TITLE_LABEL), instance,
                           nullptr);
  SetControlFont(lTitle, boldFont_);
  iLogo = CreateWindowExW(0, WC_STATICW, L"", WS_CHILD | WS_CLIPSIBLINGS | SS_BITMAP, 258, 26, 144,
                          144, handle_, reinterpret_cast<HMENU>(IDC_LOGO_PICTURE), instance,
                          nullptr);

  // The picture lies under every other control.
  SetWindowPos(YusoftWallpaper1, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  // Owned by the main window and destroyed with it, so the destructor needs no step for it.
  hints_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                           WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, handle_, nullptr, instance, nullptr);
  AddHint(bBrowse, L"Открыть диск");
  AddHint(bLicense, L"Лицензионные  требования");
  AddHint(bAbout, L"О программе");
  AddHint(bTerm, L"Закрыть");
}

void TMainWindow::AddHint(HWND control, const wchar_t* text) {
  if (!hints_ || !control) return;
  TTTOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  // TTF_IDISHWND makes uId a window handle rather than a number, and TTF_SUBCLASS lets the tooltip
  // watch that control's mouse messages itself, so the message loop need not relay them.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = handle_;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = const_cast<wchar_t*>(text);
  SendMessageW(hints_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

// What lies under the transparent controls: the dialog colour and the
// wallpaper picture.
void TMainWindow::PrintBackground(HDC dc) {
  RECT client;
  GetClientRect(handle_, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  if (!YusoftWallpaper1) return;
  RECT place;
  GetWindowRect(YusoftWallpaper1, &place);
  // Converts both corners from screen to client coordinates, treating the RECT as two points.
  MapWindowPoints(nullptr, handle_, reinterpret_cast<POINT*>(&place), 2);
  POINT old;
  // The calling label has already shifted the origin, so the picture's place is added to that
  // shift; setting an absolute origin would lose it. The old origin is put back afterwards, as the
  // DC belongs to the caller.
  OffsetViewportOrgEx(dc, place.left, place.top, &old);
  SendMessageW(YusoftWallpaper1, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  SetViewportOrgEx(dc, old.x, old.y, nullptr);
}

void TMainWindow::FormCreate() {
  // Fixed once here, so a later change of the working folder does not move the documents.
  DiscFolder = DiscFolderFor(PlatformId(), CurrentFolder());
}

// Reads the working folder afresh on each click, unlike the document handlers, which use the
// stored DiscFolder.
void TMainWindow::bBrowseClick() { ShellOpen(handle_, BrowseTarget(CurrentFolder())); }

void TMainWindow::eBrowseClick() { bBrowseClick(); }

void TMainWindow::bLicenseClick() { ShellOpen(handle_, LicenseDocument(DiscFolder)); }

void TMainWindow::bAboutClick() { ShellOpen(handle_, ManualDocument(DiscFolder)); }

// Takes the same path as the caption's close button: DefWindowProcW answers WM_CLOSE by destroying
// the window.
void TMainWindow::bTermClick() { SendMessageW(handle_, WM_CLOSE, 0, 0); }

void TMainWindow::OnCommand(int id, int notification) {
  if (notification != BN_CLICKED) return;  // STN_CLICKED from the labels has the same value
  switch (id) {
    case IDC_BROWSE_BUTTON: bBrowseClick(); break;
    case IDC_BROWSE_LABEL: eBrowseClick(); break;
    case IDC_LICENSE_BUTTON:
    case IDC_LICENSE_LABEL: bLicenseClick(); break;
    case IDC_ABOUT_BUTTON:
    case IDC_ABOUT_LABEL: bAboutClick(); break;
    case IDC_TERM_BUTTON: bTermClick(); break;
  }
}

LRESULT CALLBACK TMainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* self = static_cast<TMainWindow*>(create->lpCreateParams);
    // Set already here because messages arrive before CreateWindowExW returns, and HandleMessage
    // passes handle_ to DefWindowProcW.
    self->handle_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TMainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // WM_GETMINMAXINFO, for one, comes before WM_NCCREATE, when no object is attached yet.
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT TMainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlType != ODT_BUTTON) break;
      DrawSpeedButton(*item);
      return TRUE;
    }
    case WM_PRINTCLIENT:
      PrintBackground(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_DESTROY:
      // Ends the loop in Application::Run, which returns this 0 as the exit code.
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      // The member is cleared so that the destructor does not destroy the window again; the local
      // copy still serves the final default handling.
      HWND hwnd = handle_;
      handle_ = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    }
  }
  return DefWindowProcW(handle_, message, wParam, lParam);
}

}  // namespace autorun
