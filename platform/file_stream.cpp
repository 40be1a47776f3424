/*
 * Byte streams over a platform file handle, whose position the system keeps, so reads, writes,
 * seeks and size changes on one stream all move or use the same position. The base class measures
 * size through the virtual-style Seek alone, while the handle stream passes its calls to the
 * platform layer. The file stream adds ownership: it opens the handle on construction and closes
 * it once, in FlushAndClose or the destructor.
 */
#include "platform/file_stream.h"

void TStream::SetSize(int64_t) {}

// Finds the size by seeking to the end, then puts the position back, so the stream must be
// seekable.
int64_t TStream::GetSize() {
  int64_t position = Seek(0, 1);
  int64_t size = Seek(0, 2);
  Seek(position, 0);
  return size;
}

// Cuts or extends the file at the current position, hence the seek first; the position stays at
// newSize afterwards.
void THandleStream::SetSize(int64_t newSize) {
  Seek(newSize, 0);
  if (!platform::SetEndOfFileHere(Handle)) throw EStreamError("Stream write error: " + platform::LastFileErrorText());
}

int32_t THandleStream::Read(void* buffer, int32_t count) {
  // A negative count would turn into a huge unsigned one in the cast below.
  if (count <= 0) return 0;
  int64_t n = platform::ReadFile(Handle, buffer, static_cast<uint32_t>(count));
  // A failed read and the end of the file both give 0.
  return n < 0 ? 0 : static_cast<int32_t>(n);
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int64_t n = platform::WriteFile(Handle, buffer, static_cast<uint32_t>(count));
  return n < 0 ? 0 : static_cast<int32_t>(n);
}

int64_t THandleStream::Seek(int64_t offset, uint16_t origin) {
  // An origin other than 0 or 1 counts from the end.
  platform::SeekOrigin o = origin == 0 ? platform::SeekOrigin::Begin
                           : origin == 1 ? platform::SeekOrigin::Current
                                         : platform::SeekOrigin::End;
  return platform::SeekFile(Handle, offset, o);
}

namespace {

platform::FileHandle OpenByMode(const std::string& fileName, uint16_t mode, std::string& error) {
  if (mode == fmCreate) {
    platform::FileHandle h = platform::CreateFileAlways(fileName);
    if (h == platform::kInvalidFile)
      error = "Cannot create file \"" + fileName + "\". " + platform::LastFileErrorText();
    return h;
  }
  // Bits 0-1 pick the access and bits 4-7 the sharing: 0x42 gives 2 and 4, ReadWrite with
  // DenyNone. Access 3 or sharing above 4 would index past the tables below.
  unsigned access = mode & 0x3;
  unsigned share = (mode & 0xF0) >> 4;
  if (access > 2 || share > 4) {
    error = "Cannot open file \"" + fileName + "\". Invalid mode";
    return platform::kInvalidFile;
  }
  static const platform::FileAccess accesses[] = {platform::FileAccess::Read, platform::FileAccess::Write,
                                                  platform::FileAccess::ReadWrite};
  static const platform::FileShare shares[] = {platform::FileShare::Compatibility, platform::FileShare::Exclusive,
                                               platform::FileShare::DenyWrite, platform::FileShare::DenyRead,
                                               platform::FileShare::DenyNone};
  platform::FileHandle h = platform::OpenFile(fileName, accesses[access], shares[share]);
  if (h == platform::kInvalidFile) error = "Cannot open file \"" + fileName + "\". " + platform::LastFileErrorText();
  return h;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : THandleStream(platform::kInvalidFile) {
  std::string error;
  Handle = OpenByMode(fileName, mode, error);
  if (Handle == platform::kInvalidFile) throw EStreamError(error);
}

TFileStream::~TFileStream() {
  if (Handle != platform::kInvalidFile) platform::CloseFile(Handle);
}

bool TFileStream::FlushAndClose(std::string* error) {
  if (Handle == platform::kInvalidFile) return true;
  const bool flushed = platform::FlushFile(Handle);
  // The error text is taken before CloseFile, which could replace it; a flush failure is thus the
  // one reported.
  std::string failure = flushed ? std::string() : platform::LastFileErrorText();
  const bool closed = platform::CloseFile(Handle);
  if (flushed && !closed) failure = platform::LastFileErrorText();
  // Keeps the destructor from closing the handle again and makes a second call return true.
  Handle = platform::kInvalidFile;
  if (flushed && closed) return true;
  if (error) *error = failure;
  return false;
}

std::unique_ptr<TFileStream> TFileStream::Open(const std::string& fileName, uint16_t mode, std::string* error) {
  try {
    return std::make_unique<TFileStream>(fileName, mode);
  } catch (const EStreamError& e) {
    // Only EStreamError becomes a null result; other exceptions, such as bad_alloc, still reach
    // the caller.
    if (error) *error = e.what();
    return nullptr;
  }
}
