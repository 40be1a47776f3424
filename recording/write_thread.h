#pragma once
// The write thread of one recording session. In disc mode it prepares the
// drive, takes the image chunk by chunk from the read-ahead cache, sends
// each chunk with WRITE(10), flushes the drive's buffer, closes the track
// or session as the disc type requires and restores the drive's settings;
// in image-file mode it writes the same chunks into a new ISO image file,
// each chunk (1 MiB there) straight from the cache's memory, in writes of
// 128 KiB.
// It ends by raising the burner's OnWriteDone on the main thread.
//
// The thread is joinable: the engine keeps it in ActiveWriter and joins it
// once it has ended (at the next session start or at ShutdownRecording),
// so no thread outlives the component. It touches only its burner, its
// cache and the engine's WriteAbort, TransferBuffer and progress fields.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/scsi_device.h"
#include "platform/threads.h"

class TBurner;
class TFileStream;

namespace recording {

class TReadAheadCache;
struct CacheChunk;
class SessionReadBack;
class WrittenChecksums;

class TWriteThread {
 public:
  // Created suspended; Start runs it at time-critical priority.
  TWriteThread(TBurner& burner, TReadAheadCache& cache, bool toImageFile);
  ~TWriteThread();  // joins
  TWriteThread(const TWriteThread&) = delete;
  TWriteThread& operator=(const TWriteThread&) = delete;

  void Start();
  bool Ended() const { return ended_; }
  // OnWriteDone has been delivered: the session is over for everybody; the
  // thread only ends itself from here on.
  bool Reported() const { return reported_; }
  bool WaitUntilEnded(unsigned timeoutMs);

  const bool ToImageFile;

 private:
  void Execute();
  void Prepare();
  // Ends at the end of data, or after an abort or an error (whose text
  // is then in the cache).
  void TransferLoop();
  // On overwritable media a session after the first is shown to a reader
  // at block 0 by ImageHeader, written there once the session is complete:
  // its own descriptors, then the disc's own bytes up to the transfer's
  // end. Those are read here, before anything of the session is written;
  // false (the session's error text set) when they cannot be read.
  bool ReadUnderImageHeader();
  // The header in one WRITE(10), flushed and, when the session is checked,
  // read back; only after a session that ended without an error.
  void WriteImageHeader();
  // The header did not take: the session's error names the cause and what
  // block 0 shows now (the earlier header is put back where it can be).
  void HeaderNotWritten(const std::string& cause);
  bool BlockZeroHolds(const std::vector<uint8_t>& bytes);
  // One chunk to the drive with the busy retries; false ends the transfer.
  bool SendChunk(int32_t n);
  // A DVD+RW never formatted answers its first write with ASC 30h: it is
  // formatted (type 26h) and waited for; false when the format never ends.
  bool FormatUnformattedPlusRw();
  int32_t Take();
  void Fail(const std::string& text);  // the session's error text, and the cache stops
  void Abort();
  // Flushes the drive and closes the track or session; true when the
  // drive is to be restored afterwards (no error before the close).
  bool Closing();
  void CloseByDiscType();
  // After a close that got no answer in time: waits for the drive and
  // tells from the disc information whether the close took.
  bool ClosedAfterWait(uint8_t function);
  bool CloseWhileBusy(bool immed, uint8_t function, uint8_t number);
  bool CloseCdSession();  // true when the session was closed
  void FailOnLostData(const device::CommandOutcome& flush);
  void Completion();
  void ReadBackSession();  // the check after the burn, when the script asked for it

  std::unique_ptr<SessionReadBack> readBack_;  // what was sent, when the session is checked afterwards
  // The files' digests and the list they fill in, for a compilation that
  // holds one (made with the thread, from the prepared compilation).
  std::unique_ptr<WrittenChecksums> checksums_;

  TBurner& burner_;
  TReadAheadCache& cache_;
  // FinalizeDisc as the script had set it when the session started: the
  // script may change the setting meanwhile, for the next session.
  const bool finalizeDisc_;
  // TestWrite the same way: a session written for real is closed as one.
  const bool testWrite_;
  uint16_t discType_ = 0;
  uint16_t trackToClose_ = 1;
  int64_t sessionStart_ = 0;
  int64_t blocksWritten_ = 0;
  // The header for block 0 as it will be sent, and the disc's blocks it
  // covers as they were read before the session (empty: no header).
  std::vector<uint8_t> header_, underHeader_;
  bool formatTried_ = false;
  bool bufferQueryWorks_ = false;
  int bufferCountdown_ = 5;
  // The latest answer to the closing commands: its text names a close
  // that did not take.
  device::CommandOutcome closeOutcome_;
  std::unique_ptr<TFileStream> imageFile_;
  std::unique_ptr<CacheChunk> imageChunk_;  // image-file mode: the chunk taken last
  std::atomic<bool> ended_{false};
  std::atomic<bool> reported_{false};
  platform::Event endedEvent_{true, false};
  std::unique_ptr<platform::Thread> thread_;
};

// The closing sequence shared with the erase thread: CD-ROM write
// parameters (with the finalize choice the thread started with), read
// speed back to the maximum, medium unlocked, tray closed.
void RestoreDrive(TSCSIDevice& device, bool finalizeDisc);

}  // namespace recording
