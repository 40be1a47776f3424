#pragma once
// The fuzzer's input read front to back by the fake drives: a byte at a
// time or a block at a time; past the end every read gives zeros or nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzbytes {

struct Reader {
  const uint8_t* data = nullptr;
  size_t size = 0;

  bool Empty() const { return size == 0; }
  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  // Copies up to `max` bytes to `out` (none when `out` is null but still
  // consumes them); answers how many were taken.
  size_t Take(void* out, size_t max) {
    const size_t n = max < size ? max : size;
    if (out && n) std::memcpy(out, data, n);
    data += n;
    size -= n;
    return n;
  }
};

}  // namespace fuzzbytes
