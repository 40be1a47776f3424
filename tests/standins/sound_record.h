#pragma once
// Sound of the native tree: beeps and MCI commands are recorded, not
// played; every MCI command answers 0 with an empty reply. One lock guards
// the record.
#include <string>

namespace standin {

// The MCI commands sent since the last ClearSound, joined by '\n'.
std::string MciCommands();
int BeepCount();  // beeps since the last ClearSound
void ClearSound();

}  // namespace standin
