// A child window that shows one picture from its top-left corner; the rest
// of it, if the picture is smaller, shows the dialog colour.
#pragma once

#include <windows.h>

namespace autorun {

bool RegisterWallpaperClass(HINSTANCE instance);

// The window does not own `picture`.
HWND CreateWallpaper(HWND parent, int id, int x, int y, int width, int height, HBITMAP picture);

}  // namespace autorun
