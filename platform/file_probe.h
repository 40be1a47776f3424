#pragma once
// Whether files open for reading now, asked for a batch of paths at once.
//
// A file listing asks it of every file it takes in. Where a file open is a
// round trip to another process (under Wine every open and close is a
// request to its server), most of an open's time is spent waiting, and a
// few opens in flight at once take less time than one after another. The
// answers are those of OpenFile for reading with DenyNone sharing, each
// closed again at once.
//
// A probe may also be asked for a file's bytes, read while the file is open
// for the check: the open that answers the question then serves the read
// as well, where a file opened twice costs two round trips. Bytes are read
// on helper threads only, and the caller waits for them only while answers
// come: a read that does not come back (a share that stopped answering)
// holds a helper, never the caller.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/threads.h"

namespace platform {

struct FileProbe {
  bool opens = false;
  std::string error;  // the system's text when the file does not open
  // The file's bytes when they were asked for and the file held exactly
  // the number of bytes expected; null otherwise (a read that failed, a
  // file of another size by now, no memory for them).
  std::shared_ptr<const std::vector<uint8_t>> contents;
};

// No contents asked for.
constexpr int64_t kNoContents = -1;

// One file, on the calling thread; with expectedSize 0 or more, also its
// bytes when it holds that many.
FileProbe ProbeFileForReading(const std::string& path, int64_t expectedSize = kNoContents);

// How many helper threads a FileProber of this system runs by default.
unsigned DefaultFileProbeHelpers();

// How long a caller waits for the next answer of a batch whose bytes it asked for.
constexpr unsigned kFileProbeStallLimitMs = 5000;

// Threads: the helpers start with the prober and end with it. Probe and
// ReadAhead are called from one thread at a time (the one that owns the
// prober); Probe returns when every path of the batch is answered, or,
// when bytes were asked for and no answer came for stallLimitMs, at once:
// a file a helper is still busy with then counts as opening, without its
// bytes, the files no helper took are opened on the caller's thread, the
// helpers are left to end on their own, and every later batch is probed on
// the caller's thread without bytes.
class FileProber {
 public:
  explicit FileProber(unsigned helpers = DefaultFileProbeHelpers(),
                      unsigned stallLimitMs = kFileProbeStallLimitMs);
  ~FileProber();
  FileProber(const FileProber&) = delete;
  FileProber& operator=(const FileProber&) = delete;

  // One answer per path, in the order of the paths. contentSizes, when not
  // empty, has one entry per path: the size of the file whose bytes are
  // asked for, or kNoContents.
  std::vector<FileProbe> Probe(const std::vector<std::string>& paths,
                               const std::vector<int64_t>& contentSizes = {});

  // The bytes of each file of a batch (contentSizes as for Probe), read on
  // the helpers alone for a reader that opens every file itself anyway:
  // the caller only waits, as Probe does, and after a stall the files not
  // answered come back without bytes, with nothing opened on the caller's
  // thread. Without helpers every answer is without bytes.
  std::vector<FileProbe> ReadAhead(const std::vector<std::string>& paths,
                                   const std::vector<int64_t>& contentSizes);
  // False once a stall has left the helpers to end on their own.
  bool HasHelpers() const { return !helpers_.empty(); }

  struct Shared;

 private:
  enum class AfterStall { CallerOpens, NothingMore };
  void StopHelpers();
  void StartBatch(const std::vector<std::string>& paths, const std::vector<int64_t>& contentSizes);
  std::vector<FileProbe> WaitForBytes(AfterStall afterStall);
  std::vector<FileProbe> StopWaiting(AfterStall afterStall);

  std::shared_ptr<Shared> shared_;
  std::vector<std::unique_ptr<Thread>> helpers_;
  unsigned stallLimitMs_;
};

}  // namespace platform
