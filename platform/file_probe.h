#pragma once
// Whether files open for reading now, asked for a batch of paths at once.
//
// A file listing asks it of every file it takes in. Where a file open is a
// round trip to another process (under Wine every open and close is a
// request to its server), most of an open's time is spent waiting, and a
// few opens in flight at once take less time than one after another; where
// an open is a plain system call, the batch is taken in order on the
// calling thread. The answers are those of OpenFile for reading with
// DenyNone sharing, each closed again at once.
#include <memory>
#include <string>
#include <vector>

#include "platform/threads.h"

namespace platform {

struct FileProbe {
  bool opens = false;
  std::string error;  // the system's text when the file does not open
};

// One file, on the calling thread.
FileProbe ProbeFileForReading(const std::string& path);

// How many helper threads a FileProber of this system runs by default.
unsigned DefaultFileProbeHelpers();

// Threads: the helpers start with the prober and end with it. Probe is
// called from one thread at a time (the one that owns the prober); it
// returns when every path of the batch is answered.
class FileProber {
 public:
  explicit FileProber(unsigned helpers = DefaultFileProbeHelpers());
  ~FileProber();
  FileProber(const FileProber&) = delete;
  FileProber& operator=(const FileProber&) = delete;

  // One answer per path, in the order of the paths.
  std::vector<FileProbe> Probe(const std::vector<std::string>& paths);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::vector<std::unique_ptr<Thread>> helpers_;
};

}  // namespace platform
