#pragma once
// What the read-ahead cache reads an image from: the metadata blocks built
// in memory and the file table of the compilation, whose data lies in the
// user's files. The burner provides one over its MetadataStream and the
// process-wide FileTable (burner_cache_source.h); tests provide plain ones.
//
// A source is used by the cache thread only, from its start to its end.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace recording {

// What the cache needs of one entry of the file table.
struct CacheFileEntry {
  std::string SourcePath;  // empty for folder entries
  int64_t IsoSize = 0;     // bytes the image reserves for the file
  int32_t Attr = 0;        // Windows attributes; 10h marks a folder entry
  // The file's IsoSize bytes, read when it was listed; null: the file is
  // opened and read now.
  std::shared_ptr<const std::vector<uint8_t>> Contents = nullptr;
  // The write thread fills the entry's bytes in as it sends them (the
  // session's list of digests): the cache queues zeros in their place.
  bool FilledByWriter = false;
};

// An open source file.
class CacheReadable {
 public:
  virtual ~CacheReadable() = default;
  // Bytes read into buffer; 0 at the end of the file or when the system refuses.
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
};

class CacheSource {
 public:
  virtual ~CacheSource() = default;

  // ---- Metadata blocks ----
  virtual int64_t MetadataSize() = 0;
  // Reads from the given offset of the metadata; bytes read.
  virtual uint32_t ReadMetadata(int64_t offset, void* buffer, uint32_t count) = 0;
  // The metadata has been queued: its memory may go.
  virtual void ReleaseMetadata() = 0;

  // ---- File table ----
  virtual int32_t FileCount() = 0;
  // False when the entry cannot be read.
  virtual bool FileEntry(int32_t index, CacheFileEntry& entry) = 0;
  // Opens a file for reading, denying other programs nothing; nullptr
  // when it cannot be opened.
  virtual std::unique_ptr<CacheReadable> OpenForReading(const std::string& path) = 0;
  // The entry's Contents have been queued: the source's hold on them may go.
  virtual void ReleaseContents(int32_t /*index*/) {}
  // The bytes of small files the cache reads next (each path with its
  // size), read now, several files at a time where the source can: one
  // result per path, null where the file did not give exactly its size
  // (it is then opened at its turn as ever). The caller waits no longer
  // than stallLimitMs for the next file's bytes. Empty when the source
  // reads nothing ahead, as by default.
  virtual std::vector<std::shared_ptr<const std::vector<uint8_t>>> ReadAhead(
      const std::vector<std::string>& /*paths*/, const std::vector<int64_t>& /*sizes*/, unsigned /*stallLimitMs*/) {
    return {};
  }
};

}  // namespace recording
