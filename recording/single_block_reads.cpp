#include "recording/single_block_reads.h"

#include "device/read_command.h"
#include "image/burner.h"

namespace recording {

SingleReadsEnd ReadBlocksOneByOne(TSCSIDevice& device, uint32_t lba, uint16_t blocks, uint8_t* into,
                                  const std::function<bool()>& aborted,
                                  const std::function<bool(uint16_t, const device::CommandOutcome&)>& each,
                                  std::string* stopText) {
  for (uint16_t i = 0; i < blocks; ++i) {
    if (aborted && aborted()) return SingleReadsEnd::Aborted;
    const device::CommandOutcome o =
        device::ReadBlocks(device, lba + i, 1, into + size_t(i) * kBlockSize, uint32_t(kBlockSize));
    // No answer with sense (the drive gone, busy, or refusing the
    // request), or no disc any more: nothing more reads.
    if (!o.Good() && (!o.HasSense() || o.NoMedium())) {
      if (stopText) *stopText = o.errorText;
      return SingleReadsEnd::Stopped;
    }
    if (!each(i, o)) return SingleReadsEnd::Done;
  }
  return SingleReadsEnd::Done;
}

}  // namespace recording
