#pragma once
// The check of a session burnt earlier: no digest is at hand, so the disc's
// own records are read (descriptors, path tables, both directory trees)
// and every block of every extent is read through the drive. The thread
// reports through Verification()'s OnNotice; it is joinable and kept in
// Verification().DiscCheck until the next check or ShutdownRecording.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/threads.h"

class TBurner;

namespace device {
struct SessionTrack;
}

namespace recording {

// Where the blocks the drive has recorded end, from its track information
// of the session's first track: the first block after them, or -1 when
// the answer does not tell. Overwritable media: the formatted area (the
// drive keeps no record of what was written in it; every block of it
// reads). A closed track: its size. An open one: after its last recorded
// block, or up to its next writable address. A blank track: its start.
int64_t RecordedEnd(const device::SessionTrack& track, bool overwritable);

// The blocks the drive says are recorded: the first block after them, or
// -1 with the drive's answer when it could not be asked.
struct RecordedBlocks {
  int64_t end = -1;
  std::string unknownText;
};

class TDiscCheckThread {
 public:
  TDiscCheckThread(TBurner& burner, int64_t sessionStart, RecordedBlocks recorded);
  ~TDiscCheckThread();  // joins
  TDiscCheckThread(const TDiscCheckThread&) = delete;
  TDiscCheckThread& operator=(const TDiscCheckThread&) = delete;

  // Where the session's descriptor set lies when it is not at its start +
  // 16 (the first volume of an overwritable disc, kept at the second's
  // start). Before Start.
  void DescriptorsAt(int64_t block) { descriptorsAt_ = block; }
  void Start();
  bool Ended() const { return ended_; }
  // The result has been delivered; the thread only ends itself from here on.
  bool Reported() const { return reported_; }
  void Join();

 private:
  void Execute();

  TBurner& burner_;
  const int64_t sessionStart_;
  const RecordedBlocks recorded_;
  int64_t descriptorsAt_ = -1;
  std::atomic<bool> ended_{false};
  std::atomic<bool> reported_{false};
  std::unique_ptr<platform::Thread> thread_;
};

enum class DiscCheckStart { Started, Busy, NoDisc, NoSuchSession };

// Starts the check of session n (from 1; 0 for the last) of the disc in
// the burner's drive. Main thread.
DiscCheckStart StartDiscCheck(TBurner& burner, int32_t session);
void AbortDiscCheck();
// A disc check has not reported its result yet.
bool DiscCheckRunning();
// Joins an ended check; with `stop`, ends a running one first.
void ReleaseDiscCheck(bool stop);

}  // namespace recording
