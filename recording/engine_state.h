#pragma once
// The engine-wide recording state: one set per process, shared by the
// session starters, the read-ahead cache, the write thread and the erase.
//
// Lock rules (who may touch what):
//  - ActiveBurner, ActiveCache, ActiveWriter and ActiveEraser are changed
//    only on the main thread, by the starters and by ShutdownRecording.
//    Worker threads never read these references: every thread is handed
//    its burner and its cache when it is created. The previous session's
//    objects are destroyed (their threads joined) only by the next start
//    or by ShutdownRecording, never while a thread still uses them.
//  - WriteAbort is atomic: raised by AbortWriting on the main thread,
//    cleared by StartWriteThread right before a write thread runs, polled
//    by that thread.
//  - ChunkSize is atomic: set by every cache constructor.
//  - TransferBuffer belongs to the running write thread; only one runs at
//    a time (a starter refuses while one is running).
//  - BytesWritten is atomic; ProcessedFile sits behind progressLock_. Both
//    are written by the write thread and read by the main thread.
//  - Timing is read by the workers and changed only while no session runs
//    (tests shorten the waits with it).
//  - Stopping is atomic: raised by ShutdownRecording so that every wait of
//    the workers ends at once; Sleep is the workers' interruptible sleep.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/threads.h"

class TBurner;

namespace recording {

class TReadAheadCache;
class TWriteThread;
class TEraseThread;

constexpr size_t kTransferBufferSize = 65540;

// The waits of the write and erase threads, as the drives need them.
struct EngineTiming {
  unsigned busyRetryMs = 600;        // a busy drive is asked again after this
  unsigned busyRetryLimit = 10000;   // ... this many times (about 100 minutes)
  unsigned closeRetryMs = 1000;      // CD session close while the drive is busy
  unsigned closeRetryLimit = 1000;
  unsigned formatPollMs = 2000;      // DVD+RW formatted when the header write met ASC 30h
  unsigned formatPollLimit = 1800;   // ... polled at most this often (an hour)
  unsigned drainStepMs = 1000;       // DVD-R/-RW buffer drain after the flush
  unsigned drainStepLimit = 1800;    // ... at most 30 minutes, as the flush itself
  unsigned dvdRwFormatPollMs = 5000; // quick format before a DVD-RW burn
  unsigned primeWaitMs = 100;        // a starter looks at its cache this often
  unsigned primeLimitMs = 20000;     // ... and goes on without the first data after this
  unsigned cacheEndLimitMs = 5000;   // a cache thread that has not ended after its abort is left
  unsigned erasePollMs = 2000;       // erase thread: poll while the drive works
  unsigned eraseLongWaitMs = 5000;   // erase thread: the long pauses
  unsigned eraseWriteSettleMs = 300; // erase thread: after the DVD+RW zero writes
  unsigned eraseFormatRetryMs = 1000;// StartErase: before the second DVD+RW format
};

struct EngineState {
  EngineState();
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  // ---- main thread only ----
  TBurner* ActiveBurner = nullptr;
  std::unique_ptr<TReadAheadCache> ActiveCache;
  std::unique_ptr<TWriteThread> ActiveWriter;
  std::unique_ptr<TEraseThread> ActiveEraser;

  // ---- shared with the workers ----
  std::atomic<bool> WriteAbort{false};
  std::atomic<int32_t> ChunkSize{65536};
  EngineTiming Timing;
  std::atomic<bool> Stopping{false};
  // Sleeps ms, or less when Stopping is raised; false when it was.
  bool Sleep(unsigned ms);
  void RaiseStopping();
  void ClearStopping();
  alignas(16) uint8_t TransferBuffer[kTransferBufferSize];

  // ---- progress of the current write session (burner fields) ----
  std::atomic<int64_t> BytesWritten{0};
  // What the session started last does (set by the starters).
  enum class SessionKind { DiscCompilation, DiscImage, ImageFile };
  std::atomic<SessionKind> LastSession{SessionKind::DiscCompilation};
  std::string ProcessedFile() const;
  void SetProcessedFile(const std::string& file);

 private:
  platform::Event stopEvent_{true, false};
  mutable std::mutex progressLock_;
  std::string processedFile_;
};

// The one set of the process.
EngineState& Engine();

}  // namespace recording
