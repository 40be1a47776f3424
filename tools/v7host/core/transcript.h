#pragma once
// The transcript of a run: every command, every call made on the
// component with its result, every box and host-service call, every
// check. Written as it happens (a run that hangs still shows how far it
// got) and kept for "expect transcript".
#include <cstdio>
#include <string>
#include <vector>

namespace v7host {

class Transcript {
 public:
  explicit Transcript(std::FILE* out) : out_(out) {}
  void AlsoWriteTo(std::FILE* copy) { copy_ = copy; }
  void Line(const std::string& text);
  // True when a line written so far contains the text.
  bool Contains(const std::string& text) const;
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::FILE* out_;
  std::FILE* copy_ = nullptr;
  std::vector<std::string> lines_;
};

}  // namespace v7host
