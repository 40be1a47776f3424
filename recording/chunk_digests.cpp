#include "recording/chunk_digests.h"

#include <cstring>

namespace recording {
namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

inline uint64_t Rotl(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }
inline uint64_t Word(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t Lane(uint64_t acc, uint64_t word) { return Rotl(acc + word * kPrime2, 31) * kPrime1; }
inline uint64_t Avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

// Four independent lanes over the block's 64-bit words, folded with the
// block's address so that a block read from the wrong place differs too.
uint64_t BlockHash(const uint8_t* p, uint32_t lba) {
  uint64_t a = kPrime1 + kPrime2 + lba, b = kPrime2 + lba, c = lba, d = lba - kPrime1;
  for (size_t i = 0; i < kDigestBlockSize; i += 32) {
    a = Lane(a, Word(p + i));
    b = Lane(b, Word(p + i + 8));
    c = Lane(c, Word(p + i + 16));
    d = Lane(d, Word(p + i + 24));
  }
  return Avalanche(Rotl(a, 1) + Rotl(b, 7) + Rotl(c, 12) + Rotl(d, 18));
}

}  // namespace

ChunkDigest DigestOf(uint32_t lba, uint16_t blocks, const uint8_t* data) {
  ChunkDigest c;
  c.lba = lba;
  c.blocks = blocks;
  uint64_t h = kPrime3 ^ blocks;
  for (uint16_t i = 0; i < blocks; ++i) {
    const uint64_t b = BlockHash(data + size_t(i) * kDigestBlockSize, lba + i);
    c.blockCheck[i] = uint8_t(b ^ (b >> 8) ^ (b >> 16) ^ (b >> 24));
    h = Rotl(h ^ b, 27) * kPrime1 + kPrime3;
  }
  c.digest = Avalanche(h);
  return c;
}

void ChunkDigests::Record(uint32_t lba, uint32_t blocks, const uint8_t* data) {
  while (blocks > 0) {
    const uint16_t n = uint16_t(blocks < kMaxDigestChunkBlocks ? blocks : kMaxDigestChunkBlocks);
    chunks_.push_back(DigestOf(lba, n, data));
    lba += n;
    blocks -= n;
    data += size_t(n) * kDigestBlockSize;
  }
}

}  // namespace recording
