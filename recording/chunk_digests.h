#pragma once
// What a write session sent, kept small enough to hold for a whole disc:
// per transferred chunk its first block, its length, a 64-bit digest of
// its bytes and one check byte per block (which block of a chunk that
// reads back different is at fault): 48 bytes per 64 KiB chunk.
//
// Written by the write thread while it sends, read by the same thread's
// read-back afterwards: no lock.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace recording {

constexpr size_t kDigestBlockSize = 2048;
constexpr uint16_t kMaxDigestChunkBlocks = 32;

struct ChunkDigest {
  uint32_t lba = 0;
  uint16_t blocks = 0;
  uint64_t digest = 0;
  uint8_t blockCheck[kMaxDigestChunkBlocks] = {};
};

// The digest of `blocks` whole blocks, with each block's check byte.
ChunkDigest DigestOf(uint32_t lba, uint16_t blocks, const uint8_t* data);

class ChunkDigests {
 public:
  // Longer chunks are kept as several entries of at most 32 blocks.
  void Record(uint32_t lba, uint32_t blocks, const uint8_t* data);
  const std::vector<ChunkDigest>& Chunks() const { return chunks_; }

 private:
  std::vector<ChunkDigest> chunks_;
};

}  // namespace recording
