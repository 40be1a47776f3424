#pragma once
// The read-ahead cache of one recording session. Its thread reads the image
// ahead of the write thread - the metadata blocks first, then the data of
// every file of the file table in table order, each padded to whole blocks,
// and for small images zero bytes up to 300 blocks; or the bytes of one ISO
// image file - and queues it as equal-sized chunks in memory, so that slow
// or fragmented file reads do not starve the drive. A session into an
// image file uses chunks of 1 MiB, so that the source files are read in
// large calls and handed over whole; a disc session keeps the transfer
// sizes of the drive.
//
// Threads and locking:
//  - Two threads touch a cache: its own thread (the producer) and one write
//    thread (the consumer, TakeChunk); the starter only polls Primed and
//    ErrorText.
//  - The queue, the spare chunks and RemainingBytes change only under the
//    shared lock: the burner's re-entrant critical section, which the
//    write thread already holds around TakeChunk.
//  - ProducerBusy and ConsumerBusy keep the abort drop and a take apart:
//    the producer waits for ConsumerBusy to clear before it raises
//    ProducerBusy, and the consumer does not take while ProducerBusy is set.
//  - Primed, Finished and AbortRequested are atomic flags written by one
//    side and polled by the other. ErrorText and CurrentFile are texts
//    behind a small lock of their own (texts_), read as copies.
//  - The producer sleeps on spaceFreed_ instead of polling every
//    millisecond; a consumer that found nothing queued may sleep on
//    dataQueued_ (WaitForData). A side raises producerWaiting_ or
//    consumerWaiting_ before it checks, under the shared lock, whether it
//    has to sleep; the other side sets the event only when the flag is up
//    (read under the shared lock, after its own change), so that a chunk
//    that nobody waits for costs no event call. RequestAbort and the ends
//    set the events whatever the flags say.
//  - Into an image file the producer reads small files ahead through its
//    source (CacheSource::ReadAhead), which may read them on threads of its
//    own; the bytes come back to the producer, which alone keeps them.
//  - Into an image file the producer, once at the limit, sleeps until the
//    queue is down to half the limit, and keeps its priority: nothing has
//    to be fed in time there, and every wake-up and priority change is a
//    system call per chunk. A disc session wakes at the first free chunk
//    and steps its priority with the fill level.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "recording/cache_source.h"

namespace recording {

// One chunk: a data area and the count of data bytes it carries. A disc
// session's chunks have a data area of 65,540 bytes, an image file's one
// as large as its chunk size.
struct CacheChunk {
  static constexpr size_t kDataSize = 65540;
  // nullptr when the memory is not there.
  static std::unique_ptr<CacheChunk> Allocate(size_t dataSize);
  uint8_t* Data = nullptr;
  size_t DataSize = 0;
  int32_t Length = 0;

 private:
  std::unique_ptr<uint8_t[]> storage_;
};

constexpr int32_t kDvdChunkSize = 65536;  // 32 blocks
constexpr int32_t kCdChunkSize = 55296;   // 27 blocks, CD-R and CD-RW
constexpr int32_t kImageFileChunkSize = 1048576;  // 512 blocks, into an image file
constexpr int64_t kMinimumImageBytes = 614400;  // 300 blocks, with WritePostGap
// Into an image file: files of this size and less are read ahead, in
// batches of at most so many files and bytes.
constexpr int64_t kReadAheadFileLimit = 65536;
constexpr size_t kReadAheadBatchFiles = 256;
constexpr int64_t kReadAheadBatchBytes = 4 * 1048576;
// The longest wait for the next file's bytes of a batch.
constexpr unsigned kReadAheadStallLimitMs = 5000;

// The lock the cache shares with its consumer (the burner's critical section).
class SharedLock {
 public:
  virtual ~SharedLock() = default;
  virtual void Enter() = 0;
  virtual void Leave() = 0;
};

// A SharedLock over a platform critical section (tests and plain uses).
class CriticalSectionShare : public SharedLock {
 public:
  explicit CriticalSectionShare(platform::CriticalSection& cs) : cs_(cs) {}
  void Enter() override { cs_.Enter(); }
  void Leave() override { cs_.Leave(); }
 private:
  platform::CriticalSection& cs_;
};

class TReadAheadCache {
 public:
  // Arguments in the order the starters give them. The thread starts at
  // the end of the constructor. imageSize is BlocksToWrite x 2048 for a
  // compilation, the ISO file's size rounded up to a block for an image
  // file; sourceImageFile is empty for a compilation.
  TReadAheadCache(int32_t cacheSize, SharedLock& sharedLock, int32_t chunkSize, bool padRequest, int64_t imageSize,
               std::unique_ptr<CacheSource> source, const std::string& sourceImageFile);
  // Asks the thread to stop, waits for it, and releases what is queued.
  ~TReadAheadCache();
  TReadAheadCache(const TReadAheadCache&) = delete;
  TReadAheadCache& operator=(const TReadAheadCache&) = delete;

