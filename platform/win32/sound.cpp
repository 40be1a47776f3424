#include "platform/sound.h"

#include <windows.h>
#include <mmsystem.h>

namespace platform {

void SystemBeep() { MessageBeep(MB_OK); }

// MCI command strings are plain ASCII ("set cdaudio door open wait"). A
// caller that wants no reply passes no return buffer.
unsigned MciSendCommand(const std::string& command, std::string* reply) {
  if (!reply) return static_cast<unsigned>(mciSendStringA(command.c_str(), nullptr, 0, nullptr));
  char buffer[256] = {};
  const MCIERROR error = mciSendStringA(command.c_str(), buffer, sizeof buffer, nullptr);
  *reply = buffer;
  return static_cast<unsigned>(error);
}

}  // namespace platform
