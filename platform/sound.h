#pragma once
#include <string>

namespace platform {

void SystemBeep();
// mciSendStringA; returns the MCI error code (0 = success). On the POSIX
// side every command is recorded and answered with 0.
unsigned MciSendCommand(const std::string& command, std::string* reply = nullptr);
const std::string& StandInLastMciCommands();  // POSIX: commands joined by '\n'
// POSIX stand-in: forgets the commands and beeps recorded so far.
void StandInClearSound();
int StandInBeepCount();  // POSIX: beeps since the last clear

}  // namespace platform
