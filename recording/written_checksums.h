#pragma once
// The write thread's pass over the bytes it sends for a session that holds
// the list of its files' digests: each file's bytes are digested as they
// go out, and the list's own bytes (zeros from the cache, laid out after
// every file) are filled in with the digests before they go out.
//
// Made on the main thread from the prepared compilation; used by the write
// thread alone from then on: no lock.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/checksum_list.h"

namespace recording {

class WrittenChecksums {
 public:
  explicit WrittenChecksums(image::ChecksumPlan plan);
  // The n bytes at offset `at` (block x 2048, on the disc or in the image)
  // as they are about to be written. False when the list is reached before
  // every file's bytes went by, or its text is not the size laid out: the
  // list is not written then.
  bool Pass(int64_t at, uint8_t* data, size_t n);

 private:
  bool Compose();
  image::ChecksumPlan plan_;
  image::StreamDigester digester_;
  std::string text_;
  bool composed_ = false;
};

}  // namespace recording
