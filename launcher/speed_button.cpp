/*
 * Builds push buttons that show a picture and react to the mouse. CreateSpeedButton makes an
 * owner-drawn BUTTON and attaches a heap-allocated ButtonState through a window subclass, which
 * tracks whether the mouse is over the control and frees the state with the window. Painting
 * starts from the parent: its WM_DRAWITEM handling calls DrawSpeedButton, which finds the state
 * again through the subclass, draws the face and then lays the glyph over it.
 */
#include "speed_button.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

namespace autorun {
namespace {

// Together with the address of ButtonSubclass this id names the subclass, so setting, looking up
// and removing it must use the same pair.
constexpr UINT_PTR kSubclassId = 1;
constexpr COLORREF kTransparent = RGB(255, 0, 255);

struct ButtonState {
  HBITMAP glyph = nullptr;
  int states = 1;
  bool hot = false;
};

LRESULT CALLBACK ButtonSubclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR, DWORD_PTR data) {
  ButtonState* state = reinterpret_cast<ButtonState*>(data);
  switch (message) {
    case WM_MOUSEMOVE:
      // Leave tracking is one-shot, so the hot flag limits the request to the first move after the
      // mouse enters; WM_MOUSELEAVE clears it and the next entry asks again.
      if (!state->hot) {
        state->hot = true;
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      state->hot = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      break;
    case WM_NCDESTROY:
      // WM_NCDESTROY is the last message a window gets, so nothing reads the state after this.
      RemoveWindowSubclass(hwnd, ButtonSubclass, kSubclassId);
      delete state;
      break;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

ButtonState* StateOf(HWND hwnd) {
  DWORD_PTR data = 0;
  if (!GetWindowSubclass(hwnd, ButtonSubclass, kSubclassId, &data)) return nullptr;
  return reinterpret_cast<ButtonState*>(data);
}

void DrawFace(HWND hwnd, HDC dc, RECT rect, bool pressed, bool hot) {
  HTHEME theme = OpenThemeData(hwnd, L"BUTTON");
  if (theme) {
    const int part = BP_PUSHBUTTON;
    const int look = pressed ? PBS_PRESSED : hot ? PBS_HOT : PBS_NORMAL;
    if (IsThemeBackgroundPartiallyTransparent(theme, part, look))
      DrawThemeParentBackground(hwnd, dc, &rect);
    DrawThemeBackground(theme, dc, part, look, &rect, nullptr);
    CloseThemeData(theme);
    return;
  }
  DrawFrameControl(dc, &rect, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
}

void DrawGlyph(HDC dc, RECT rect, const ButtonState& state, bool pressed) {
  if (!state.glyph) return;
  BITMAP info;
  if (!GetObjectW(state.glyph, sizeof(info), &info)) return;
  // A 64x32 bitmap with two states gives 32-pixel pictures, and picture 1 is read from x = 32. In
  // a button 40 pixels wide it lands at x = 4, or 5 while pressed.
  const int width = info.bmWidth / (state.states > 0 ? state.states : 1);
  const int height = info.bmHeight;
  const int picture = (state.states > 1 && (pressed || state.hot)) ? 1 : 0;
  const int shift = pressed ? 1 : 0;
  const int x = rect.left + (rect.right - rect.left - width) / 2 + shift;
  const int y = rect.top + (rect.bottom - rect.top - height) / 2 + shift;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, state.glyph);
  TransparentBlt(dc, x, y, width, height, source, picture * width, 0, width, height, kTransparent);
  SelectObject(source, old);
  DeleteDC(source);
}

}  // namespace

HWND CreateSpeedButton(HWND parent, int id, int x, int y, int width, int height, HBITMAP glyph,
                       int states) {
  HWND button = CreateWindowExW(
      0, WC_BUTTONW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_OWNERDRAW, x, y, width,
      height, parent, reinterpret_cast<HMENU>(INT_PTR(id)),
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  if (!button) return nullptr;
  ButtonState* state = new ButtonState;
  state->glyph = glyph;
  state->states = states;
  // If this fails the button is still returned but has no state: StateOf gives null and only the
  // face is drawn.
  if (!SetWindowSubclass(button, ButtonSubclass, kSubclassId, reinterpret_cast<DWORD_PTR>(state)))
    delete state;
  return button;
}

void DrawSpeedButton(const DRAWITEMSTRUCT& item) {
  ButtonState* state = StateOf(item.hwndItem);
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool hot = state && state->hot;
  DrawFace(item.hwndItem, item.hDC, item.rcItem, pressed, hot);
  if (state) DrawGlyph(item.hDC, item.rcItem, *state, pressed);
}

}  // namespace autorun
