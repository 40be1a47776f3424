// A transparent text label that frames itself while the mouse is over it
// and reports a click to its parent as WM_COMMAND (control id, STN_CLICKED).
#pragma once

#include <windows.h>

namespace autorun {

constexpr COLORREF kHoverLabelText = 0x804000;       // dark blue
constexpr COLORREF kHoverLabelFrame = 0x51D3FF;      // gold, outer frame under the mouse
constexpr COLORREF kHoverLabelInnerFrame = 0xFAEBDA; // pale blue, inner frame under the mouse

// Registers the window class once per process.
bool RegisterHoverLabelClass(HINSTANCE instance);

// The label's background is whatever its parent draws for WM_PRINTCLIENT,
// so the parent must answer that message for its client area. The label is
// at least width x height, and as large as its text in its font.
HWND CreateHoverLabel(HWND parent, int id, const wchar_t* text, int x, int y, int width,
                      int height, HFONT font);

// What the label's text takes in the label's font, with its frame.
SIZE HoverLabelTextSize(HWND label);

}  // namespace autorun
