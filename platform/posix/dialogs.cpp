#include "platform/dialogs_system.h"

namespace platform {

// Nobody to ask: the box is answered by its preselected button.
int SystemMessageBox(const std::string&, const std::string&, unsigned flags) { return DefaultButtonAnswer(flags); }

}  // namespace platform
