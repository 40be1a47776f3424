#pragma once
// Reading a written session back through the drive: after a burn, against
// the digests of what was sent (ReadBackAfterWrite, run by the write
// thread once the session is closed), and for a disc burnt earlier, where
// only its readability and its own records can be checked (StartDiscCheck,
// on a thread of its own).
//
// Shared state, one set per process (Verification()):
//  - AfterWrite is atomic: written by the main thread (the script's
//    setting), read by a write thread when it starts.
//  - Running, BlocksDone and BlocksTotal are atomic, read by the main
//    thread for the progress. BlocksDone and BlocksTotal are written by the
//    thread that checks; Running on the main thread (StartDiscCheck, the
//    notices of a check's start and end, ReleaseDiscCheck).
//  - DiscCheckAbort is atomic: raised by AbortDiscCheck on the main
//    thread, cleared by StartDiscCheck, polled by the disc check. The
//    check after a burn polls the engine's WriteAbort instead.
//  - OnNotice and the disc check's thread object are main thread only;
//    the checking threads reach OnNotice through platform::RunOnMainThread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/session_records.h"

class TBurner;
class TSCSIDevice;

namespace recording {

class TDiscCheckThread;

enum class VerifyFaultKind {
  Differs,
  Unreadable,
  Structure,
  VolumeBeyondRecorded,  // the volume ends past the last block the drive has recorded
  FileBeyondRecorded,    // a file's extent reaches past it (block: the first such block)
  FilesBeyondRecorded,   // and so many more files (block: their count) than are named
  RecordedUnknown,       // the drive did not say which blocks are recorded
  DigestDiffers,         // a file's bytes read whole, with another SHA-256 than the session's list gives
  ListedFileMissing,     // a file the session's list names is not in its tree
  DigestsUnread,         // the session holds a list that did not read: no file was held against it
};

struct VerifyFault {
  VerifyFaultKind kind = VerifyFaultKind::Differs;
  int64_t block = 0;
  std::string file;       // the file the block belongs to; empty for the image's own structures
  std::string senseText;  // Unreadable, RecordedUnknown: the drive's text
  image::RecordsFault structure = image::RecordsFault::RecordUnparsable;  // Structure
  bool joliet = false;    // Structure: found in the Joliet tree
  int64_t lastRecorded = -1;  // VolumeBeyondRecorded: the drive's last recorded block
};

struct VerifyResult {
  int64_t firstBlock = 0;  // the blocks of the session that are read
  int64_t lastBlock = 0;
  bool aborted = false;    // the script stopped the check
  bool stopped = false;    // the drive stopped answering: the check could not go on
  std::string stopText;
  int64_t badBlocks = 0;
  // The first bad block of each file (at most kReportedFiles of them), then
  // every structure fault.
  std::vector<VerifyFault> faults;
  bool Clean() const { return !aborted && !stopped && badBlocks == 0 && faults.empty(); }
};
constexpr size_t kReportedFiles = 10;

// What the main thread hears: the check started (the range is known) or
// finished (the whole result).
struct VerifyNotice {
  bool finished = false;
  bool afterWrite = false;  // the check of a burn, not of a disc
  const VerifyResult* result = nullptr;
};

class VerificationState {
 public:
  std::atomic<bool> AfterWrite{false};
  std::atomic<bool> Running{false};
  std::atomic<int64_t> BlocksDone{0};
  std::atomic<int64_t> BlocksTotal{0};
  std::atomic<bool> DiscCheckAbort{false};
  // ---- main thread only ----
  std::function<void(const VerifyNotice&)> OnNotice;
  std::unique_ptr<TDiscCheckThread> DiscCheck;

  VerificationState();
  ~VerificationState();
};
VerificationState& Verification();

// 0..100 while a check runs.
int32_t VerifyPercent();
bool VerificationRunning();

// The write session's error text when a check after a burn failed, with
// " [n BAD BLOCK(S), FIRST b]" or " [the drive's text]" after it.
extern const char* const kVerifyError;  // "VERIFY ERROR"

}  // namespace recording
