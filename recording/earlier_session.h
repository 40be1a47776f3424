#pragma once
// The newest session on the disc in the drive, read back so that a new
// session lists its files and folders again (KeepEarlierFiles): where it
// is, its records, and whether they can be carried. Main thread, between
// commands (nothing else may use the drive).
#include <cstdint>
#include <string>

#include "image/session_records.h"

class TBurner;

namespace recording {

struct EarlierSession {
  enum class State {
    None,        // no session on the disc (blank, or no volume there)
    Read,        // read whole and parsed: `records` can be carried
    NotParsed,   // read, but its volume does not parse: not carried
    ReadFailed,  // a read failed: what the disc holds is not known
  };
  State state = State::None;
  int32_t number = 0;  // the session's number, from 1
  image::SessionRecords records;
  int64_t failedBlock = -1;  // ReadFailed: the block, and the drive's answer
  std::string failedRead;
};

// Every read is checked: a read that fails is never taken for a session
// without files; the caller stops before anything is recorded.
EarlierSession ReadNewestSession(TBurner& burner);

}  // namespace recording
