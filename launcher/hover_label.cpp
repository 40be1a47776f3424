/*
 * Implements a child window that draws its text over the parent's picture and acts as a link. The
 * window procedure allocates a state record per label while the window is being created and frees
 * it when the window goes. Mouse messages only change that record and invalidate the label;
 * painting then redraws everything from it. A press captures the mouse, and a release inside the
 * label sends the parent a command. The class must be registered before a label can be created.
 */
#include "hover_label.h"

namespace autorun {
namespace {

constexpr wchar_t kClassName[] = L"ArkHoverLabel";

struct LabelState {
  // Borrowed: WM_SETFONT only stores the handle and nothing here deletes it, so it must outlive
  // the label's use of it.
  HFONT font = nullptr;
  bool hot = false;      // the mouse is over the label
  bool pressed = false;  // the left button went down on it and is still down
};

// Null before WM_NCCREATE stores the record and after WM_NCDESTROY clears it, hence the null
// checks in LabelProc.
LabelState* StateOf(HWND hwnd) {
  return reinterpret_cast<LabelState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void FrameWith(HDC dc, RECT rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FrameRect(dc, &rect, brush);
  DeleteObject(brush);
}

// Draws the parent's picture under the label, then the text and, under the
// mouse, the two frames; all in memory so the label never flickers.
void Paint(HWND hwnd, HDC target, const LabelState& state) {
  RECT client;
  GetClientRect(hwnd, &client);
  HDC dc = CreateCompatibleDC(target);
  // Made from `target`, because a new memory DC holds a monochrome bitmap and one compatible with
  // it would lose the colours.
  HBITMAP canvas = CreateCompatibleBitmap(target, client.right, client.bottom);
  HGDIOBJ oldCanvas = SelectObject(dc, canvas);

  HWND parent = GetParent(hwnd);
  POINT origin = {0, 0};
  MapWindowPoints(hwnd, parent, &origin, 1);
  POINT oldOrigin;
  // Shifts the parent's drawing so that the part behind the label lands on the canvas: for a label
  // at (40, 60) the origin becomes (-40, -60), and the parent's pixel (40, 60) falls on (0, 0).
  SetViewportOrgEx(dc, -origin.x, -origin.y, &oldOrigin);
  SendMessageW(parent, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  SetViewportOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);

  wchar_t text[256];
  int length = GetWindowTextW(hwnd, text, 256);
  HGDIOBJ oldFont = state.font ? SelectObject(dc, state.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kHoverLabelText);
  RECT textRect = client;
  DrawTextW(dc, text, length, &textRect, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  if (oldFont) SelectObject(dc, oldFont);

  if (state.hot) {
    FrameWith(dc, client, kHoverLabelFrame);
    RECT inner = client;
    InflateRect(&inner, -1, -1);
    FrameWith(dc, inner, kHoverLabelInnerFrame);
  }

  BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
  // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
  SelectObject(dc, oldCanvas);
  DeleteObject(canvas);
  DeleteDC(dc);
}

void SetHot(HWND hwnd, LabelState& state, bool hot) {
  if (state.hot == hot) return;
  state.hot = hot;
  if (hot) {
    // A leave request is used up by one WM_MOUSELEAVE, so it is made anew each time the label
    // turns hot.
    TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, hwnd, 0};
    TrackMouseEvent(&track);
  }
  InvalidateRect(hwnd, nullptr, FALSE);
}

bool PointInClient(HWND hwnd, LPARAM lParam) {
  RECT client;
  GetClientRect(hwnd, &client);
  // Under capture the mouse can be left of or above the label; the signed cast turns 65531 back
  // into -5.
  POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  return PtInRect(&client, pt) != FALSE;
}

LRESULT CALLBACK LabelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LabelState* state = StateOf(hwnd);
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new LabelState));
      break;
    case WM_NCDESTROY:
      delete state;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    case WM_SETFONT:
      if (state) state->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return state ? reinterpret_cast<LRESULT>(state->font) : 0;
    case WM_SETTEXT: {
      LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
      InvalidateRect(hwnd, nullptr, FALSE);
      return result;
    }
    // Claims the erasing is done, since Paint covers the whole client area.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (state) Paint(hwnd, dc, *state);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      if (state) Paint(hwnd, reinterpret_cast<HDC>(wParam), *state);
      return 0;
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_HAND));
      return TRUE;
    case WM_MOUSEMOVE:
      // Capture also delivers moves from outside the label, so while pressed the position decides
      // whether the frames show.
      if (state) SetHot(hwnd, *state, state->pressed ? PointInClient(hwnd, lParam) : true);
      return 0;
    case WM_MOUSELEAVE:
      if (state && !state->pressed) SetHot(hwnd, *state, false);
      return 0;
    case WM_LBUTTONDBLCLK:
      // The second click of a double click opens nothing a second time,
      // as with the buttons.
      return 0;
    case WM_LBUTTONDOWN:
      if (state) {
        state->pressed = true;
        SetCapture(hwnd);
      }
      return 0;
    case WM_LBUTTONUP:
      if (state && state->pressed) {
        const bool inside = PointInClient(hwnd, lParam);
        ReleaseCapture();  // clears `pressed` through WM_CAPTURECHANGED
        SetHot(hwnd, *state, inside);
        if (inside) {
          const int id = GetDlgCtrlID(hwnd);
          // Comes last and leaves `state` untouched afterwards, as the parent's handler runs
          // before this call returns.
          SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(id, STN_CLICKED),
                       reinterpret_cast<LPARAM>(hwnd));
        }
      }
      return 0;
    // Also arrives when another window takes the capture; the later button release then counts as
    // no click.
    case WM_CAPTURECHANGED:
      if (state) state->pressed = false;
      return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

bool RegisterHoverLabelClass(HINSTANCE instance) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = LabelProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_HAND);
  wc.lpszClassName = kClassName;
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Measures at most 255 characters, and gives 0 x 0 when no DC is available.
SIZE HoverLabelTextSize(HWND label) {
  wchar_t text[256];
  const int length = GetWindowTextW(label, text, 256);
  SIZE size = {0, 0};
  HDC dc = GetDC(label);
  if (!dc) return size;
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  GetTextExtentPoint32W(dc, text, length, &size);
  if (old) SelectObject(dc, old);
  ReleaseDC(label, dc);
  // One pixel on each side for the frame the label gets under the mouse.
  size.cx += 2;
  return size;
}

HWND CreateHoverLabel(HWND parent, int id, const wchar_t* text, int x, int y, int width,
                      int height, HFONT font) {
  HWND label = CreateWindowExW(0, kClassName, text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, x, y,
                               width, height, parent, reinterpret_cast<HMENU>(INT_PTR(id)),
                               reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)),
                               nullptr);
  if (!label) return label;
  // Must precede the measuring below, which asks the label for its font.
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // The width is the window's layout for MS Sans Serif; where the system
  // draws the label with a wider face (Wine substitutes another), the label
  // grows to its text, so that no letter is cut off at its right edge.
  const SIZE needed = HoverLabelTextSize(label);
  // Each dimension grows on its own and never shrinks: 100 x 15 with text needing 120 x 13 becomes
  // 120 x 15.
  if (needed.cx > width || needed.cy > height)
    SetWindowPos(label, nullptr, 0, 0, needed.cx > width ? needed.cx : width,
                 needed.cy > height ? needed.cy : height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return label;
}

}  // namespace autorun
