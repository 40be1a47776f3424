#pragma once
// What a host may tell the POSIX file layer that the system cannot: the
// Windows attributes of a path (hidden and system have no POSIX form),
// the folder that holds the network paths \\SERVER\SHARE\..., a word
// before every read (the host may hold the read there, as a stalled share
// or device holds it), and before every flush, close and move of a file
// into another's place (the host may hold the call, or fail it as a share
// that went away or a full disk does). The native tree's stand-in library
// is such a host (tests/standins). Without one the search reports the
// attributes it formed, network paths lead nowhere and the file calls go
// straight to the system.
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace platform {

class FileHost {
 public:
  virtual ~FileHost() = default;
  // The attributes of the entry at the full system path, given those the
  // search formed: directory, read-only when the file is not writable,
  // archive for files, hidden for names starting with ".".
  virtual uint32_t Attributes(const std::string& systemPath, uint32_t formed) = 0;
  // The native folder under which \\SERVER\SHARE\... is SERVER/SHARE/...;
  // empty: network paths stay as they are.
  virtual std::string NetworkRoot() = 0;
  // Called with the handle before every ReadFile.
  virtual void BeforeRead(FileHandle file) = 0;
  // Called before FlushFile and CloseFile with the handle and before
  // ReplaceFileWith with its paths; an errno value makes the call fail
  // with that error (a close still closes the handle), 0 lets it go on.
  virtual int BeforeFlush(FileHandle file) = 0;
  virtual int BeforeClose(FileHandle file) = 0;
  virtual int BeforeReplace(const std::string& from, const std::string& to) = 0;
};

// One host for the process, set before the files are used and kept while
// they are; nullptr: none. The host is called from any thread.
void SetFileHost(FileHost* host);

}  // namespace platform
