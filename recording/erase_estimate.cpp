/*
 * Turns disc type and blanking type into a fixed duration, and counted seconds into a percentage
 * of it.
 */
#include "recording/erase_estimate.h"

#include <cmath>

namespace recording {

uint16_t EraseEstimatedSeconds(uint16_t discType, uint8_t blankingType) {
  const bool cd = discType < 4;
  switch (blankingType) {
    case 0: return cd ? 4500 : 4440;
    case 1: return cd ? 150 : 600;
    default: return cd ? 4500 : 8880;
  }
}

int32_t EraseProgressPercent(double elapsedSeconds, uint16_t estimatedSeconds) {
  // Avoids a division by zero; otherwise 75 of 150 gives 50.
  if (estimatedSeconds == 0) return 100;
  return int32_t(std::lround(elapsedSeconds / estimatedSeconds * 100.0));
}

}  // namespace recording
