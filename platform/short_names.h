#pragma once
// The Windows-style 8.3 alternate names that the POSIX file search gives
// (Windows forms them itself). One builder per listed folder: it knows the
// names taken there and numbers NAME~1.EXT, NAME~2.EXT, ...
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace platform {

class AlternateNames {
 public:
  // A name already in use in the folder (upper case).
  void Take(const std::string& upper);
  // Empty when the long name fits 8.3; otherwise a fresh alternate name.
  std::string Make(const std::string& longName);
 private:
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, unsigned> next_;
};

}  // namespace platform
