/*
 * Lets the read-ahead cache read an image out of a burner: metadata from its MetadataStream, files
 * by way of the global FileTable. The cache asks for an entry, then takes its bytes from the
 * listing, from a batch read ahead, or from a stream opened for that file. Metadata and listed
 * contents are released by separate calls once the cache has queued them. The burner is held by
 * reference and must outlive the source.
 */
#include "recording/burner_cache_source.h"

#include <algorithm>
#include <cstring>

#include "image/compilation_tree.h"
#include "platform/file_probe.h"
#include "platform/file_stream.h"

namespace recording {
namespace {

class StreamReadable : public CacheReadable {
 public:
  explicit StreamReadable(std::unique_ptr<TFileStream> stream) : stream_(std::move(stream)) {}
  uint32_t Read(void* buffer, uint32_t count) override {
    // The stream takes a signed count, so count must stay below 2^31.
    const int32_t n = stream_->Read(buffer, int32_t(count));
    // A negative result becomes 0, so a failed read looks like the end of the file.
    return n > 0 ? uint32_t(n) : 0;
  }
 private:
  std::unique_ptr<TFileStream> stream_;
};

class BurnerCacheSource : public CacheSource {
 public:
  explicit BurnerCacheSource(TBurner& burner) : burner_(burner) {}

  int64_t MetadataSize() override { return burner_.MetadataStream.Size(); }
  uint32_t ReadMetadata(int64_t offset, void* buffer, uint32_t count) override {
    // Moves the stream's one shared position, so each read sets its own offset first.
    burner_.MetadataStream.Seek(offset, TMemoryStream::soBeginning);
    return uint32_t(burner_.MetadataStream.Read(buffer, count));
  }
  void ReleaseMetadata() override { burner_.MetadataStream.Clear(); }

  // The :: is needed: without it the name would mean this method.
  int32_t FileCount() override { return ::FileCount; }
  bool FileEntry(int32_t index, CacheFileEntry& entry) override {
    // The index is checked against the table itself, not against FileCount, and an empty slot is
    // refused too.
    if (index < 0 || size_t(index) >= FileTable.size() || FileTable[size_t(index)] == nullptr) return false;
    const TFileEntry& e = *FileTable[size_t(index)];
    entry.SourcePath = e.SourcePath;
    entry.IsoSize = e.IsoSize;
    entry.Attr = e.Attr;
    entry.Contents = e.ContentsAtListing;
    entry.FilledByWriter = e.ChecksumList;
    return true;
  }
  // Drops only the table's hold; a CacheFileEntry already filled keeps its own share of the bytes
  // alive.
  void ReleaseContents(int32_t index) override {
    if (index >= 0 && size_t(index) < FileTable.size() && FileTable[size_t(index)])
      FileTable[size_t(index)]->ContentsAtListing.reset();
  }
  // On the prober's helpers, opened as OpenForReading opens (read, deny
  // none); nothing once a stall has left the helpers.
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> ReadAhead(const std::vector<std::string>& paths,
                                                                      const std::vector<int64_t>& sizes,
                                                                      unsigned stallLimitMs) override {
    // The prober is made once, so the first call's stallLimitMs holds for later calls as well.
    if (!prober_) prober_.reset(new platform::FileProber(platform::DefaultFileProbeHelpers(), stallLimitMs));
    if (!prober_->HasHelpers()) return {};
    std::vector<platform::FileProbe> answers = prober_->ReadAhead(paths, sizes);
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> bytes(answers.size());
    // Answers keep the order of the paths; one without contents leaves a null in its place.
    for (size_t i = 0; i < answers.size(); ++i) bytes[i] = std::move(answers[i].contents);
    return bytes;
  }
  std::unique_ptr<CacheReadable> OpenForReading(const std::string& path) override {
    std::unique_ptr<TFileStream> stream = TFileStream::Open(path, fmOpenRead | fmShareDenyNone, nullptr);
    if (!stream) return nullptr;
    return std::unique_ptr<CacheReadable>(new StreamReadable(std::move(stream)));
  }

 private:
  TBurner& burner_;
  std::unique_ptr<platform::FileProber> prober_;  // the cache thread's, made at its first read ahead
};

}  // namespace

std::unique_ptr<CacheSource> MakeBurnerCacheSource(TBurner& burner) {
  return std::unique_ptr<CacheSource>(new BurnerCacheSource(burner));
}

}  // namespace recording
