/*
 * Keeps the disc image in a vector that grows when a write passes its end, and checks buffers for
 * zeros in slices.
 */
#include <algorithm>
#include <cstring>

#include "tools/vrec/block_store.h"

namespace vrec {

bool AllZero(const uint8_t* data, size_t len) {
  static const uint8_t zeros[4096] = {};
  while (len > 0) {
    // The zeros table holds 4096 bytes, so 10000 bytes are compared as 4096, 4096 and 1808.
    const size_t n = std::min(len, sizeof zeros);
    if (std::memcmp(data, zeros, n) != 0) return false;
    data += n;
    len -= n;
  }
  return true;
}

bool MemoryBlockStore::Write(uint64_t offset, const uint8_t* data, size_t len) {
  if (offset + len > bytes_.size()) bytes_.resize(offset + len);
  std::memcpy(bytes_.data() + offset, data, len);
  return true;
}

bool MemoryBlockStore::Read(uint64_t offset, uint8_t* data, size_t len) {
  // Clearing first leaves zeros in whatever part lies past the stored bytes.
  std::memset(data, 0, len);
  if (offset < bytes_.size()) {
    size_t n = std::min<uint64_t>(len, bytes_.size() - offset);
    std::memcpy(data, bytes_.data() + offset, n);
  }
  return true;
}

bool MemoryBlockStore::Truncate(uint64_t size) {
  bytes_.resize(size);
  return true;
}

}  // namespace vrec
