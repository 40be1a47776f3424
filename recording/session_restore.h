#pragma once
// The restore of a session into a folder: the session's records and every
// file's blocks are read through the drive (READ(10)), never from where
// the files came from; names from the Joliet tree (ISO 9660 names without
// one), file dates from the records. Nothing is ever overwritten: the
// target folder is new or empty, and a file is written under a temporary
// name and takes its own name only once it is whole. A file whose blocks
// do not read is left out and the rest goes on; an abort or a target that
// refuses a write removes the file it cut and ends the restore.
//
// Shared state, one set per process (Restore()):
//  - Running, Abort, BlocksDone and BlocksTotal are atomic: the restore
//    thread writes the counts and clears Running through the main thread;
//    the main thread starts, aborts and reads the progress.
//  - OnNotice and the thread object are main thread only; the thread
//    reaches OnNotice through platform::RunOnMainThread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/session_records.h"
#include "platform/threads.h"
#include "recording/disc_sessions.h"

class TBurner;

namespace recording {

struct RestoreFault {
  // Differs: read whole, with another SHA-256 than the session's list gives.
  // DigestsUnread: the session's list did not read; no file was held against it.
  enum class Kind { Unreadable, TargetRefused, BadName, Structure, Differs, DigestsUnread } kind = Kind::Unreadable;
  std::string file;       // "\FOLDER\FILE" of the session; empty for the session's own structures
  int64_t block = -1;     // Unreadable, Structure: where
  std::string text;       // the drive's or the system's text
};

struct RestoreResult {
  int32_t session = 0;
  std::string folder;
  bool noVolume = false;       // no ISO 9660 volume where the session starts
  std::string noVolumeRead;    // the drive's answer when its descriptors did not read
  int64_t filesRestored = 0;
  int64_t filesTotal = 0;
  std::vector<RestoreFault> faults;  // files left out, structure faults
  bool aborted = false;        // the script stopped it
  bool stopped = false;        // the drive stopped answering
  bool targetFull = false;     // the target refused a write: nothing more fits
  std::string stopText;        // stopped / targetFull: the drive's or the system's text
  std::string cutFile;         // aborted / stopped / targetFull: the file removed half-written
  bool Clean() const { return !noVolume && !aborted && !stopped && !targetFull && faults.empty(); }
};

class TRestoreThread {
 public:
  TRestoreThread(TBurner& burner, SessionOnDisc session, std::string folder);
  ~TRestoreThread();  // joins
  TRestoreThread(const TRestoreThread&) = delete;
  TRestoreThread& operator=(const TRestoreThread&) = delete;
  void Start();
  bool Ended() const { return ended_; }
  bool Reported() const { return reported_; }
  void Join();
  int32_t Session() const { return session_.number; }

 private:
  void Execute();

  TBurner& burner_;
  const SessionOnDisc session_;
  const std::string folder_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> reported_{false};
  std::unique_ptr<platform::Thread> thread_;
};

class RestoreState {
 public:
  std::atomic<bool> Running{false};
  std::atomic<bool> Abort{false};
  std::atomic<int64_t> BlocksDone{0};
  std::atomic<int64_t> BlocksTotal{0};
  // ---- main thread only ----
  std::function<void(const RestoreResult&)> OnFinished;
  std::unique_ptr<TRestoreThread> Thread;
};
RestoreState& Restore();

enum class RestoreStart { Started, Busy, NoDisc, NoSuchSession, ReadFailed, TargetNotEmpty, TargetRefused };

// Starts the restore of session n (from 1; 0 for the last) into folder
// (a system path). *why receives the drive's answer (ReadFailed) or the
// system's text (TargetRefused). Main thread.
RestoreStart StartRestore(TBurner& burner, int32_t session, const std::string& folder, std::string* why);
void AbortRestore();
// A restore has not reported its result yet.
bool RestoreRunning();
int32_t RestorePercent();
// Joins an ended restore; with `stop`, ends a running one first.
void ReleaseRestore(bool stop);

// Seconds since 1970-01-01 00:00 UTC of a directory record's date (local
// time with its offset from GMT in 15-minute steps).
int64_t RecordedUtcSeconds(const uint8_t recorded[7]);

}  // namespace recording
