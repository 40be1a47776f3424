/*
 * Feeds each outgoing buffer to the digester, then overlays the list's text, composed when a
 * buffer first reaches the list's range.
 */
#include "recording/written_checksums.h"

#include <algorithm>
#include <cstring>

namespace recording {

WrittenChecksums::WrittenChecksums(image::ChecksumPlan plan) : plan_(std::move(plan)) {
  for (const image::ListedFile& f : plan_.files) {
    std::vector<image::StreamDigester::Piece> pieces;
    // An empty file still gets an entry, which keeps digest indexes equal to those of plan_.files.
    if (f.bytes > 0) pieces.push_back({f.at, uint64_t(f.bytes)});
    digester_.Add(std::move(pieces));
  }
}

bool WrittenChecksums::Compose() {
  if (!digester_.AllComplete()) return false;
  text_.clear();
  text_.reserve(size_t(plan_.listBytes));
  for (size_t i = 0; i < plan_.files.size(); ++i) {
    std::string hex;
    if (!digester_.Digest(i, &hex)) return false;
    text_ += image::ChecksumLine(hex, plan_.files[i].path);
  }
  // Pass copies by listBytes, so a shorter text would be read past its end.
  if (int64_t(text_.size()) != plan_.listBytes) return false;
  composed_ = true;
  return true;
}

bool WrittenChecksums::Pass(int64_t at, uint8_t* data, size_t n) {
  // Fed first, since one buffer may end the last file and start the list.
  digester_.Feed(at, data, n);
  const int64_t end = at + int64_t(n);
  const int64_t listEnd = plan_.listAt + plan_.listBytes;
  if (plan_.listBytes == 0 || end <= plan_.listAt || at >= listEnd) return true;
  if (!composed_ && !Compose()) return false;
  // With at 4096, n 2048, listAt 5000 and listBytes 300, 300 bytes go to data + 904.
  const int64_t from = std::max(at, plan_.listAt), to = std::min(end, listEnd);
  std::memcpy(data + (from - at), text_.data() + (from - plan_.listAt), size_t(to - from));
  return true;
}

}  // namespace recording
