#include "recording/read_back.h"

#include <algorithm>
#include <memory>

#include "device/read_command.h"
#include "image/mbCDBC.h"
#include "image/mbStreamEx.h"
#include "platform/dispatcher.h"
#include "recording/engine_state.h"

namespace recording {
namespace {

constexpr uint16_t kChunkBlocks = kMaxDigestChunkBlocks;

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
  // The end of a check is told on the main thread, where a new one starts:
  // a check started after it cannot see its Running cleared.
  auto tell = [&notice, &delivered] {
    if (notice.finished) Verification().Running = false;
    if (Verification().OnNotice) Verification().OnNotice(notice);
    if (delivered) delivered();
  };
  try {
    platform::RunOnMainThread(tell);
  } catch (...) {
    // A failing handler must not take the checking thread down.
    if (notice.finished) Verification().Running = false;
    if (delivered) delivered();
  }
}

BlockReadBack::BlockReadBack(TSCSIDevice& device, std::function<bool()> aborted,
                             std::function<std::string(int64_t)> nameOf, VerifyResult& result)
    : device_(device),
      aborted_(std::move(aborted)),
      nameOf_(std::move(nameOf)),
      result_(result),
      buffer_(size_t(kChunkBlocks) * kDigestBlockSize) {}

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
bool BlockReadBack::ReadBlockByBlock(uint32_t lba, uint16_t blocks, const ChunkDigest* expected) {
  for (uint16_t i = 0; i < blocks; ++i) {
    uint8_t* block = buffer_.data() + size_t(i) * kDigestBlockSize;
    const device::CommandOutcome o = device::ReadBlocks(device_, lba + i, 1, block, uint32_t(kDigestBlockSize));
    if (o.end == device::CommandEnd::TransportFailure || o.NoMedium()) {
      result_.stopped = true;
      result_.stopText = o.errorText;
      return false;
    }
    if (!o.Good()) {
      Bad(VerifyFaultKind::Unreadable, lba + i, SenseText(o));
      continue;
    }
    if (expected && DigestOf(lba + i, 1, block).blockCheck[0] != expected->blockCheck[i])
      Bad(VerifyFaultKind::Differs, lba + i, "");
  }
  return true;
}

bool BlockReadBack::Read(uint32_t lba, uint16_t blocks) {
  const device::CommandOutcome o =
      device::ReadBlocks(device_, lba, blocks, buffer_.data(), uint32_t(blocks * kDigestBlockSize));
  return o.Good();
}

bool BlockReadBack::CheckChunk(const ChunkDigest& expected) {
  if (!Continue()) return false;
  const uint32_t lba = expected.lba;
  const uint16_t blocks = expected.blocks;
  bool going = true;
  if (!Read(lba, blocks)) {
    going = ReadBlockByBlock(lba, blocks, &expected);
  } else if (DigestOf(lba, blocks, buffer_.data()).digest != expected.digest) {
    const ChunkDigest got = DigestOf(lba, blocks, buffer_.data());
    int64_t found = 0;
    for (uint16_t i = 0; i < blocks; ++i)
      if (got.blockCheck[i] != expected.blockCheck[i]) {
        Bad(VerifyFaultKind::Differs, int64_t(lba) + i, "");
        ++found;
      }
    // The chunk differs, but no block's check byte shows where: its first
    // block stands for it.
    if (found == 0) Bad(VerifyFaultKind::Differs, lba, "");
  }
  Verification().BlocksDone += blocks;
  return going;
}

bool BlockReadBack::CheckReadable(int64_t start, int64_t blocks) {
  while (blocks > 0) {
    if (!Continue()) return false;
    const uint16_t n = uint16_t(std::min<int64_t>(blocks, kChunkBlocks));
    if (!Read(uint32_t(start), n) && !ReadBlockByBlock(uint32_t(start), n, nullptr)) return false;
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
  int64_t headerBlocks = 0;
  for (const ChunkDigest& c : header_.Chunks()) headerBlocks += c.blocks;
  // A session that starts at block 0 wrote over the header with its own
  // first blocks, which its own chunks check.
  const bool header = headerBlocks > 0 && sessionStart >= headerBlocks;
  int64_t total = header ? headerBlocks : 0;
  for (const ChunkDigest& c : sent_.Chunks())
    if (int64_t(c.lba) < volumeEnd) total += c.blocks;
  v.BlocksDone = 0;
  v.BlocksTotal = total;
  v.Running = true;
  NotifyVerify({false, true, &result});

  BlockReadBack reader(device, [] { return bool(Engine().WriteAbort); }, nameOf, result);
  bool going = true;
  if (header)
    for (const ChunkDigest& c : header_.Chunks())
      if (going) going = reader.CheckChunk(c);
  for (const ChunkDigest& c : sent_.Chunks())
    if (going && int64_t(c.lba) < volumeEnd) going = reader.CheckChunk(c);

  NotifyVerify({true, true, &result});
  if (result.Clean() || (result.aborted && result.badBlocks == 0)) return "";
  if (result.stopped) return std::string(kVerifyError) + " [" + result.stopText + "]";
  const int64_t first = result.faults.empty() ? result.firstBlock : result.faults.front().block;
  return std::string(kVerifyError) + " [" + std::to_string(result.badBlocks) + " BAD BLOCK(S), FIRST " +
         std::to_string(first) + "]";
}

std::function<std::string(int64_t)> CompilationFileNames(const VARIZedazu& burner) {
  auto owners = std::make_shared<image::BlockOwners>(image::OwnersOfCompilation(burner));
  return [owners](int64_t block) { return owners->NameOf(block); };
}

std::function<std::string(int64_t)> ImageFileNames(const std::string& imageFile) {
  auto owners = std::make_shared<std::unique_ptr<image::BlockOwners>>();
  return [owners, imageFile](int64_t block) {
    if (!*owners) {
      std::unique_ptr<TFileStreamEx> file = TFileStreamEx::Open(imageFile, fmOpenRead | fmShareDenyNone, nullptr);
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
