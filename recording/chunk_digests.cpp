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
// One multiply per word: rotl(acc + word) * P is one-to-one in the word for
// any accumulator, so a change to one word always changes its lane.
inline uint64_t Step(uint64_t acc, uint64_t word) { return Rotl(acc + word, 29) * kPrime1; }
inline uint64_t Avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

// Eight independent lanes over the block's 64-bit words, folded with the
// block's address so that a block read from the wrong place differs too.
// Each step and the fold are one-to-one, so a block that differs in one
// word always hashes differently.
uint64_t BlockHash(const uint8_t* p, uint32_t lba) {
  uint64_t a = kPrime3 + lba, b = 2 * kPrime3 + lba, c = 3 * kPrime3 + lba, d = 4 * kPrime3 + lba;
  uint64_t e = 5 * kPrime3 + lba, f = 6 * kPrime3 + lba, g = 7 * kPrime3 + lba, k = 8 * kPrime3 + lba;
  for (size_t i = 0; i < kDigestBlockSize; i += 64) {
    a = Step(a, Word(p + i));
    b = Step(b, Word(p + i + 8));
    c = Step(c, Word(p + i + 16));
    d = Step(d, Word(p + i + 24));
    e = Step(e, Word(p + i + 32));
    f = Step(f, Word(p + i + 40));
    g = Step(g, Word(p + i + 48));
    k = Step(k, Word(p + i + 56));
  }
  uint64_t h = kPrime2 ^ lba;
  for (uint64_t lane : {a, b, c, d, e, f, g, k}) h = Rotl(h ^ lane, 27) * kPrime1;
  return Avalanche(h);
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
