#pragma once
// The blocks of a transfer that failed, read again one at a time, so that
// each block that does not read is known: shared by the checks of a disc
// and by the restore of a session.
#include <cstdint>
#include <functional>
#include <string>

#include "device/command_outcome.h"

class TSCSIDevice;

namespace recording {

enum class SingleReadsEnd {
  Done,     // every block answered (read, or refused with sense), or `each` ended the pass
  Stopped,  // a block got no answer with sense, or the disc is gone: nothing more reads
  Aborted,  // `aborted` said so before a block
};

// Reads `blocks` blocks from lba into `into`, one READ(10) each. `each`
// hears every block that answered: its index and its outcome (good, or
// with the drive's sense); it returns false to end the pass there.
// `aborted` (may be empty) is asked before every block. *stopText gets the
// drive's text when the pass stopped.
SingleReadsEnd ReadBlocksOneByOne(TSCSIDevice& device, uint32_t lba, uint16_t blocks, uint8_t* into,
                                  const std::function<bool()>& aborted,
                                  const std::function<bool(uint16_t, const device::CommandOutcome&)>& each,
                                  std::string* stopText);

}  // namespace recording
