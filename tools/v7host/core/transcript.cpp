/*
 * Keeps each line in memory, then writes and flushes it to the streams that are set; Contains
 * searches one stored line at a time.
 */
#include "tools/v7host/core/transcript.h"

namespace v7host {

void Transcript::Line(const std::string& text) {
  lines_.push_back(text);
  for (std::FILE* f : {out_, copy_}) {
    if (!f) continue;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
  }
}

bool Transcript::Contains(const std::string& text) const {
  for (const auto& line : lines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace v7host
