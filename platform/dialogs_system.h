#pragma once
// The side-specific message box (internal to platform/).
#include <string>

namespace platform {

// Shows the box and returns the button pressed.
int SystemMessageBox(const std::string& text, const std::string& caption, unsigned flags);
// The answer of the button the flags preselect.
int DefaultButtonAnswer(unsigned flags);

}  // namespace platform
