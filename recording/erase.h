#pragma once
// Erasing a rewritable disc: StartErase sends the command that fits the
// disc (BLANK for CD-RW and DVD-RW, FORMAT UNIT for DVD+RW and DVD-RAM,
// zero writes for a quick DVD-RAM erase) and starts the erase thread,
// which waits until the drive has finished, estimates the progress
// meanwhile, restores the drive and raises the burner's OnEraseDone on the
// main thread.
//
// The thread takes no lock: while it runs the service sends no other
// device command. Progress is atomic, read by the main thread. The thread
// is joinable and kept in ActiveEraser until the next erase or
// ShutdownRecording joins it. An erase cannot be aborted; only
// ShutdownRecording cuts its waits short.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "device/command_outcome.h"
#include "platform/threads.h"

class TBurner;

namespace recording {

class TEraseThread {
 public:
  // Created suspended.
  TEraseThread(TBurner& burner, uint16_t discType, uint8_t blankingType, uint16_t estimatedSeconds);
  ~TEraseThread();  // joins
  TEraseThread(const TEraseThread&) = delete;
  TEraseThread& operator=(const TEraseThread&) = delete;

  void Start();
  bool Ended() const { return ended_; }
  // OnEraseDone has been delivered; the thread only ends itself from here on.
  bool Reported() const { return reported_; }
  bool WaitUntilEnded(unsigned timeoutMs);

  std::atomic<int32_t> Progress{0};
  const uint16_t DiscType;
  const uint8_t BlankingType;
  const uint16_t EstimatedSeconds;
  // Set when the drive went away or lost its disc before the erase was
  // over; a drive still busy at the end of the estimate is no error.
  std::atomic<bool> WithError{false};

 private:
  void Execute();
  void Percent();
  // Polls with TEST UNIT READY, counting step seconds a poll, while the
  // drive reports ASC 04h and the estimate is not used up.
  void PollUnitReady(double step);
  void WaitDvdRw();
  // The background format runs while the drive answers NOT READY: polls
  // the disc information until it answers otherwise or the estimate runs
  // out (*last holds the last answer); false when the erase was stopped.
  bool WaitWhileFormatting(device::CommandOutcome* last);
  void ZeroWritesDvdPlusRw();
  void ZeroWritesBdRe();
  void ZeroWritesDvdRam();
  void WaitForReady();
  // Empty when the drive answers ready; else its answer (the erase did
  // not end with the disc blank).
  std::string DriveOrDiscLost();

  TBurner& burner_;
  const bool finalizeDisc_;  // FinalizeDisc at the start: a script may set it meanwhile
  double elapsed_ = 0;
  std::atomic<bool> ended_{false};
  std::atomic<bool> reported_{false};
  platform::Event endedEvent_{true, false};
  std::unique_ptr<platform::Thread> thread_;
};

// True when the erase command was accepted and the thread started. Raises
// OnEraseDone (burner, True) at once when the command is refused; returns
// False without an event when the drive does not become ready.
bool StartErase(TBurner& burner, uint8_t blankingType);

// The running erase's progress while the burner is erasing, else 0.
int32_t EraseProgress(const TBurner& burner);

// Why the last erase failed, in the drive's words: its answer to the erase
// command it refused, or to the readiness test once the erase should have
// ended (no disc any more, or no answer at all); empty when it did not
// fail. Set on the main thread right before OnEraseDone (burner, True) and
// read there. Main thread only.
const std::string& EraseFailureText();

}  // namespace recording
