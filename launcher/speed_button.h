// A small push button that shows a picture instead of text. It is an
// owner-drawn BUTTON, so BM_CLICK and real clicks both reach the parent as
// WM_COMMAND / BN_CLICKED; the parent hands WM_DRAWITEM for it to
// DrawSpeedButton.
#pragma once

#include <windows.h>

namespace autorun {

// `glyph` holds `states` pictures of equal width side by side: the first is
// shown normally, the second (when present) under the mouse and while
// pressed. Magenta pixels are transparent. The button does not own it.
HWND CreateSpeedButton(HWND parent, int id, int x, int y, int width, int height, HBITMAP glyph,
                       int states);

void DrawSpeedButton(const DRAWITEMSTRUCT& item);

}  // namespace autorun
