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
//    cleared by a write thread when it starts, polled by that thread.
//  - ChunkSize is atomic: set by every cache constructor.
//  - TransferBuffer belongs to the running write thread; only one runs at
//    a time (a starter refuses while one is running).
//  - BytesWritten is atomic; ProcessedFile sits behind progressLock. Both
//    are written by the write thread and read by the main thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class VARIZedazu;

namespace recording {

class TCacheThread;
class TThWrite;
class TEraseThread;

constexpr size_t kTransferBufferSize = 65540;

struct EngineState {
  EngineState();
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  // ---- main thread only ----
  VARIZedazu* ActiveBurner = nullptr;
  std::unique_ptr<TCacheThread> ActiveCache;

  // ---- shared with the workers ----
  std::atomic<bool> WriteAbort{false};
  std::atomic<int32_t> ChunkSize{65536};
  alignas(16) uint8_t TransferBuffer[kTransferBufferSize];

  // ---- progress of the current write session (burner fields) ----
  std::atomic<int64_t> BytesWritten{0};
  std::string ProcessedFile() const;
  void SetProcessedFile(const std::string& file);

 private:
  mutable std::mutex progressLock_;
  std::string processedFile_;
};

// The one set of the process.
EngineState& Engine();

}  // namespace recording