  // Called by the consumer while it holds the shared lock. Bytes copied
  // into buffer (> 0); 0 for the end of data, also after an abort or an
  // error; -1 when nothing is queued yet. bufferSize must hold a chunk.
  int32_t TakeChunk(void* buffer, size_t bufferSize);
  // The same without the copy: the next chunk itself is handed over in
  // chunk, nullptr when the result is not above 0. A chunk passed in (the
  // one the consumer is done with) goes back to the cache to be filled
  // again.
  int32_t TakeChunk(std::unique_ptr<CacheChunk>& chunk);
  // The producer stops and drops the queue.
  void RequestAbort();
  // Sets the session's one error text unless one is set already; the
  // text that stands is returned.
  std::string SetErrorTextIfEmpty(const std::string& text);
  // Sets the error text whatever it was.
  void SetErrorText(const std::string& text);
  // Sleeps until a chunk is queued, the cache finishes, or timeoutMs passes.
  void WaitForData(unsigned timeoutMs);
  // Sleeps until the cache is primed, has an error text or has ended, or
  // timeoutMs passes.
  void WaitPrimed(unsigned timeoutMs);
  // Waits (up to timeoutMs) until the thread has ended; true when it has.
  bool WaitUntilEnded(unsigned timeoutMs);
  // For a thread that did not end after RequestAbort because it is in a
  // source read or open that may never return: true when it was in one and
  // is now left to the system; once its call returns it ends without
  // touching its source, its lock or the engine, and the owner lets go of
  // the object (ReleaseCache). False when it is not in such a call.
  bool AbandonInSourceCall();

  bool Primed() const { return primed_; }
  bool Finished() const { return finished_; }
  bool AbortRequested() const { return abortRequested_; }
  bool ThreadEnded() const { return ended_; }
  std::string ErrorText() const;
  std::string CurrentFile() const;

  int32_t Capacity() const { return capacity_; }
  int32_t ChunkSize() const { return chunkSize_; }
  bool PadToMinimum() const { return padToMinimum_; }
  int64_t PadBytes() const { return padBytes_; }
  int PriorityLevel() const { return priorityLevel_; }
  // Chunks the producer had to allocate (the others were given back).
  int32_t ChunksAllocated() const { return chunksAllocated_; }
  int64_t RemainingBytes() const;   // takes the shared lock
  size_t QueuedChunks() const;      // takes the shared lock
  const std::string& SourceImageFile() const { return sourceImageFile_; }

 private:
  using ChunkPtr = std::unique_ptr<CacheChunk>;
  enum class Step { Go, Stop };  // Stop: the thread ends now

