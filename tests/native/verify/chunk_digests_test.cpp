// The digests the check compares: every change to what was written, and
// the same bytes at another address, must show in the chunk's digest, and
// the changed block's check byte must name it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "recording/chunk_digests.h"

namespace {

using recording::ChunkDigest;
using recording::DigestOf;
using recording::kDigestBlockSize;
using recording::kMaxDigestChunkBlocks;

// Makes a full chunk of pseudo-random bytes for the test to damage. The seed is fixed, so a short
// check byte cannot differ on one run and match by chance on the next. The test digests this chunk
// once, changes copies of it, and compares the digest as a whole and the check bytes block by
// block.
std::vector<uint8_t> Chunk() {
  std::vector<uint8_t> v(size_t(kMaxDigestChunkBlocks) * kDigestBlockSize);
  uint32_t x = 12345;
  // Takes bits 16 to 23 of the state, because the low bits of such a generator repeat after short
  // periods.
  for (uint8_t& b : v) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  return v;
}

TEST(ChunkDigest, EveryChangeShowsAndItsBlockIsNamed) {
  const std::vector<uint8_t> sent = Chunk();
  const uint32_t lba = 1000;
  const ChunkDigest expected = DigestOf(lba, kMaxDigestChunkBlocks, sent.data());
  auto block = [](std::vector<uint8_t>& v, size_t n) { return v.data() + n * kDigestBlockSize; };
  struct Case {
    const char* what;
    // Blocks whose check byte must differ. For the rest it must stay equal, so a change that
    // spills into a neighbour's check fails too.
    std::vector<size_t> changedBlocks;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  const Case cases[] = {
      {"first bit of the chunk", {0}, [](std::vector<uint8_t>& v) { v[0] ^= 1; }},
      {"last bit of the chunk", {31}, [](std::vector<uint8_t>& v) { v.back() ^= 0x80; }},
      {"one byte in the middle of a block", {7}, [&](std::vector<uint8_t>& v) { block(v, 7)[1001] += 1; }},
      {"a block of zeros", {12}, [&](std::vector<uint8_t>& v) { std::memset(block(v, 12), 0, kDigestBlockSize); }},
      {"two words of one lane swapped", {3},
       [&](std::vector<uint8_t>& v) {
         // Swaps the 8-byte words at offsets 0 and 64, which a plain sum of words would not
         // notice.
         uint8_t t[8];
         std::memcpy(t, block(v, 3), 8);
         std::memcpy(block(v, 3), block(v, 3) + 64, 8);
         std::memcpy(block(v, 3) + 64, t, 8);
       }},
      {"two blocks swapped", {4, 5},
       [&](std::vector<uint8_t>& v) {
         // The range from block 4 to block 5 is one block long. The copy is needed because the
         // next line overwrites block 4.
         std::vector<uint8_t> t(block(v, 4), block(v, 5));
         std::memcpy(block(v, 4), block(v, 5), kDigestBlockSize);
         std::memcpy(block(v, 5), t.data(), kDigestBlockSize);
       }},
      {"a block written twice, the next one lost", {21},
       [&](std::vector<uint8_t>& v) { std::memcpy(block(v, 21), block(v, 20), kDigestBlockSize); }},
  };
  for (const Case& c : cases) {
    // Each case starts from the sent bytes, so changes do not add up.
    std::vector<uint8_t> got = sent;
    c.change(got);
    const ChunkDigest d = DigestOf(lba, kMaxDigestChunkBlocks, got.data());
    EXPECT_NE(d.digest, expected.digest) << c.what;
    for (uint16_t i = 0; i < kMaxDigestChunkBlocks; ++i) {
      const bool changed = std::find(c.changedBlocks.begin(), c.changedBlocks.end(), i) != c.changedBlocks.end();
      if (changed)
        EXPECT_NE(d.blockCheck[i], expected.blockCheck[i]) << c.what << ", block " << i;
      else
        EXPECT_EQ(d.blockCheck[i], expected.blockCheck[i]) << c.what << ", block " << i;
    }
  }
  // Unchanged bytes digest the same; the same bytes read from the block
  // after (a drive answering from the wrong address) do not.
  EXPECT_EQ(DigestOf(lba, kMaxDigestChunkBlocks, sent.data()).digest, expected.digest);
  EXPECT_NE(DigestOf(lba + 1, kMaxDigestChunkBlocks, sent.data()).digest, expected.digest);
  // The block count enters the digest too: same address, one block fewer.
  EXPECT_NE(DigestOf(lba, kMaxDigestChunkBlocks - 1, sent.data()).digest, expected.digest);
}

}  // namespace
