#pragma once
// state.txt: the drive and disc state as "key = value" lines, one session
// or track per line, readable and editable by hand.
#include <string>

#include "tools/vrec/drive.h"

namespace vrec {

std::string SerializeState(const Drive& d, const Settings& settings);
// Fills the persistent parts of `d` (settings included); false with a
// message on a malformed file. Unknown keys are ignored.
bool ParseState(const std::string& text, Drive* d, std::string* error);

}  // namespace vrec
