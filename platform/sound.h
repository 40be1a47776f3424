#pragma once
// The system beep and MCI command strings. POSIX has no sound device to
// drive: the native tree's stand-in library answers there (tests/standins).
#include <string>

namespace platform {

void SystemBeep();
// mciSendStringA; returns the MCI error code (0 = success).
unsigned MciSendCommand(const std::string& command, std::string* reply = nullptr);

}  // namespace platform
