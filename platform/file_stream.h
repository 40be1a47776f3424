#pragma once
// Streams with 64-bit sizes and positions over operating-system file
// handles: the recording engine reads source files and ISO files through
// them and writes image files with them.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/files.h"

// Open or create refused, or the end of a file could not be set.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Mode values: fmCreate creates; any other value opens an existing file,
// the low two bits giving the access, bits 4 to 6 the sharing.
constexpr uint16_t fmCreate = 0xFFFF;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream {
 public:
  virtual ~TStream() = default;
  virtual void SetSize(int64_t newSize);  // does nothing here
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // origin: 0 beginning, 1 current, 2 end. The new position.
  virtual int64_t Seek(int64_t offset, uint16_t origin) = 0;
  // Measured by seeking to the end; the position is kept.
  int64_t GetSize();
};

// A stream over a handle it does not own.
class THandleStream : public TStream {
 public:
  explicit THandleStream(platform::FileHandle handle) : Handle(handle) {}
  void SetSize(int64_t newSize) override;  // EStreamError when refused
  int32_t Read(void* buffer, int32_t count) override;    // 0 on failure
  int32_t Write(const void* buffer, int32_t count) override;  // 0 on failure
  int64_t Seek(int64_t offset, uint16_t origin) override;   // -1 on failure
  platform::FileHandle Handle;
};

// A stream that opens (or creates) its file and closes it on destruction.
class TFileStream : public THandleStream {
 public:
  // EStreamError when the file cannot be opened or created.
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  // The same without an exception: nullptr and the reason in *error.
  static std::unique_ptr<TFileStream> Open(const std::string& fileName, uint16_t mode, std::string* error);
  // Writes the file's data out to its disk or share and closes it; false
  // with the system's text in *error when either fails (the first failure
  // is told). The file is closed either way.
  bool FlushAndClose(std::string* error);
};
