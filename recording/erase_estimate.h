#pragma once
// How long an erase is expected to take, and the progress shown meanwhile.
// The erase thread counts its polls, not measured time.
#include <cstdint>

namespace recording {

// Expected duration in seconds by disc family and BLANK blanking type:
//             type 0   type 1   other
//   CD (< 4)   4,500      150   4,500
//   DVD (>= 4) 4,440      600   8,880
uint16_t EraseEstimatedSeconds(uint16_t discType, uint8_t blankingType);

// elapsed / estimated x 100, rounded to the nearest integer; may exceed
// 100 for a while before the final 100.
int32_t EraseProgressPercent(double elapsedSeconds, uint16_t estimatedSeconds);

}  // namespace recording
