#pragma once
// Modal message boxes of the host process. The values equal the Win32 ones.
#include <string>

namespace platform {

enum MessageBoxFlags : unsigned {
  kBoxOk = 0x0, kBoxOkCancel = 0x1, kBoxYesNoCancel = 0x3, kBoxYesNo = 0x4,
  kBoxIconError = 0x10, kBoxIconQuestion = 0x20, kBoxIconWarning = 0x30, kBoxIconInformation = 0x40,
  kBoxDefault1 = 0x0, kBoxDefault2 = 0x100, kBoxDefault3 = 0x200,
};
enum MessageBoxAnswer : int { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

// Shows the box and returns the button pressed. Windows: the real modal
// box, owned by the window the user works in; a box that cannot be shown
// answers Cancel. POSIX has nobody to ask: the native tree's stand-in
// library answers there (tests/standins).
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags);

}  // namespace platform