  void Run();
  Step QueueMetadata(ChunkPtr& current, int32_t& staged, int32_t& room);
  Step QueueEntries(ChunkPtr& current, int32_t& staged, int32_t& room);
  Step QueueEntry(const CacheFileEntry& entry, bool lastOfTable, ChunkPtr& current, int32_t& staged,
                  int32_t& room);
  // The steps of QueueEntry.
  Step OpenSource(const CacheFileEntry& entry);
  Step ReadSource(uint8_t* at, uint32_t n, uint32_t& got);
  void PassOnChunk(ChunkPtr& current, int32_t& staged, int32_t& room, bool lastOfTable);
  Step RefuseGrownSource(const CacheFileEntry& entry);
  // Into an image file, the small files the listing did not keep are read
  // ahead in batches, several at a time where the source can.
  bool ReadsAheadFor(const CacheFileEntry& entry) const;
  Step TakeReadAhead(int32_t index, int32_t count, std::shared_ptr<const std::vector<uint8_t>>& contents);
  Step ReadAheadBatch(int32_t from, int32_t count);
  void QueuePadding();
  void Drain();
  // While the queue holds Capacity - 1 chunks or more: wait. Stop after an
  // abort drop. idle: lower the priority to the idle step meanwhile.
  Step WaitForRoom(bool idle);
  // The producer sleeps (up to timeoutMs) unless the queue holds no more
  // than resumeAt chunks; true when it need not wait at all.
  bool SleepUntilQueueIsDownTo(size_t resumeAt, unsigned timeoutMs);
  void WakeConsumer();  // under the shared lock, after a chunk is queued
  void AbortDrop();
  void Fail(const std::string& text);  // error text (unless set), Finished
  ChunkPtr NewChunk();  // a spare one when there is one
  size_t DataAreaSize() const;
  void Append(ChunkPtr chunk);  // under the shared lock
  size_t QueueLength();          // under the shared lock
  void SetPriorityStep(int step);
  void MarkPrimed();

  SharedLock& lock_;
  std::unique_ptr<CacheSource> source_;
  const std::string sourceImageFile_;
  const int32_t chunkSize_;
  const int32_t capacity_;
  const int64_t imageSize_;
  const bool padToMinimum_;
  const bool intoImageFile_;    // chunks of kImageFileChunkSize: nothing to feed in time
  const size_t resumeAt_;       // queue length at which a producer at the limit goes on

  std::deque<ChunkPtr> chunks_;   // shared lock
  std::vector<ChunkPtr> spares_;  // shared lock: taken chunks given back, filled again
  int64_t remainingBytes_;        // shared lock
  std::atomic<int64_t> padBytes_;
  std::unique_ptr<CacheReadable> file_;  // producer only
  // Producer only: the bytes read ahead by table index, in table order;
  // the first index no batch has looked at; whether to read ahead at all.
  std::deque<std::pair<int32_t, std::shared_ptr<const std::vector<uint8_t>>>> readAhead_;
  int32_t readAheadEnd_ = 0;
  bool readsAhead_;

  std::atomic<int> priorityLevel_{2};
  std::atomic<int32_t> chunksAllocated_{0};
  std::atomic<bool> primed_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> abortRequested_{false};
  std::atomic<bool> producerBusy_{false};
  std::atomic<bool> consumerBusy_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> producerWaiting_{false};
  std::atomic<bool> consumerWaiting_{false};
  // Whether the producer is in a call to its source (a read or an open of
  // a user's file, which may never return) or was abandoned in one. The
  // producer moves Idle <-> InCall, the owner InCall -> Abandoned; a
  // producer whose move back fails was abandoned and ends at once.
  enum SourceCallState { kIdle, kInCall, kAbandoned };
  std::atomic<int> sourceCall_{kIdle};
  bool EnterSourceCall();
  bool LeaveSourceCall();  // false: abandoned meanwhile

  mutable std::mutex texts_;
  std::string currentFile_;
  std::string errorText_;

  platform::Event spaceFreed_{false, false};
  platform::Event dataQueued_{false, false};
  platform::Event endedEvent_{true, false};
  platform::Event primedOrDone_{true, false};
  std::unique_ptr<platform::Thread> thread_;
};

// Ends the cache and frees it, or, when its thread is still in a source
// read or open boundMs after the abort, abandons it: the object is let go
// unfreed, with its buffers, and never touched again.
void ReleaseCache(std::unique_ptr<TReadAheadCache>& cache, unsigned boundMs);

}  // namespace recording
