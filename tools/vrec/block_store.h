#pragma once
// The disc's data: block N at byte N * 2048 of a sparse file (or of memory
// in tests). Unwritten ranges read as zeros, so zeros written past the end
// of the file are not stored (an erase that zero-fills a DVD leaves the
// image sparse).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vrec {

constexpr uint32_t kBlockSize = 2048;

class BlockStore {
 public:
  virtual ~BlockStore() = default;
  virtual bool Write(uint64_t offset, const uint8_t* data, size_t len) = 0;
  virtual bool Read(uint64_t offset, uint8_t* data, size_t len) = 0;  // zeros past the end
  virtual bool Truncate(uint64_t size) = 0;
  virtual uint64_t Size() = 0;
};

class MemoryBlockStore : public BlockStore {
 public:
  bool Write(uint64_t offset, const uint8_t* data, size_t len) override;
  bool Read(uint64_t offset, uint8_t* data, size_t len) override;
  bool Truncate(uint64_t size) override;
  uint64_t Size() override { return bytes_.size(); }
 private:
  std::vector<uint8_t> bytes_;
};

bool AllZero(const uint8_t* data, size_t len);

// The file image of the platform (POSIX pwrite/pread, long reads from a
// mapping; or Win32 positional I/O). One user at a time (the Recorder's lock).
std::unique_ptr<BlockStore> OpenFileBlockStore(const std::string& path, std::string* error, bool readOnly = false);

// Small file helpers for state.txt and the command log, in the platform's path form.
bool ReadWholeFile(const std::string& path, std::string* text);
bool WriteWholeFileAtomically(const std::string& path, const std::string& text);
bool AppendToFile(const std::string& path, const std::string& text);
// A value that changes whenever the file is rewritten (time and size); 0 when missing.
uint64_t FileStamp(const std::string& path);
bool MakeDirectory(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace vrec
