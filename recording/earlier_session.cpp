#include "recording/earlier_session.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "image/burner.h"
#include "image/volume_chain.h"
#include "recording/disc_sessions.h"

namespace recording {
namespace {

constexpr uint32_t kChunkBlocks = 32;     // one READ(10) of the drive's blocks
constexpr size_t kChunksKept = 1024;      // 64 MiB of the session's structures at most

// The blocks of a session's structures read a chunk at a time: the
// folders of a tree lie together, and one read brings many of them. A
// chunk that does not read whole is never taken for an answer: the blocks
// asked for are then read as asked (through `exact`), and their own read
// decides.
class ChunkedBlocks {
 public:
  ChunkedBlocks(image::BlockSource chunks, image::BlockSource exact, int64_t end)
      : chunks_read_(std::move(chunks)), read_(std::move(exact)), end_(end) {}

  bool Read(int64_t lba, uint32_t blocks, uint8_t* out) {
    for (uint32_t done = 0; done < blocks;) {
      const int64_t b = lba + done;
      const uint8_t* chunk = Chunk(b - b % kChunkBlocks);
      if (!chunk) return read_(b, blocks - done, out + size_t(done) * 2048);
      const uint32_t at = uint32_t(b % kChunkBlocks);
      const uint32_t n = std::min(blocks - done, kChunkBlocks - at);
      std::memcpy(out + size_t(done) * 2048, chunk + size_t(at) * 2048, size_t(n) * 2048);
      done += n;
    }
    return true;
  }

 private:
  const uint8_t* Chunk(int64_t first) {
    auto it = chunks_.find(first);
    if (it != chunks_.end()) return it->second.data();
    if (first + kChunkBlocks > end_) return nullptr;  // past what the volume says it holds
    std::vector<uint8_t> data(size_t(kChunkBlocks) * 2048);
    if (!chunks_read_(first, kChunkBlocks, data.data())) return nullptr;
    if (order_.size() >= kChunksKept) {
      chunks_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(first);
    return chunks_.emplace(first, std::move(data)).first->second.data();
  }

  image::BlockSource chunks_read_, read_;
  int64_t end_;
  std::unordered_map<int64_t, std::vector<uint8_t>> chunks_;
  std::deque<int64_t> order_;
};

}  // namespace

EarlierSession ReadNewestSession(TBurner& burner) {
  EarlierSession out;
  if (IsOverwritableDisc(burner.GetDiscType())) {
    // The volume search tells a disc with nothing recorded (a blank
    // DVD+RW answers its reads as out of range) from one that did not read.
    const device::VolumeSearch volume = burner.FindISOVolumeSize();
    if (volume.ReadFailed()) {
      out.state = EarlierSession::State::ReadFailed;
      out.failedBlock = volume.failedBlock;
      out.failedRead = volume.failure.errorText;
      return out;
    }
    if (!volume.Found()) return out;
  }
  SessionOnDisc found;
  const SessionFind find = FindSession(burner, 0, found);
  if (find == SessionFind::ReadFailed) {
    out.state = EarlierSession::State::ReadFailed;
    out.failedBlock = found.failedBlock;
    out.failedRead = found.failedRead;
    return out;
  }
  if (find == SessionFind::NoSuchSession && !found.overwritable && burner.GetSessionsCount() > 0) {
    // The disc has sessions, and the drive did not say where the last one is.
    out.state = EarlierSession::State::ReadFailed;
    return out;
  }
  if (find != SessionFind::Found) return out;
  out.number = found.number;
  // The reader skips what does not read; here every failed read counts.
  std::string failedRead;
  const image::BlockSource drive = DriveBlocks(burner, &failedRead);
  int64_t failedBlock = -1;
  const image::BlockSource checked = [&](int64_t lba, uint32_t blocks, uint8_t* data) {
    if (drive(lba, blocks, data)) return true;
    if (failedBlock < 0) {
      failedBlock = lba;
      out.failedRead = failedRead;
    }
    return false;
  };
  // Chunks up to where the session's own track ends (where the drive says).
  const int64_t end = found.volume.end > found.volume.start ? found.volume.end : found.volume.start;
  auto chunked = std::make_shared<ChunkedBlocks>(drive, checked, end);
  const image::BlockSource reads = [chunked](int64_t lba, uint32_t blocks, uint8_t* data) {
    return chunked->Read(lba, blocks, data);
  };
  out.records = image::ReadSessionRecords(image::VolumeView(reads, found.volume), found.volume.start);
  if (failedBlock >= 0) {
    out.state = EarlierSession::State::ReadFailed;
    out.failedBlock = failedBlock;
    return out;
  }
  out.state = out.records.problems.empty() ? EarlierSession::State::Read : EarlierSession::State::NotParsed;
  return out;
}

}  // namespace recording
