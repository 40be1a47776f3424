#pragma once
// The block-by-block read-back of a session through the drive, with
// READ(10) in chunks of up to 32 blocks: against digests of what was
// written, against known bytes, or for readability alone. A chunk that
// fails is read again block by block, so every bad block is counted and
// the first bad block of each file is named.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recording/chunk_digests.h"
#include "recording/verification.h"

class TSCSIDevice;

namespace recording {

class BlockReadBack {
 public:
  // aborted is polled before every transfer; nameOf names the file of a bad block.
  BlockReadBack(TSCSIDevice& device, std::function<bool()> aborted, std::function<std::string(int64_t)> nameOf,
                VerifyResult& result);
  ~BlockReadBack();
  // Every chunk against its digest. Contiguous chunks are read together in
  // transfers as long as the host adapter takes (at most kLongReadBlocks;
  // one chunk from the first long transfer the drive refuses on), each
  // digested as soon as it arrives. False when the check ended early:
  // aborted, or the drive stopped answering.
  bool CheckChunks(const std::vector<ChunkDigest>& chunks);
  bool CheckReadable(int64_t start, int64_t blocks);
  // CheckReadable hands every block that read to `read` (its block, the
  // count, the bytes), in the order they were read.
  void OnReadBytes(std::function<void(int64_t, uint32_t, const uint8_t*)> read) { readBytes_ = std::move(read); }

  static constexpr uint16_t kLongReadBlocks = 512;

 private:
  bool Read(uint32_t lba, uint16_t blocks, uint8_t* into);
  bool Continue();
  void Bad(VerifyFaultKind kind, int64_t block, const std::string& senseText);
  bool ReadBlockByBlock(uint32_t lba, uint16_t blocks, const ChunkDigest* expected, uint8_t* into);
  // The chunk alone; readOk tells whether its one transfer worked.
  bool CheckChunk(const ChunkDigest& expected, bool* readOk);
  void Compare(const ChunkDigest& expected, const ChunkDigest& got);

  TSCSIDevice& device_;
  std::function<bool()> aborted_;
  std::function<std::string(int64_t)> nameOf_;
  VerifyResult& result_;
  uint16_t longRead_ = kLongReadBlocks;
  std::vector<uint8_t> buffer_;
  std::vector<std::string> namedFiles_;
  std::function<void(int64_t, uint32_t, const uint8_t*)> readBytes_;
};

// What the write thread keeps of a session it sends, and the check it
// makes once the session is closed. The header that an overwritable disc
// gets at block 0 is written only after this check passed; the write
// thread reads it back itself.
class SessionReadBack {
 public:
  void Sent(uint32_t lba, uint32_t blocks, const uint8_t* data) { sent_.Record(lba, blocks, data); }
  // Reads back every chunk that starts before volumeEnd; abort is the
  // engine's WriteAbort. The error text for the session, empty when the
  // data is good (or the check was stopped by the script).
  std::string Check(TSCSIDevice& device, int64_t sessionStart, int64_t volumeEnd,
                    std::function<std::string(int64_t)> nameOf);

 private:
  ChunkDigests sent_;
};

// Names the files of a burn's blocks: those of the compilation as laid out,
// or of the image file's own records (read only when a block is bad).
std::function<std::string(int64_t)> CompilationFileNames(const TBurner& burner);
std::function<std::string(int64_t)> ImageFileNames(const std::string& imageFile);

// Tells the main thread (a finished check is no longer Running from then
// on); `delivered` runs there afterwards.
void NotifyVerify(const VerifyNotice& notice, const std::function<void()>& delivered = {});

}  // namespace recording
