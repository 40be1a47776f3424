#pragma once
// SHA-256 (FIPS 180-4), fed in pieces of any size.
#include <cstddef>
#include <cstdint>
#include <string>

namespace image {

class Sha256 {
 public:
  static constexpr size_t kDigestSize = 32;
  Sha256();
  void Update(const void* data, size_t n);
  // The digest of everything fed; the object is not fed afterwards.
  void Final(uint8_t out[kDigestSize]);

 private:
  void Block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

// 64 lower-case hexadecimal digits.
std::string HexDigest(const uint8_t digest[Sha256::kDigestSize]);

}  // namespace image
