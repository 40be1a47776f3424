#pragma once
// The list of digests a session keeps of its files (a hidden SHA256SUMS in
// its root), read back for the check of a disc and for a restore, which
// compare every file's bytes with it.
#include <map>
#include <string>

#include "image/session_records.h"

namespace recording {

struct StoredDigests {
  bool present = false;  // the session holds a list
  bool read = false;     // its blocks read and it parsed
  std::string listName;  // its session name ("\\SHA256SUMS")
  std::map<std::string, std::string> byPath;  // list path -> lower-case digest
  // The digest the list gives for a file of the session, or null.
  const std::string* Of(const std::string& sessionName) const;
};

// A list larger than this is not taken for one of ours.
constexpr uint32_t kLargestStoredList = 64u * 1048576u;

StoredDigests ReadStoredDigests(const image::BlockSource& read, const image::SessionRecords& records);

}  // namespace recording
