#pragma once
// A growable in-memory stream (the class library's memory stream): the
// burner's MetadataStream. Written sequentially by the image writers,
// read from position 0 by the read-ahead cache, cleared once read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class TMemoryStream {
 public:
  enum Origin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

  // Appends or overwrites at the position; the stream grows as needed.
  size_t Write(const void* buffer, size_t count) {
    if (count == 0) return 0;
    if (position_ + count > data_.size()) data_.resize(position_ + count);
    std::memcpy(data_.data() + position_, buffer, count);
    position_ += count;
    return count;
  }
  // Writes count zero bytes.
  void WriteZeros(size_t count) {
    if (position_ + count > data_.size()) data_.resize(position_ + count);
    std::memset(data_.data() + position_, 0, count);
    position_ += count;
  }
  size_t Read(void* buffer, size_t count) {
    size_t n = position_ >= data_.size() ? 0 : std::min(count, data_.size() - position_);
    if (n) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
  }
  // The new position; a position before the start becomes 0.
  int64_t Seek(int64_t offset, Origin origin) {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? int64_t(position_) : int64_t(data_.size());
    int64_t p = base + offset;
    position_ = p < 0 ? 0 : size_t(p);
    return int64_t(position_);
  }
  int64_t Position() const { return int64_t(position_); }
  int64_t Size() const { return int64_t(data_.size()); }
  void SetSize(int64_t size) {
    data_.resize(size_t(size));
    if (position_ > data_.size()) position_ = data_.size();
  }
  // Empties the stream and releases its memory.
  void Clear() {
    std::vector<uint8_t>().swap(data_);
    position_ = 0;
  }
  const uint8_t* Memory() const { return data_.data(); }
  uint8_t* Memory() { return data_.data(); }
  // Room for size bytes without reallocating (the layout knows the total).
  void Reserve(size_t size) { data_.reserve(size); }

 private:
  std::vector<uint8_t> data_;
  size_t position_ = 0;
};
