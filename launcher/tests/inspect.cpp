// autorun_inspect.exe: looks at the running launcher window from outside, for the
// Wine tests. Prints UTF-8 lines; exit code 0 on success, 1 when the window
// or control is not there, 2 on bad usage.
//
//   inspect wait <caption> <seconds>       until a visible window has the caption
//   inspect gone <caption> <seconds>       until no window has it any more
//   inspect dump <caption>                 window, children, status bar, hints
//   inspect where <caption> <id>           screen point at the control's centre
//   inspect click <caption> <id>           mouse down and up at the control's centre
//   inspect press <caption> <id>           BM_CLICK to a button
//   inspect close <caption>                WM_CLOSE to the window
//   inspect hint <caption>                 the tooltip shown now, if any
//   inspect others <caption> [dismiss]     other visible windows of the process
//   inspect list -                         every top-level window
//   inspect run <folder> <program> [secs]  starts the program in that working
//                                          folder (on the -desktop, if given),
//                                          waits for it and prints its exit code
//
// The launcher's tooltips and status bar keep their data in the launcher's
// address space, so the requests that return data go through a buffer
// allocated there.
#include <windows.h>
#include <commctrl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "utf8_text.h"

namespace {

using autorun::Utf8;

void Print(const std::string& line) {
  std::string withEnd = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), withEnd.data(), static_cast<DWORD>(withEnd.size()),
            &written, nullptr);
}

std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[512];
  int length = GetWindowTextW(hwnd, buffer, 512);
  return std::wstring(buffer, static_cast<size_t>(length > 0 ? length : 0));
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t buffer[256];
  int length = GetClassNameW(hwnd, buffer, 256);
  return std::wstring(buffer, static_cast<size_t>(length > 0 ? length : 0));
}

// Text for a printed line: backslashes and line ends escaped, quoted.
std::string Quoted(const std::wstring& text) {
  std::string out = "\"";
  for (char c : Utf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') { out += "\\n"; continue; }
    out += c;
  }
  return out + "\"";
}

// The desktop whose windows are looked at; null for the thread's own.
HDESK g_desktop = nullptr;

void EnumTopLevel(WNDENUMPROC visit, LPARAM data) {
  if (g_desktop)
    EnumDesktopWindows(g_desktop, visit, data);
  else
    EnumWindows(visit, data);
}

BOOL CALLBACK PrintTopLevel(HWND hwnd, LPARAM) {
  Print("top class=" + Utf8(ClassOf(hwnd)) + " caption=" + Quoted(TextOf(hwnd)) +
        (IsWindowVisible(hwnd) ? " visible" : ""));
  return TRUE;
}

struct FindByCaption {
  std::wstring caption;
  HWND found = nullptr;
};

