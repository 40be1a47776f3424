#include "platform/dialogs.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

// Modal to the window the user works in, as the class library's message
// box is; without one the box stands alone.
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  const std::wstring wideText = win32::Wide(text);
  const std::wstring wideCaption = win32::Wide(caption);
  HWND owner = GetActiveWindow();
  const int answer = MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), flags);
  // A box that could not be shown was not agreed to.
  return answer != 0 ? answer : IDCANCEL;
}

}  // namespace platform
