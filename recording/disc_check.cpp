/*
 * Checks a burnt session on a worker thread by reading it back through the drive. StartDiscCheck
 * finds where the session starts and ends, clears the shared flags and starts a thread object kept
 * in Verification(). The thread reads the volume's records, notes structure faults, merges the
 * extents into ranges and reads these until done or aborted, with one notice before the data and
 * one after. ReleaseDiscCheck joins a finished check before its object goes.
 */
#include "recording/disc_check.h"

#include <algorithm>
#include <vector>

#include "device/read_command.h"
#include "image/burner.h"
#include "image/session_records.h"
#include "platform/dispatcher.h"
#include "recording/engine_state.h"
#include "recording/read_back.h"
#include "recording/session_start.h"
#include "recording/verification.h"

namespace recording {
namespace {

constexpr uint16_t kRecordsReadBlocks = 32;

// Extents sorted and merged, cut to [first, end).
std::vector<image::SessionExtent> Merged(std::vector<image::SessionExtent> extents, int64_t first, int64_t end) {
  // Cutting comes first, so an extent wholly outside gives to <= from and is dropped. Touching
  // extents join as well as overlapping ones: {10, 5} and {15, 5} become {10, 10}, while {12, 3}
  // inside {10, 20} changes nothing.
  std::vector<image::SessionExtent> out;
  for (image::SessionExtent& e : extents) {
    const int64_t from = std::max(e.start, first), to = std::min(e.start + e.blocks, end);
    if (to > from) out.push_back({from, to - from, ""});
  }
  std::sort(out.begin(), out.end(), [](const image::SessionExtent& a, const image::SessionExtent& b) { return a.start < b.start; });
  std::vector<image::SessionExtent> merged;
  for (const image::SessionExtent& e : out) {
    if (!merged.empty() && e.start <= merged.back().start + merged.back().blocks)
      merged.back().blocks = std::max(merged.back().blocks, e.start + e.blocks - merged.back().start);
    else
      merged.push_back(e);
  }
  return merged;
}

}  // namespace

VerificationState::VerificationState() = default;
VerificationState::~VerificationState() = default;

TDiscCheckThread::TDiscCheckThread(TBurner& burner, int64_t sessionStart, int64_t sessionEnd)
    : burner_(burner), sessionStart_(sessionStart), sessionEnd_(sessionEnd) {}

TDiscCheckThread::~TDiscCheckThread() { thread_.reset(); }

void TDiscCheckThread::Start() { thread_.reset(new platform::Thread([this] { Execute(); })); }

void TDiscCheckThread::Join() {
  if (thread_) thread_->Join();
}

void TDiscCheckThread::Execute() {
  VerificationState& v = Verification();
  VerifyResult result;
  result.firstBlock = sessionStart_;
  auto aborted = [] { return bool(Verification().DiscCheckAbort) || bool(Engine().Stopping); };

  // The records, read in chunks as the drive gives them.
  image::BlockSource read = [this](int64_t lba, uint32_t blocks, uint8_t* out) {
    // A request for 70 blocks goes out as 32, 32 and 6; the first failed read gives up the whole
    // request.
    while (blocks > 0) {
      const uint16_t n = uint16_t(std::min<uint32_t>(blocks, kRecordsReadBlocks));
      if (!device::ReadBlocks(burner_, uint32_t(lba), n, out, uint32_t(n) * uint32_t(kBlockSize)).Good()) return false;
      lba += n;
      blocks -= n;
      out += size_t(n) * kBlockSize;
    }
    return true;
  };
  const image::SessionRecords records = image::ReadSessionRecords(read, sessionStart_);
  for (const image::RecordsProblem& p : records.problems) {
    VerifyFault f;
    f.kind = VerifyFaultKind::Structure;
    f.block = p.block;
    f.file = p.name;
    f.structure = p.fault;
    result.faults.push_back(f);
  }
  int64_t end = records.volumeEnd;
  // With a track end of 5,000 and a volume end of 5,200 the fault is put at block 5,000 and the
  // ranges are cut there. A sessionEnd_ of 0 means unknown and skips the test.
  if (sessionEnd_ > 0 && end > sessionEnd_) {
    // The volume claims blocks beyond the session's track.
    VerifyFault f;
    f.kind = VerifyFaultKind::Structure;
    f.block = sessionEnd_;
    f.structure = image::RecordsFault::ExtentOutsideSession;
    result.faults.push_back(f);
    end = sessionEnd_;
  }
  // Metadata and files are merged together, so a block that several extents share is read once and
  // counted once in the total.
  std::vector<image::SessionExtent> all = records.metadata;
  all.insert(all.end(), records.files.begin(), records.files.end());
  const std::vector<image::SessionExtent> ranges = Merged(all, sessionStart_, end);
  int64_t total = 0;
  for (const image::SessionExtent& r : ranges) total += r.blocks;
  result.lastBlock = std::max<int64_t>(sessionStart_, end - 1);
  v.BlocksDone = 0;
  v.BlocksTotal = total;
  NotifyVerify({false, false, &result});

  // The reader's callback holds owners by reference, so owners has to be declared first and
  // outlive it.
  const image::BlockOwners owners = image::OwnersOf(records);
  BlockReadBack reader(burner_, aborted, [&owners](int64_t block) { return owners.NameOf(block); }, result);
  for (const image::SessionExtent& r : ranges)
    if (!reader.CheckReadable(r.start, r.blocks)) break;

  NotifyVerify({true, false, &result}, [this] { reported_ = true; });
  // Raised here too, so it holds even if NotifyVerify did not run the callback. ended_ comes last,
  // after the final use of result.
  reported_ = true;
  ended_ = true;
}

DiscCheckStart StartDiscCheck(TBurner& burner, int32_t session) {
  if (RecordingBusy()) return DiscCheckStart::Busy;
  ReleaseDiscCheck(false);
  if (!burner.TestUnitReady(5000)) return DiscCheckStart::NoDisc;
  const uint16_t type = burner.GetDiscType();
  if (type == dtUnknown) return DiscCheckStart::NoDisc;
  int64_t start = 0, end = 0;
  if (IsOverwritableDisc(type)) {
    // One volume, whose newest descriptors are at block 16.
    if (session > 1 || session < 0) return DiscCheckStart::NoSuchSession;
  } else {
    const uint16_t count = burner.GetSessionsCount();
    // With three sessions, 0 and 3 both pick the third, while 4 is refused.
    const int32_t n = session == 0 ? count : session;
    if (count == 0 || n < 1 || n > count) return DiscCheckStart::NoSuchSession;
    uint32_t trackStart = 0, trackSize = 0;
    if (!device::ReadSessionTrack(burner, uint16_t(n), trackStart, trackSize).Good())
      return DiscCheckStart::NoSuchSession;
    start = trackStart;
    end = trackSize ? int64_t(trackStart) + trackSize : 0;
  }
  VerificationState& v = Verification();
  // Cleared before the thread exists; a flag left from an earlier abort would make aborted() true
  // from the start.
  v.DiscCheckAbort = false;
  v.BlocksDone = 0;
  v.BlocksTotal = 0;
  v.Running = true;
  v.DiscCheck.reset(new TDiscCheckThread(burner, start, end));
  v.DiscCheck->Start();
  return DiscCheckStart::Started;
}

void AbortDiscCheck() { Verification().DiscCheckAbort = true; }

bool DiscCheckRunning() {
  const VerificationState& v = Verification();
  return v.DiscCheck && !v.DiscCheck->Reported() && !v.DiscCheck->Ended();
}

void ReleaseDiscCheck(bool stop) {
  VerificationState& v = Verification();
  if (!v.DiscCheck) return;
  // Without stop, a check still at work is left alone, so this call does not wait for its reads.
  if (stop) v.DiscCheckAbort = true;
  else if (!v.DiscCheck->Ended() && !v.DiscCheck->Reported()) return;
  v.DiscCheck->Join();  // serves the thread's calls to the main thread meanwhile
  v.DiscCheck.reset();
  v.Running = false;
}

}  // namespace recording
