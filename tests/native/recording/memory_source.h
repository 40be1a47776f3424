#pragma once
// A plain in-memory image source for the cache tests: metadata bytes, a
// file table, and files held in memory (some of which may refuse to open,
// hold a read until released, or shrink).
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "recording/cache_source.h"

namespace testsrc {

inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = uint8_t(x >> 16);
  }
  return v;
}

struct MemoryFiles {
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<std::string, size_t> shrunkTo;  // the file now holds only this many bytes
  // When set, the first read of any file waits for this event.
  platform::Event* readGate = nullptr;
  // Every read of a file takes at least this long (a slow disk).
  unsigned readDelayMs = 0;
  std::atomic<int> opens{0};
  std::atomic<uint32_t> largestRead{0};  // the largest count a read asked for
  // Whether the source reads small files ahead, as a source with threads
  // of its own does (set before the cache starts); each batch's paths,
  // read once the cache ended.
  bool readsAhead = false;
  std::vector<std::vector<std::string>> aheadBatches;
};

class MemoryReadable : public recording::CacheReadable {
 public:
  MemoryReadable(const std::vector<uint8_t>& data, size_t size, platform::Event* gate, unsigned delayMs,
                 std::atomic<uint32_t>& largestRead)
      : data_(data), size_(size), gate_(gate), delayMs_(delayMs), largestRead_(largestRead) {}
  uint32_t Read(void* buffer, uint32_t count) override {
    if (count > largestRead_) largestRead_ = count;
    if (gate_) {
      gate_->Wait(platform::kWaitForever);
      gate_ = nullptr;
    }
    if (delayMs_) platform::SleepMs(delayMs_);
    const size_t n = pos_ >= size_ ? 0 : std::min<size_t>(count, size_ - pos_);
    if (n) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return uint32_t(n);
  }
 private:
  const std::vector<uint8_t>& data_;
  size_t size_;
  size_t pos_ = 0;
  platform::Event* gate_;
  unsigned delayMs_;
  std::atomic<uint32_t>& largestRead_;
};

class MemorySource : public recording::CacheSource {
 public:
  MemorySource(std::vector<uint8_t> metadata, std::vector<recording::CacheFileEntry> table, MemoryFiles& files)
      : metadata_(std::move(metadata)), table_(std::move(table)), files_(files) {}

  int64_t MetadataSize() override { return int64_t(metadata_.size()); }
  uint32_t ReadMetadata(int64_t offset, void* buffer, uint32_t count) override {
    const size_t n = std::min<size_t>(count, metadata_.size() - size_t(offset));
    std::memcpy(buffer, metadata_.data() + offset, n);
    return uint32_t(n);
  }
  void ReleaseMetadata() override {
    released = true;
    std::vector<uint8_t>().swap(metadata_);
  }
  int32_t FileCount() override { return int32_t(table_.size()); }
  bool FileEntry(int32_t index, recording::CacheFileEntry& entry) override {
    if (unreadableIndex == index) return false;
    entry = table_[size_t(index)];
    return true;
  }
  std::unique_ptr<recording::CacheReadable> OpenForReading(const std::string& path) override {
    auto it = files_.files.find(path);
    if (it == files_.files.end()) return nullptr;
    ++files_.opens;
    auto shrunk = files_.shrunkTo.find(path);
    const size_t size = shrunk == files_.shrunkTo.end() ? it->second.size() : shrunk->second;
    return std::unique_ptr<recording::CacheReadable>(new MemoryReadable(it->second, size, files_.readGate, files_.readDelayMs,
                                                                        files_.largestRead));
  }

  // Small files' bytes read ahead when the files say so.
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> ReadAhead(const std::vector<std::string>& paths,
                                                                      const std::vector<int64_t>& sizes,
                                                                      unsigned /*stallLimitMs*/) override {
    if (!files_.readsAhead) return {};
    files_.aheadBatches.push_back(paths);
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> bytes(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      auto it = files_.files.find(paths[i]);
      if (it == files_.files.end()) continue;
      auto shrunk = files_.shrunkTo.find(paths[i]);
      const size_t size = shrunk == files_.shrunkTo.end() ? it->second.size() : shrunk->second;
      if (int64_t(size) == sizes[i])
        bytes[i] = std::make_shared<const std::vector<uint8_t>>(it->second.begin(), it->second.begin() + std::ptrdiff_t(size));
    }
    return bytes;
  }

  std::atomic<bool> released{false};
  int32_t unreadableIndex = -1;

 private:
  std::vector<uint8_t> metadata_;
  std::vector<recording::CacheFileEntry> table_;
  MemoryFiles& files_;
};

}  // namespace testsrc
