#pragma once
// A scripted fault sequence: the answers a real drive gives to particular
// commands at particular moments (a write error on the 40th WRITE(10), a
// long write in progress for the next 30 SYNCHRONIZE CACHEs, BUSY on a
// CLOSE TRACK/SESSION ...).
//
// Text form (state.txt key fault.sense_script), steps separated by commas:
//
//     OP[@SKIP]:ANSWER[xCOUNT]
//
//   OP      the opcode in hex (2A, 35, 5B ...)
//   SKIP    that many commands with this opcode go through first (default 0)
//   ANSWER  KK/AA/QQ: CHECK CONDITION with sense key KK, ASC AA, ASCQ QQ (hex),
//           or "busy": SCSI status BUSY
//   COUNT   the next COUNT commands with this opcode get the answer
//           (default 1; "*" for every one from then on)
//
// e.g. "2A@5:03/0C/00,35:02/04/08x40": the sixth WRITE(10) fails with a
// write error, the first 40 SYNCHRONIZE CACHEs answer LONG WRITE IN PROGRESS.
// A scripted answer replaces the command: it does nothing to the disc.
// Each step counts the commands of its opcode on its own; the first step
// that is due answers. Spent steps drop out of the text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/vrec/sense.h"

namespace vrec {

struct ScriptStep {
  uint8_t opcode = 0;
  int skip = 0;
  bool busy = false;  // SCSI status BUSY instead of CHECK CONDITION
  Sense sense;
  int count = 1;  // -1: for ever
};

struct ScriptAnswer {
  bool busy = false;
  Sense sense;
};

class SenseScript {
 public:
  bool Parse(const std::string& text);  // false leaves the script as it was
  std::string Text() const;
  bool Empty() const { return steps_.empty(); }
  // Counts the command and gives the scripted answer when one is due.
  std::optional<ScriptAnswer> Next(uint8_t opcode);

 private:
  std::vector<ScriptStep> steps_;
};

}  // namespace vrec