BOOL CALLBACK MatchCaption(HWND hwnd, LPARAM data) {
  auto* find = reinterpret_cast<FindByCaption*>(data);
  if (TextOf(hwnd) == find->caption) {
    find->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND FindTopLevel(const std::wstring& caption) {
  FindByCaption find{caption};
  EnumTopLevel(MatchCaption, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

RECT RectInClient(HWND control, HWND parent) {
  RECT rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// A buffer inside the process that owns a window.
class RemoteBuffer {
 public:
  RemoteBuffer(HWND window, size_t size) : size_(size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_)
      address_ = static_cast<char*>(
          VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  ~RemoteBuffer() {
    if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  bool ok() const { return address_ != nullptr; }
  char* at(size_t offset) const { return address_ + offset; }
  bool Write(size_t offset, const void* data, size_t size) const {
    return WriteProcessMemory(process_, at(offset), data, size, nullptr) != FALSE;
  }
  bool Read(size_t offset, void* data, size_t size) const {
    return ReadProcessMemory(process_, at(offset), data, size, nullptr) != FALSE;
  }

 private:
  HANDLE process_ = nullptr;
  char* address_ = nullptr;
  size_t size_;
};

constexpr size_t kInfoAt = 0;
constexpr size_t kTextAt = 512;
constexpr size_t kTextChars = 1024;

std::wstring ReadRemoteText(const RemoteBuffer& remote) {
  std::vector<wchar_t> text(kTextChars, L'\0');
  remote.Read(kTextAt, text.data(), (kTextChars - 1) * sizeof(wchar_t));
  return std::wstring(text.data());
}

struct FindToolTip {
  HWND owner;
  HWND found;
};

BOOL CALLBACK MatchToolTip(HWND hwnd, LPARAM data) {
  auto* find = reinterpret_cast<FindToolTip*>(data);
  if (GetWindow(hwnd, GW_OWNER) == find->owner && ClassOf(hwnd) == TOOLTIPS_CLASSW) {
    find->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND ToolTipOf(HWND owner) {
  FindToolTip find{owner, nullptr};
  EnumTopLevel(MatchToolTip, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

// The text of the tool described by `info` (hwnd and uId set), asked for
// in the tooltip's process.
std::wstring ToolText(HWND tooltip, const RemoteBuffer& remote, TTTOOLINFOW info) {
  std::vector<wchar_t> empty(kTextChars, L'\0');
  remote.Write(kTextAt, empty.data(), empty.size() * sizeof(wchar_t));
  info.lpszText = reinterpret_cast<wchar_t*>(remote.at(kTextAt));
  remote.Write(kInfoAt, &info, sizeof(info));
  SendMessageW(tooltip, TTM_GETTEXTW, kTextChars, reinterpret_cast<LPARAM>(remote.at(kInfoAt)));
  return ReadRemoteText(remote);
}

void DumpHints(HWND window) {
  HWND tooltip = ToolTipOf(window);
  if (!tooltip) {
    Print("hints none");
    return;
  }
  RemoteBuffer remote(tooltip, 4096);
  if (!remote.ok()) {
    Print("hints unreadable");
    return;
  }
  const int count = static_cast<int>(SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0));
  Print(Format("hints count=%d", count));
  for (int i = 0; i < count; ++i) {
    TTTOOLINFOW info = {};
    info.cbSize = sizeof(info);
    info.lpszText = reinterpret_cast<wchar_t*>(remote.at(kTextAt));
    remote.Write(kInfoAt, &info, sizeof(info));
    if (!SendMessageW(tooltip, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(remote.at(kInfoAt))))
      continue;
    remote.Read(kInfoAt, &info, sizeof(info));
    const HWND control = (info.uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(info.uId) : nullptr;
    const int id = control ? GetDlgCtrlID(control) : -1;
    Print(Format("hint id=%d text=", id) + Quoted(ToolText(tooltip, remote, info)));
  }
}

// The window's font as the window makes it (its handle belongs to the
// window's process and draws nothing here): MS Sans Serif, 8 points.
HFONT WindowFont(bool bold) {
  HDC screen = GetDC(nullptr);
  const int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     L"MS Sans Serif");
}

// What a text takes in the window's font.
SIZE TextExtent(const std::wstring& text, bool bold) {
  SIZE size = {0, 0};
  HDC dc = GetDC(nullptr);
  HFONT font = WindowFont(bold);
  HGDIOBJ old = SelectObject(dc, font);
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return size;
}

// What the label's text takes in its bold font: the label must be at least
// that wide and high, or letters are cut off.
void DumpTextFit(HWND label, long width, long height) {
  const SIZE size = TextExtent(TextOf(label), true);
  Print(Format("fit id=%d text=%ldx%ld label=%ldx%ld", GetDlgCtrlID(label), size.cx, size.cy, width, height));
}

void DumpStatusBar(HWND bar) {
  RemoteBuffer remote(bar, 4096);
  if (!remote.ok()) return;
  const int parts = static_cast<int>(SendMessageW(bar, SB_GETPARTS, 0, 0));
  int edges[32] = {};
  const int asked = parts < 32 ? parts : 32;
  SendMessageW(bar, SB_GETPARTS, asked, reinterpret_cast<LPARAM>(remote.at(kInfoAt)));
  remote.Read(kInfoAt, edges, sizeof(int) * asked);
  std::string line = Format("statusbar parts=%d edges=", parts);
  for (int i = 0; i < asked; ++i) line += Format(i ? ",%d" : "%d", edges[i]);
  Print(line);
  for (int i = 0; i < asked; ++i) {
    std::vector<wchar_t> empty(kTextChars, L'\0');
    remote.Write(kTextAt, empty.data(), empty.size() * sizeof(wchar_t));
    SendMessageW(bar, SB_GETTEXTW, i, reinterpret_cast<LPARAM>(remote.at(kTextAt)));
    const std::wstring text = ReadRemoteText(remote);
    Print(Format("panel %d text=", i) + Quoted(text));
    // The panel's text in the bar's font against the panel's width.
    const SIZE size = TextExtent(text, false);
    if (edges[i] > 0) Print(Format("panelfit %d text=%ld part=%d", i, size.cx, edges[i] - (i ? edges[i - 1] : 0)));
  }
}

int Dump(HWND window) {
  RECT client, frame;
  GetClientRect(window, &client);
  GetWindowRect(window, &frame);
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  const LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
  Print("window class=" + Utf8(ClassOf(window)) + " caption=" + Quoted(TextOf(window)));
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  Print(Format("client %ldx%ld at %ld,%ld", client.right - client.left, client.bottom - client.top,
               origin.x, origin.y));
  Print(Format("frame %ld,%ld %ldx%ld screen %dx%d", frame.left, frame.top,
               frame.right - frame.left, frame.bottom - frame.top, GetSystemMetrics(SM_CXSCREEN),
               GetSystemMetrics(SM_CYSCREEN)));
  Print(Format("style caption=%d sysmenu=%d minimizebox=%d maximizebox=%d thickframe=%d "
               "dlgmodalframe=%d",
               (style & WS_CAPTION) == WS_CAPTION, (style & WS_SYSMENU) != 0,
               (style & WS_MINIMIZEBOX) != 0, (style & WS_MAXIMIZEBOX) != 0,
               (style & WS_THICKFRAME) != 0, (exStyle & WS_EX_DLGMODALFRAME) != 0));
  HWND owner = GetWindow(window, GW_OWNER);
  if (owner)
    Print("owner class=" + Utf8(ClassOf(owner)) + " caption=" + Quoted(TextOf(owner)));
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const RECT rect = RectInClient(child, window);
    Print(Format("child id=%d class=", GetDlgCtrlID(child)) + Utf8(ClassOf(child)) +
          Format(" rect=%ld,%ld %ldx%ld visible=%d text=", rect.left, rect.top,
                 rect.right - rect.left, rect.bottom - rect.top, IsWindowVisible(child) ? 1 : 0) +
          Quoted(TextOf(child)));
    if (ClassOf(child) == STATUSCLASSNAMEW) DumpStatusBar(child);
    if (ClassOf(child) == L"ArkHoverLabel") DumpTextFit(child, rect.right - rect.left, rect.bottom - rect.top);
  }
  DumpHints(window);
  return 0;
}

POINT CentreOf(HWND control) {
  RECT rect;
  GetClientRect(control, &rect);
  return POINT{(rect.right - rect.left) / 2, (rect.bottom - rect.top) / 2};
}

int Hint(HWND window) {
  HWND tooltip = ToolTipOf(window);
  if (!tooltip) {
    Print("hint none");
    return 1;
  }
  RemoteBuffer remote(tooltip, 4096);
  TTTOOLINFOW info = {};
  info.cbSize = sizeof(info);
  remote.Write(kInfoAt, &info, sizeof(info));
  const bool current =
      SendMessageW(tooltip, TTM_GETCURRENTTOOLW, 0, reinterpret_cast<LPARAM>(remote.at(kInfoAt))) != 0;
  const bool visible = IsWindowVisible(tooltip) != FALSE;
  if (!current || !visible) {
    Print(Format("hint visible=%d", visible ? 1 : 0));
    return 1;
  }
  remote.Read(kInfoAt, &info, sizeof(info));
  const HWND control = (info.uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(info.uId) : nullptr;
  Print(Format("hint visible=1 id=%d text=", control ? GetDlgCtrlID(control) : -1) +
        Quoted(ToolText(tooltip, remote, info)));
  return 0;
}

// Visible top-level windows of the window's process other than itself and
// its tooltip, such as message boxes of the shell.
struct FindOthers {
  HWND window;
  DWORD pid;
  bool dismiss;
  int count;
};

BOOL CALLBACK MatchOther(HWND hwnd, LPARAM data) {
  auto* find = reinterpret_cast<FindOthers*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != find->pid || hwnd == find->window || !IsWindowVisible(hwnd)) return TRUE;
  if (ClassOf(hwnd) == TOOLTIPS_CLASSW) return TRUE;
  RECT rect;
  GetWindowRect(hwnd, &rect);
  if (rect.right <= rect.left || rect.bottom <= rect.top) return TRUE;  // the title window
  ++find->count;
  Print("other class=" + Utf8(ClassOf(hwnd)) + " caption=" + Quoted(TextOf(hwnd)));
  if (find->dismiss) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return TRUE;
}

int Others(HWND window, bool dismiss) {
  FindOthers find{window, 0, dismiss, 0};
  GetWindowThreadProcessId(window, &find.pid);
  EnumTopLevel(MatchOther, reinterpret_cast<LPARAM>(&find));
  Print(Format("others %d", find.count));
  return 0;
}

// The exit code of `program` started in `folder`; 124 when it had to be
// ended after `seconds`.
int Run(const wchar_t* desktop, const std::wstring& folder, const std::wstring& program,
        int seconds) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  std::wstring desktopName = desktop ? desktop : L"";
  if (desktop) startup.lpDesktop = &desktopName[0];
  PROCESS_INFORMATION process = {};
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process)) {
    Print(Format("run failed error=%lu", GetLastError()));
    return 1;
  }
  CloseHandle(process.hThread);
  DWORD exitCode = 124;
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &exitCode);
  } else {
    Print("timeout");
    TerminateProcess(process.hProcess, 124);
  }
  CloseHandle(process.hProcess);
  Print(Format("exit %lu", exitCode));
  return static_cast<int>(exitCode);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* desktopName = nullptr;
  if (argc >= 3 && std::wstring(argv[1]) == L"-desktop") {
    desktopName = argv[2];
    // `run` only names the desktop to the new process, which makes it.
    const bool running = argc > 3 && std::wstring(argv[3]) == L"run";
    if (!running) {
      g_desktop = OpenDesktopW(argv[2], 0, FALSE, GENERIC_ALL);
      if (!g_desktop || !SetThreadDesktop(g_desktop)) {
        Print("no desktop");
        return 1;
      }
    }
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) return 2;
  const std::wstring command = argv[1];
  if (command == L"run") {
    if (argc < 4) return 2;
    return Run(desktopName, argv[2], argv[3], argc > 4 ? _wtoi(argv[4]) : 120);
  }
  const std::wstring caption = argv[2];
  const int number = argc > 3 ? _wtoi(argv[3]) : 0;

  if (command == L"wait" || command == L"gone") {
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(number > 0 ? number : 10) * 1000;
    for (;;) {
      HWND window = FindTopLevel(caption);
      const bool there = window && IsWindowVisible(window);
      if (command == L"wait" ? there : !window) return 0;
      if (static_cast<LONG>(GetTickCount() - deadline) > 0) return 1;
      Sleep(100);
    }
  }

  if (command == L"list") {
    EnumTopLevel(PrintTopLevel, 0);
    return 0;
  }
  HWND window = FindTopLevel(caption);
  if (!window) {
    Print("no window");
    return 1;
  }
  if (command == L"dump") return Dump(window);
  if (command == L"hint") return Hint(window);
  if (command == L"others") return Others(window, argc > 3 && std::wstring(argv[3]) == L"dismiss");
  if (command == L"close") return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;

  HWND control = GetDlgItem(window, number);
  if (!control) {
    Print("no control");
    return 1;
  }
  if (command == L"where") {
    POINT centre = CentreOf(control);
    ClientToScreen(control, &centre);
    Print(Format("%ld %ld", centre.x, centre.y));
    return 0;
  }
  if (command == L"click") {
    const POINT centre = CentreOf(control);
    const LPARAM at = MAKELPARAM(centre.x, centre.y);
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(control, WM_LBUTTONUP, 0, at);
    return 0;
  }
  if (command == L"press") return PostMessageW(control, BM_CLICK, 0, 0) ? 0 : 1;
  return 2;
}
