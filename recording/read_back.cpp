#include "recording/read_back.h"

#include <algorithm>
#include <memory>

#include "device/read_command.h"
#include "image/burner.h"
#include "platform/file_stream.h"
#include "platform/dispatcher.h"
#include "recording/engine_state.h"
#include "recording/single_block_reads.h"

namespace recording {
namespace {

std::string SenseText(const device::CommandOutcome& o) { return o.errorText; }

}  // namespace

const char* const kVerifyError = "VERIFY ERROR";

VerificationState& Verification() {
  static VerificationState state;
  return state;
}

bool VerificationRunning() { return Verification().Running; }

int32_t VerifyPercent() {
  const VerificationState& v = Verification();
  const int64_t total = v.BlocksTotal, done = v.BlocksDone;
  if (total <= 0) return 0;
  return int32_t(std::min<int64_t>(done, total) * 100 / total);
}

void NotifyVerify(const VerifyNotice& notice, const std::function<void()>& delivered) {
  // The start and the end of a check are told on the main thread, where a
  // new one starts and the script reads IsVerifyNow: a check started after
  // one cannot see its Running cleared, and IsVerifyNow turns to 1 together
  // with the check's own Position, never at the figure of the burn before.
  auto tell = [&notice, &delivered] {
    Verification().Running = !notice.finished;
    if (Verification().OnNotice) Verification().OnNotice(notice);
    if (delivered) delivered();
  };
  try {
    platform::RunOnMainThread(tell);
  } catch (...) {
    // A failing handler must not take the checking thread down.
    Verification().Running = !notice.finished;
    if (delivered) delivered();
  }
}

BlockReadBack::BlockReadBack(TSCSIDevice& device, std::function<bool()> aborted,
                             std::function<std::string(int64_t)> nameOf, VerifyResult& result)
    : device_(device), aborted_(std::move(aborted)), nameOf_(std::move(nameOf)), result_(result) {
  // As long as the adapter takes; one chunk when it does not say.
  const uint32_t adapterBlocks = device::MaxTransferBytes(device) / uint32_t(kDigestBlockSize);
  longRead_ = uint16_t(std::max<uint32_t>(kMaxDigestChunkBlocks, std::min<uint32_t>(kLongReadBlocks, adapterBlocks)));
  buffer_.resize(size_t(kLongReadBlocks) * kDigestBlockSize);
}

BlockReadBack::~BlockReadBack() = default;

bool BlockReadBack::Continue() {
  if (result_.stopped) return false;
  if (aborted_ && aborted_()) {
    result_.aborted = true;
    return false;
  }
  return true;
}

void BlockReadBack::Bad(VerifyFaultKind kind, int64_t block, const std::string& senseText) {
  ++result_.badBlocks;
  const std::string file = nameOf_ ? nameOf_(block) : "";
  if (std::find(namedFiles_.begin(), namedFiles_.end(), file) != namedFiles_.end()) return;
  if (namedFiles_.size() >= kReportedFiles) return;
  namedFiles_.push_back(file);
  VerifyFault f;
  f.kind = kind;
  f.block = block;
  f.file = file;
  f.senseText = senseText;
  result_.faults.push_back(f);
}

// Each block alone: the unreadable ones are bad, and so are the readable
// ones whose check byte differs from what was sent.
bool BlockReadBack::ReadBlockByBlock(uint32_t lba, uint16_t blocks, const ChunkDigest* expected, uint8_t* into) {
  auto each = [&](uint16_t i, const device::CommandOutcome& o) {
    const uint8_t* block = into + size_t(i) * kDigestBlockSize;
    if (!o.Good())
      Bad(VerifyFaultKind::Unreadable, lba + i, SenseText(o));
    else if (expected && DigestOf(lba + i, 1, block).blockCheck[0] != expected->blockCheck[i])
      Bad(VerifyFaultKind::Differs, lba + i, "");
    else if (readBytes_)
      readBytes_(lba + i, 1, block);
    return true;
  };
  if (ReadBlocksOneByOne(device_, lba, blocks, into, nullptr, each, &result_.stopText) == SingleReadsEnd::Done)
    return true;
  result_.stopped = true;
  return false;
}

bool BlockReadBack::Read(uint32_t lba, uint16_t blocks, uint8_t* into) {
  return device::ReadBlocks(device_, lba, blocks, into, uint32_t(blocks * kDigestBlockSize)).Good();
}

void BlockReadBack::Compare(const ChunkDigest& expected, const ChunkDigest& got) {
  if (got.digest == expected.digest) return;
  int64_t found = 0;
  for (uint16_t i = 0; i < expected.blocks; ++i)
    if (got.blockCheck[i] != expected.blockCheck[i]) {
      Bad(VerifyFaultKind::Differs, int64_t(expected.lba) + i, "");
      ++found;
    }
  // The chunk differs, but no block's check byte shows where: its first
  // block stands for it.
  if (found == 0) Bad(VerifyFaultKind::Differs, expected.lba, "");
}

bool BlockReadBack::CheckChunk(const ChunkDigest& expected, bool* readOk) {
  uint8_t* into = buffer_.data();
  *readOk = Read(expected.lba, expected.blocks, into);
  bool going = true;
  if (*readOk)
    Compare(expected, DigestOf(expected.lba, expected.blocks, into));
  else
    going = ReadBlockByBlock(expected.lba, expected.blocks, &expected, into);
  Verification().BlocksDone += expected.blocks;
  return going;
}

bool BlockReadBack::CheckChunks(const std::vector<ChunkDigest>& chunks) {
  uint8_t* into = buffer_.data();
  size_t i = 0;
  while (i < chunks.size()) {
    if (!Continue()) return false;
    // The contiguous chunks of one transfer.
    size_t j = i + 1;
    uint32_t blocks = chunks[i].blocks;
    while (j < chunks.size() && chunks[j].lba == chunks[j - 1].lba + chunks[j - 1].blocks &&
           blocks + chunks[j].blocks <= longRead_) {
      blocks += chunks[j].blocks;
      ++j;
    }
    if (Read(chunks[i].lba, uint16_t(blocks), into)) {
      // Digested at once, while the transfer is still in this processor's
      // cache: on another thread the same bytes cost more to fetch than to
      // digest, and the next transfer into the buffer pays for them again.
      const uint8_t* p = into;
      for (size_t k = i; k < j; ++k) {
        Compare(chunks[k], DigestOf(chunks[k].lba, chunks[k].blocks, p));
        p += size_t(chunks[k].blocks) * kDigestBlockSize;
      }
      Verification().BlocksDone += blocks;
      i = j;
      continue;
    }
    // Chunk by chunk; when each of them reads, the drive refused the long
    // transfer itself: from here on every transfer is one chunk.
    bool allRead = true;
    for (size_t k = i; k < j; ++k) {
      bool readOk = false;
      if (!CheckChunk(chunks[k], &readOk) || !Continue()) return false;
      allRead = allRead && readOk;
    }
    if (allRead && j - i > 1) longRead_ = kMaxDigestChunkBlocks;
    i = j;
  }
  return true;
}

bool BlockReadBack::CheckReadable(int64_t start, int64_t blocks) {
  uint8_t* into = buffer_.data();
  while (blocks > 0) {
    if (!Continue()) return false;
    const uint16_t n = uint16_t(std::min<int64_t>(blocks, kMaxDigestChunkBlocks));
    if (Read(uint32_t(start), n, into)) {
      if (readBytes_) readBytes_(start, n, into);
    } else if (!ReadBlockByBlock(uint32_t(start), n, nullptr, into)) {
      return false;
    }
    Verification().BlocksDone += n;
    start += n;
    blocks -= n;
  }
  return true;
}

std::string SessionReadBack::Check(TSCSIDevice& device, int64_t sessionStart, int64_t volumeEnd,
                                   std::function<std::string(int64_t)> nameOf) {
  VerificationState& v = Verification();
  VerifyResult result;
  result.firstBlock = sessionStart;
  result.lastBlock = volumeEnd - 1;
  int64_t total = 0;
  for (const ChunkDigest& c : sent_.Chunks())
    if (int64_t(c.lba) < volumeEnd) total += c.blocks;
  v.BlocksDone = 0;
  v.BlocksTotal = total;
  NotifyVerify({false, true, &result});

  BlockReadBack reader(device, [] { return bool(Engine().WriteAbort); }, nameOf, result);
  std::vector<ChunkDigest> chunks;
  for (const ChunkDigest& c : sent_.Chunks())
    if (int64_t(c.lba) < volumeEnd) chunks.push_back(c);
  reader.CheckChunks(chunks);

  NotifyVerify({true, true, &result});
  if (result.Clean() || (result.aborted && result.badBlocks == 0)) return "";
  if (result.stopped) return std::string(kVerifyError) + " [" + result.stopText + "]";
  const int64_t first = result.faults.empty() ? result.firstBlock : result.faults.front().block;
  return std::string(kVerifyError) + " [" + std::to_string(result.badBlocks) + " BAD BLOCK(S), FIRST " +
         std::to_string(first) + "]";
}

std::function<std::string(int64_t)> CompilationFileNames(const TBurner& burner) {
  auto owners = std::make_shared<image::BlockOwners>(image::OwnersOfCompilation(burner));
  return [owners](int64_t block) { return owners->NameOf(block); };
}

std::function<std::string(int64_t)> ImageFileNames(const std::string& imageFile) {
  auto owners = std::make_shared<std::unique_ptr<image::BlockOwners>>();
  return [owners, imageFile](int64_t block) {
    if (!*owners) {
      std::unique_ptr<TFileStream> file = TFileStream::Open(imageFile, fmOpenRead | fmShareDenyNone, nullptr);
      image::BlockSource read = [&file](int64_t lba, uint32_t blocks, uint8_t* out) {
        if (!file || file->Seek(lba * kBlockSize, 0) < 0) return false;
        const int32_t want = int32_t(blocks * kBlockSize);
        return file->Read(out, want) == want;
      };
      owners->reset(new image::BlockOwners(image::OwnersOf(image::ReadSessionRecords(read, 0))));
    }
    return (*owners)->NameOf(block);
  };
}

}  // namespace recording
