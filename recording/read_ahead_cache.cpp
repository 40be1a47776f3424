#include "recording/read_ahead_cache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "device/texts.h"
#include "recording/engine_state.h"

namespace recording {
namespace {

constexpr int32_t kBlock = 2048;
constexpr unsigned kRoomWaitMs = 20;   // a take or an abort wakes the producer earlier
constexpr unsigned kDrainPollMs = 10;

int64_t RoundUpToBlock(int64_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

class Guard {
 public:
  explicit Guard(SharedLock& lock) : lock_(lock) { lock_.Enter(); }
  ~Guard() { lock_.Leave(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
 private:
  SharedLock& lock_;
};

platform::ThreadPriority PriorityOfStep(int step) {
  switch (step) {
    case 0: return platform::ThreadPriority::Idle;
    case 1: return platform::ThreadPriority::Lowest;
    case 2: return platform::ThreadPriority::Lower;
    default: return platform::ThreadPriority::Normal;
  }
}

}  // namespace

std::unique_ptr<CacheChunk> CacheChunk::Allocate(size_t dataSize) {
  std::unique_ptr<CacheChunk> chunk(new (std::nothrow) CacheChunk);
  if (!chunk) return nullptr;
  chunk->storage_.reset(new (std::nothrow) uint8_t[dataSize]);
  if (!chunk->storage_) return nullptr;
  chunk->Data = chunk->storage_.get();
  chunk->DataSize = dataSize;
  return chunk;
}

TReadAheadCache::TReadAheadCache(int32_t cacheSize, SharedLock& sharedLock, int32_t chunkSize, bool padRequest,
                           int64_t imageSize, std::unique_ptr<CacheSource> source,
                           const std::string& sourceImageFile)
    : lock_(sharedLock),
      source_(std::move(source)),
      sourceImageFile_(sourceImageFile),
      chunkSize_(chunkSize),
      // Room for at least one queued chunk, whatever a caller passes.
      capacity_(std::max<int32_t>(2, cacheSize / std::max<int32_t>(1, chunkSize))),
      imageSize_(imageSize),
      padToMinimum_(sourceImageFile.empty() && padRequest && imageSize < kMinimumImageBytes),
      intoImageFile_(chunkSize >= kImageFileChunkSize),
      resumeAt_(size_t(intoImageFile_ ? (capacity_ - 1) / 2 : capacity_ - 2)),
      remainingBytes_(imageSize),
      padBytes_(imageSize),
      readsAhead_(intoImageFile_ && sourceImageFile.empty()) {
  Engine().ChunkSize = chunkSize;
  priorityLevel_ = 2;
  thread_.reset(new platform::Thread([this] { Run(); }, platform::ThreadPriority::Lower));
}

TReadAheadCache::~TReadAheadCache() {
  RequestAbort();
  thread_.reset();  // joins
}

// ---- Consumer side ----

int32_t TReadAheadCache::TakeChunk(void* buffer, size_t bufferSize) {
  Guard guard(lock_);
  ChunkPtr chunk;
  const int32_t n = TakeChunk(chunk);
  if (n <= 0) return n;
  const int32_t length = std::min<int32_t>(n, int32_t(bufferSize));
  std::memcpy(buffer, chunk->Data, size_t(length));
  return length;
}

int32_t TReadAheadCache::TakeChunk(ChunkPtr& chunk) {
  Guard guard(lock_);
  // Every chunk given back is kept for the producer: there are never more
  // than were in flight at once (the queue's limit, the consumer's, the one
  // being filled), and a freed and new chunk of 1 MiB costs the system a
  // fresh mapping and a page fault per page each time.
  if (chunk) spares_.push_back(std::move(chunk));
  if (remainingBytes_ == 0 && finished_) return 0;
  if (chunks_.empty()) return finished_ ? 0 : -1;
  // The producer raises ProducerBusy only to drop the queue after an abort,
  // and it waits for this lock to do so: nothing is left to take.
  if (producerBusy_) return 0;
  consumerBusy_ = true;
  chunk = std::move(chunks_.front());
  chunks_.pop_front();
  remainingBytes_ -= chunk->Length;
  consumerBusy_ = false;
  if (producerWaiting_ && chunks_.size() <= resumeAt_) spaceFreed_.Set();
  return chunk->Length;
}

void TReadAheadCache::RequestAbort() {
  abortRequested_ = true;
  spaceFreed_.Set();
}

std::string TReadAheadCache::SetErrorTextIfEmpty(const std::string& text) {
  std::lock_guard<std::mutex> guard(texts_);
  if (errorText_.empty()) errorText_ = text;
  return errorText_;
}

void TReadAheadCache::SetErrorText(const std::string& text) {
  std::lock_guard<std::mutex> guard(texts_);
  errorText_ = text;
}

std::string TReadAheadCache::ErrorText() const {
  std::lock_guard<std::mutex> guard(texts_);
  return errorText_;
}

std::string TReadAheadCache::CurrentFile() const {
  std::lock_guard<std::mutex> guard(texts_);
  return currentFile_;
}

void TReadAheadCache::WaitForData(unsigned timeoutMs) {
  if (finished_) return;
  consumerWaiting_ = true;
  bool ready;
  {
    Guard guard(lock_);
    ready = !chunks_.empty() || finished_;
  }
  if (!ready) dataQueued_.Wait(timeoutMs);
  consumerWaiting_ = false;
}

bool TReadAheadCache::WaitUntilEnded(unsigned timeoutMs) { return ended_ || endedEvent_.Wait(timeoutMs); }

bool TReadAheadCache::EnterSourceCall() {
  int idle = kIdle;
  return sourceCall_.compare_exchange_strong(idle, kInCall);
}

bool TReadAheadCache::LeaveSourceCall() {
  int inCall = kInCall;
  return sourceCall_.compare_exchange_strong(inCall, kIdle);
}

bool TReadAheadCache::AbandonInSourceCall() {
  int inCall = kInCall;
  if (!sourceCall_.compare_exchange_strong(inCall, kAbandoned)) return false;
  thread_->Abandon();
  return true;
}

void ReleaseCache(std::unique_ptr<TReadAheadCache>& cache, unsigned boundMs) {
  if (!cache) return;
  cache->RequestAbort();
  // A thread that waits for anything else (its consumer, the lock) ends
  // once that is done, and is joined as ever.
  while (!cache->WaitUntilEnded(boundMs)) {
    if (!cache->AbandonInSourceCall()) continue;
    // Its stuck thread still owns it: kept, never freed, for the day the call returns.
    static std::vector<TReadAheadCache*>* const abandoned = new std::vector<TReadAheadCache*>;
    abandoned->push_back(cache.release());
    return;
  }
  cache.reset();
}

int64_t TReadAheadCache::RemainingBytes() const {
  Guard guard(lock_);
  return remainingBytes_;
}

size_t TReadAheadCache::QueuedChunks() const {
  Guard guard(lock_);
  return chunks_.size();
}

// ---- Producer side ----

void TReadAheadCache::Run() {
  ChunkPtr current;      // the chunk under assembly
  int32_t staged = 0;    // bytes in it
  int32_t room = 0;      // bytes still free in it
  if (sourceImageFile_.empty() && QueueMetadata(current, staged, room) == Step::Stop) {
    // ended by an abort drop or an error
  } else if (QueueEntries(current, staged, room) == Step::Go) {
    if (padToMinimum_) QueuePadding();
    Drain();
  }
  if (sourceCall_ == kAbandoned) {
    // Only the object's own members: its owner let go of it.
    file_.reset();
    ended_ = true;
    return;
  }
  file_.reset();
  ended_ = true;
  dataQueued_.Set();
  primedOrDone_.Set();
  endedEvent_.Set();
}

TReadAheadCache::Step TReadAheadCache::QueueMetadata(ChunkPtr& current, int32_t& staged, int32_t& room) {
  const int64_t total = source_->MetadataSize();
  int64_t offset = 0;
  while (offset < total) {
    const int32_t n = int32_t(std::min<int64_t>(chunkSize_, total - offset));
    ChunkPtr chunk = NewChunk();
    if (!chunk) return Step::Stop;
    const uint32_t got = source_->ReadMetadata(offset, chunk->Data, uint32_t(n));
    if (got < uint32_t(n)) std::memset(chunk->Data + got, 0, size_t(n) - got);
    offset += n;
    if (n == chunkSize_) {
      chunk->Length = n;
      Append(std::move(chunk));
    } else {
      // The last piece: file data continues in the same chunk.
      current = std::move(chunk);
      staged = int32_t(RoundUpToBlock(n));
      if (staged > n) std::memset(current->Data + n, 0, size_t(staged - n));
      room = chunkSize_ - staged;
    }
    if (WaitForRoom(false) == Step::Stop) return Step::Stop;
  }
  source_->ReleaseMetadata();
  return Step::Go;
}

namespace {

// A file entry with bytes to queue: not a folder, with a source or filled
// in by the writer, not empty.
bool HoldsData(const CacheFileEntry& entry) {
  return (entry.Attr & 0x10) == 0 && (!entry.SourcePath.empty() || entry.FilledByWriter) && entry.IsoSize > 0;
}

}  // namespace

TReadAheadCache::Step TReadAheadCache::QueueEntries(ChunkPtr& current, int32_t& staged, int32_t& room) {
  if (!sourceImageFile_.empty()) {
    // The leading slot: the ISO image file, as big as the image.
    CacheFileEntry image;
    image.SourcePath = sourceImageFile_;
    image.IsoSize = imageSize_;
    if (QueueEntry(image, true, current, staged, room) == Step::Stop) return Step::Stop;
  } else {
    const int32_t count = source_->FileCount();
    for (int32_t i = 0; i < count; ++i) {
      CacheFileEntry entry;
      if (!source_->FileEntry(i, entry)) {
        Fail(device_text::kInternalError0005);
        return Step::Stop;
      }
      if (!HoldsData(entry)) continue;
      if (ReadsAheadFor(entry) && TakeReadAhead(i, count, entry.Contents) == Step::Stop) return Step::Stop;
      if (QueueEntry(entry, i == count - 1, current, staged, room) == Step::Stop) return Step::Stop;
      if (entry.Contents) source_->ReleaseContents(i);
    }
    readAhead_.clear();
  }
  if (current && staged > 0) {
    current->Length = staged;
    Append(std::move(current));
  }
  current.reset();
  file_.reset();
  return Step::Go;
}

bool TReadAheadCache::ReadsAheadFor(const CacheFileEntry& entry) const {
  return readsAhead_ && HoldsData(entry) && !entry.FilledByWriter && !entry.Contents &&
         entry.IsoSize <= kReadAheadFileLimit;
}

// The bytes of the table's file `index` when they were read ahead (null
// otherwise); the next batch is read once `index` is past the last one.
TReadAheadCache::Step TReadAheadCache::TakeReadAhead(int32_t index, int32_t count,
                                                     std::shared_ptr<const std::vector<uint8_t>>& contents) {
  if (index >= readAheadEnd_ && ReadAheadBatch(index, count) == Step::Stop) return Step::Stop;
  while (!readAhead_.empty() && readAhead_.front().first < index) readAhead_.pop_front();
  if (!readAhead_.empty() && readAhead_.front().first == index) {
    contents = std::move(readAhead_.front().second);
    readAhead_.pop_front();
  }
  return Step::Go;
}

// The small files of the table from `from` on, up to a batch's files and
// bytes, read at once. A file whose bytes do not come is opened at its
// turn, where what became of it is found and reported as ever.
TReadAheadCache::Step TReadAheadCache::ReadAheadBatch(int32_t from, int32_t count) {
  std::vector<int32_t> indices;
  std::vector<std::string> paths;
  std::vector<int64_t> sizes;
  int64_t bytes = 0;
  int32_t next = from;
  for (; next < count && paths.size() < kReadAheadBatchFiles && bytes < kReadAheadBatchBytes; ++next) {
    CacheFileEntry entry;
    if (!source_->FileEntry(next, entry)) break;  // refused at its turn
    if (!ReadsAheadFor(entry)) continue;
    indices.push_back(next);
    paths.push_back(entry.SourcePath);
    sizes.push_back(entry.IsoSize);
    bytes += entry.IsoSize;
  }
  readAheadEnd_ = std::max(next, from + 1);
  readAhead_.clear();
  if (!EnterSourceCall()) return Step::Stop;
  // A batch stalled by one file is given up well before the start names
  // the file it waits for (primeLimitMs): by then the producer has opened
  // that file itself, and it is the one named.
  const unsigned stallLimitMs = std::max(1u, std::min(kReadAheadStallLimitMs, Engine().Timing.primeLimitMs / 4));
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> read = source_->ReadAhead(paths, sizes, stallLimitMs);
  if (!LeaveSourceCall()) return Step::Stop;
  if (read.size() != paths.size()) {
    readsAhead_ = false;  // the source reads nothing ahead
    return Step::Go;
  }
  for (size_t k = 0; k < read.size(); ++k)
    if (read[k]) readAhead_.emplace_back(indices[k], std::move(read[k]));
  return Step::Go;
}

namespace {

// The bytes of a file that the listing read, read again like the file.
class ListedContents : public CacheReadable {
 public:
  explicit ListedContents(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  uint32_t Read(void* buffer, uint32_t count) override {
    const size_t n = std::min<size_t>(count, bytes_->size() - offset_);
    if (n > 0) std::memcpy(buffer, bytes_->data() + offset_, n);
    offset_ += n;
    return uint32_t(n);
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  size_t offset_ = 0;
};

// Zeros in the place of bytes the writer fills in.
class Zeros : public CacheReadable {
 public:
  explicit Zeros(int64_t bytes) : left_(bytes) {}
  uint32_t Read(void* buffer, uint32_t count) override {
    const uint32_t n = uint32_t(std::min<int64_t>(count, left_));
    std::memset(buffer, 0, n);
    left_ -= n;
    return n;
  }

 private:
  int64_t left_;
};

}  // namespace

// Opens the entry's source file as file_ (its bytes from the listing when
// it came with them).
TReadAheadCache::Step TReadAheadCache::OpenSource(const CacheFileEntry& entry) {
  {
    std::lock_guard<std::mutex> guard(texts_);
    currentFile_ = entry.SourcePath;
  }
  file_.reset();
  if (entry.FilledByWriter) {
    file_.reset(new Zeros(entry.IsoSize));
    return Step::Go;
  }
  if (entry.Contents) {
    file_.reset(new ListedContents(entry.Contents));
    return Step::Go;
  }
  if (!EnterSourceCall()) return Step::Stop;
  file_ = source_->OpenForReading(entry.SourcePath);
  if (!LeaveSourceCall()) return Step::Stop;
  if (!file_) {
    Fail(device_text::CantOpenFileText(entry.SourcePath));
    return Step::Stop;
  }
  return Step::Go;
}

// Up to n bytes of file_ into `at`; got says how many came (fewer at the
// file's end).
TReadAheadCache::Step TReadAheadCache::ReadSource(uint8_t* at, uint32_t n, uint32_t& got) {
  got = 0;
  while (got < n) {
    if (!EnterSourceCall()) return Step::Stop;
    const uint32_t r = file_->Read(at + got, n - got);
    // Left to the system while the read hung: nothing else is touched.
    if (!LeaveSourceCall()) return Step::Stop;
    if (r == 0) break;
    got += r;
  }
  return Step::Go;
}

// A full chunk, or the one holding the table's last file, goes to the
// queue; a disc session's priority follows how full the queue is.
void TReadAheadCache::PassOnChunk(ChunkPtr& current, int32_t& staged, int32_t& room, bool lastOfTable) {
  size_t queued;
  {
    Guard guard(lock_);
    if (room == 0 || lastOfTable) {
      current->Length = staged;
      chunks_.push_back(std::move(current));
      staged = 0;
      room = 0;
      WakeConsumer();
    }
    queued = chunks_.size();
  }
  if (intoImageFile_) {
    // the priority it started with
  } else if (queued < size_t(capacity_ / 4)) {
    SetPriorityStep(3);
  } else if (queued < size_t(capacity_ / 2)) {
    SetPriorityStep(2);
  } else {
    SetPriorityStep(1);
  }
}

// A file that grew since it was listed would be cut at its old size.
TReadAheadCache::Step TReadAheadCache::RefuseGrownSource(const CacheFileEntry& entry) {
  uint8_t beyond;
  if (!EnterSourceCall()) return Step::Stop;
  const uint32_t more = file_->Read(&beyond, 1);
  if (!LeaveSourceCall()) return Step::Stop;
  if (more > 0) {
    Fail(device_text::CantOpenFileText(entry.SourcePath));
    return Step::Stop;
  }
  return Step::Go;
}

TReadAheadCache::Step TReadAheadCache::QueueEntry(const CacheFileEntry& entry, bool lastOfTable, ChunkPtr& current,
                                                  int32_t& staged, int32_t& room) {
  if (OpenSource(entry) == Step::Stop) return Step::Stop;
  int64_t left = entry.IsoSize;
  while (left > 0) {
    if (room == 0) {
      current = NewChunk();
      if (!current) return Step::Stop;
      current->Length = 0;
      staged = 0;
      room = chunkSize_;
    }
    const int32_t n = int32_t(std::min<int64_t>(room, left));
    uint8_t* at = current->Data + staged;
    uint32_t got = 0;
    if (ReadSource(at, uint32_t(n), got) == Step::Stop) return Step::Stop;
    // A file that gives fewer bytes than the compilation recorded for it
    // shrank or failed to read since it was listed: its place in the image
    // would hold zeros instead of its data, a copy that passes for good.
    // Only an ISO image file, whose size was rounded up to a whole block,
    // may come up short, and only in that last block.
    if (got < uint32_t(n)) {
      const bool roundedTail = !sourceImageFile_.empty() && left == n && uint32_t(n) - got < uint32_t(kBlock);
      if (!roundedTail) {
        Fail(device_text::CantOpenFileText(entry.SourcePath));
        return Step::Stop;
      }
    }
    // The pad after the file's last byte is zeros.
    const int32_t padded = int32_t(RoundUpToBlock(n));
    std::memset(at + got, 0, size_t(padded) - got);
    staged += padded;
    room -= padded;
    left -= n;
    if (abortRequested_) {
      AbortDrop();
      return Step::Stop;
    }
    PassOnChunk(current, staged, room, lastOfTable);
    if (WaitForRoom(true) == Step::Stop) return Step::Stop;
  }
  return RefuseGrownSource(entry);
}

void TReadAheadCache::QueuePadding() {
  const int64_t pad = kMinimumImageBytes - imageSize_;
  Guard guard(lock_);
  padBytes_ = pad;
  remainingBytes_ += pad;
  for (int64_t left = pad; left > 0;) {
    ChunkPtr chunk = CacheChunk::Allocate(DataAreaSize());
    if (!chunk) {
      Fail(device_text::kInternalError0005);
      return;
    }
    const int32_t n = int32_t(std::min<int64_t>(chunkSize_, left));
    std::memset(chunk->Data, 0, size_t(n));
    chunk->Length = n;
    chunks_.push_back(std::move(chunk));
    left -= n;
  }
  dataQueued_.Set();
}

void TReadAheadCache::Drain() {
  MarkPrimed();
  // The take of the last chunk wakes it (an empty queue is below any mark).
  producerWaiting_ = true;
  for (;;) {
    {
      Guard guard(lock_);
      if (remainingBytes_ <= 0) {
        finished_ = true;
        producerWaiting_ = false;
        dataQueued_.Set();
        return;
      }
    }
    if (abortRequested_ || finished_) {
      producerWaiting_ = false;
      if (abortRequested_) AbortDrop();
      return;
    }
    spaceFreed_.Wait(kDrainPollMs);
  }
}

TReadAheadCache::Step TReadAheadCache::WaitForRoom(bool idle) {
  if (QueueLength() + 1 < size_t(capacity_)) return Step::Go;
  if (idle && !intoImageFile_) SetPriorityStep(0);
  for (;;) {
    if (abortRequested_) {
      AbortDrop();
      return Step::Stop;
    }
    MarkPrimed();
    if (SleepUntilQueueIsDownTo(resumeAt_, kRoomWaitMs)) return Step::Go;
  }
}

bool TReadAheadCache::SleepUntilQueueIsDownTo(size_t resumeAt, unsigned timeoutMs) {
  producerWaiting_ = true;
  size_t queued;
  {
    Guard guard(lock_);
    queued = chunks_.size();
  }
  if (queued > resumeAt) spaceFreed_.Wait(timeoutMs);
  producerWaiting_ = false;
  return queued <= resumeAt;
}

void TReadAheadCache::WakeConsumer() {
  if (consumerWaiting_) dataQueued_.Set();
}

void TReadAheadCache::AbortDrop() {
  while (consumerBusy_) platform::SleepMs(10);
  producerBusy_ = true;
  {
    Guard guard(lock_);
    chunks_.clear();
    SetErrorTextIfEmpty(device_text::kOperationAborted);
    finished_ = true;
  }
  file_.reset();
  producerBusy_ = false;
  dataQueued_.Set();
}

void TReadAheadCache::Fail(const std::string& text) {
  Guard guard(lock_);
  SetErrorTextIfEmpty(text);
  finished_ = true;
  dataQueued_.Set();
  primedOrDone_.Set();
}

void TReadAheadCache::MarkPrimed() {
  if (primed_) return;
  primed_ = true;
  primedOrDone_.Set();
}

void TReadAheadCache::WaitPrimed(unsigned timeoutMs) {
  if (primed_ || ended_) return;
  primedOrDone_.Wait(timeoutMs);
}

size_t TReadAheadCache::DataAreaSize() const { return std::max<size_t>(CacheChunk::kDataSize, size_t(chunkSize_)); }

TReadAheadCache::ChunkPtr TReadAheadCache::NewChunk() {
  ChunkPtr chunk;
  {
    Guard guard(lock_);
    if (!spares_.empty()) {
      chunk = std::move(spares_.back());
      spares_.pop_back();
    }
  }
  if (!chunk) {
    chunk = CacheChunk::Allocate(DataAreaSize());
    ++chunksAllocated_;
  }
  if (!chunk) {
    // Out of memory: end with an error so the write thread stops.
    Fail(device_text::kInternalError0005);
    return nullptr;
  }
  chunk->Length = 0;
  return chunk;
}

void TReadAheadCache::Append(ChunkPtr chunk) {
  Guard guard(lock_);
  chunks_.push_back(std::move(chunk));
  WakeConsumer();
}

size_t TReadAheadCache::QueueLength() {
  Guard guard(lock_);
  return chunks_.size();
}

void TReadAheadCache::SetPriorityStep(int step) {
  if (priorityLevel_ == step) return;
  priorityLevel_ = step;
  platform::Thread::SetCurrentPriority(PriorityOfStep(step));
}

}  // namespace recording
