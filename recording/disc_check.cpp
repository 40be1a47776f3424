#include "recording/disc_check.h"

#include <algorithm>
#include <set>
#include <vector>

#include "device/read_command.h"
#include "device/texts.h"
#include "image/burner.h"
#include "image/checksum_list.h"
#include "image/session_records.h"
#include "platform/dispatcher.h"
#include "image/volume_chain.h"
#include "recording/disc_sessions.h"
#include "recording/engine_state.h"
#include "recording/read_back.h"
#include "recording/session_start.h"
#include "recording/stored_digests.h"
#include "recording/verification.h"

namespace recording {
namespace {

constexpr uint16_t kRecordsReadBlocks = 32;
// How long a drive that is becoming ready (a tray just closed on the disc)
// is waited for before the check decides there is no disc, and its step.
constexpr int kReadyWaitMs = 10000;
constexpr int kReadyStepMs = 500;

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

int64_t RecordedEnd(const device::SessionTrack& track, bool overwritable) {
  const int64_t start = track.start;
  if (overwritable) return track.size ? start + track.size : -1;
  if (track.blank) return start;
  if (track.nextWritableValid) {
    // An open track: what follows its last recorded block (link blocks,
    // before the next writable address) is not readable.
    if (track.lastRecordedValid && track.lastRecorded >= track.start) return int64_t(track.lastRecorded) + 1;
    return track.nextWritable >= track.start ? int64_t(track.nextWritable) : -1;
  }
  return track.size ? start + track.size : -1;
}

VerificationState::VerificationState() = default;
VerificationState::~VerificationState() = default;

TDiscCheckThread::TDiscCheckThread(TBurner& burner, int64_t sessionStart, RecordedBlocks recorded)
    : burner_(burner), sessionStart_(sessionStart), recorded_(std::move(recorded)) {}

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
  image::BlockSource drive = [this](int64_t lba, uint32_t blocks, uint8_t* out) {
    while (blocks > 0) {
      const uint16_t n = uint16_t(std::min<uint32_t>(blocks, kRecordsReadBlocks));
      if (!device::ReadBlocks(burner_, uint32_t(lba), n, out, uint32_t(n) * uint32_t(kBlockSize)).Good()) return false;
      lba += n;
      blocks -= n;
      out += size_t(n) * kBlockSize;
    }
    return true;
  };
  const image::BlockSource read =
      descriptorsAt_ < 0 ? drive : image::VolumeView(drive, {sessionStart_, 0, descriptorsAt_});
  const image::SessionRecords records = image::ReadSessionRecords(read, sessionStart_);
  for (const image::RecordsProblem& p : records.problems) {
    VerifyFault f;
    f.kind = VerifyFaultKind::Structure;
    f.block = p.block;
    f.file = p.name;
    f.structure = p.fault;
    f.joliet = p.joliet;
    result.faults.push_back(f);
  }
  int64_t end = records.volumeEnd;
  if (recorded_.end < 0) {
    // Without the drive's word the volume may end anywhere.
    VerifyFault f;
    f.kind = VerifyFaultKind::RecordedUnknown;
    f.senseText = recorded_.unknownText;
    result.faults.push_back(f);
  } else if (end > recorded_.end) {
    // The volume claims blocks the drive never recorded: what lies there
    // (a session cut short, a header written before its data) is not on
    // the disc, though a reader is pointed at it.
    VerifyFault f;
    f.kind = VerifyFaultKind::VolumeBeyondRecorded;
    f.block = end - 1;
    f.lastRecorded = recorded_.end - 1;
    result.faults.push_back(f);
    int64_t more = 0;
    for (const image::SessionExtent& e : records.files) {
      if (e.start + e.blocks <= recorded_.end) continue;
      if (result.faults.size() >= records.problems.size() + 1 + kReportedFiles) {
        ++more;
        continue;
      }
      VerifyFault file;
      file.kind = VerifyFaultKind::FileBeyondRecorded;
      file.block = std::max(e.start, recorded_.end);
      file.file = e.name;
      result.faults.push_back(file);
    }
    if (more > 0) {
      VerifyFault rest;
      rest.kind = VerifyFaultKind::FilesBeyondRecorded;
      rest.block = more;
      result.faults.push_back(rest);
    }
    end = std::max(recorded_.end, sessionStart_);
  }
  std::vector<image::SessionExtent> all = records.metadata;
  all.insert(all.end(), records.files.begin(), records.files.end());
  // The session's own blocks, and those of files it keeps from earlier sessions.
  const std::vector<image::SessionExtent> ranges = Merged(all, 0, end);
  int64_t total = 0;
  for (const image::SessionExtent& r : ranges) total += r.blocks;
  result.lastBlock = std::max<int64_t>(sessionStart_, end - 1);
  v.BlocksDone = 0;
  v.BlocksTotal = total;
  NotifyVerify({false, false, &result});

  const image::BlockOwners owners = image::OwnersOf(records);
  BlockReadBack reader(burner_, aborted, [&owners](int64_t block) { return owners.NameOf(block); }, result);
  // A session that keeps its files' digests: each file's bytes are digested
  // as the pass reads them, and compared with the list afterwards.
  const StoredDigests stored = ReadStoredDigests(read, records);
  if (stored.present && !stored.read) {
    // The session keeps digests that could not be taken: its files' bytes
    // are not known to be those written.
    VerifyFault f;
    f.kind = VerifyFaultKind::DigestsUnread;
    f.file = stored.listName;
    result.faults.push_back(f);
  }
  image::StreamDigester digester;
  std::vector<std::pair<const image::SessionEntry*, const std::string*>> listed;
  if (stored.read) {
    for (const image::SessionEntry& e : records.entries) {
      const std::string* expected = e.folder ? nullptr : stored.Of(e.name);
      if (!expected) continue;
      std::vector<image::StreamDigester::Piece> pieces;
      if (e.size > 0) pieces.push_back({e.extent * kBlockSize, e.size});
      for (const image::SessionEntry::Section& section : e.sections)
        if (section.size > 0) pieces.push_back({section.extent * kBlockSize, section.size});
      digester.Add(std::move(pieces));
      listed.emplace_back(&e, expected);
    }
    reader.OnReadBytes([&digester](int64_t block, uint32_t blocks, const uint8_t* data) {
      digester.Feed(block * kBlockSize, data, size_t(blocks) * size_t(kBlockSize));
    });
  }
  bool whole = true;
  for (const image::SessionExtent& r : ranges)
    if (!reader.CheckReadable(r.start, r.blocks)) {
      whole = false;
      break;
    }
  if (stored.read && whole) {
    // A file whose bytes did not all read is named already.
    for (size_t i = 0; i < listed.size(); ++i) {
      std::string hex;
      if (!digester.Digest(i, &hex) || hex == *listed[i].second) continue;
      VerifyFault f;
      f.kind = VerifyFaultKind::DigestDiffers;
      f.block = listed[i].first->extent;
      f.file = listed[i].first->name;
      result.faults.push_back(f);
    }
    // A file the list names that the tree no longer has.
    std::set<std::string> inTree;
    for (const image::SessionEntry& e : records.entries)
      if (!e.folder) inTree.insert(image::ListPath(e.name));
    for (const auto& entry : stored.byPath) {
      if (inTree.count(entry.first)) continue;
      VerifyFault f;
      f.kind = VerifyFaultKind::ListedFileMissing;
      f.file = "\\" + entry.first;
      std::replace(f.file.begin(), f.file.end(), '/', '\\');
      result.faults.push_back(f);
    }
  }

  NotifyVerify({true, false, &result}, [this] { reported_ = true; });
  reported_ = true;
  ended_ = true;
}

DiscCheckStart StartDiscCheck(TBurner& burner, int32_t session) {
  if (RecordingBusy()) return DiscCheckStart::Busy;
  ReleaseDiscCheck(false);
  // A drive that answers NOT READY has not said whether a disc is in it.
  if (!burner.TestUnitReady(5000) && !burner.WaitUnitReady(kReadyWaitMs, kReadyStepMs)) return DiscCheckStart::NoDisc;
  const uint16_t type = burner.GetDiscType();
  if (type == dtUnknown) return DiscCheckStart::NoDisc;
  int64_t start = 0, descriptors = -1;
  RecordedBlocks recorded;
  const bool overwritable = IsOverwritableDisc(type);
  device::SessionTrack track;
  device::CommandOutcome told;
  if (overwritable) {
    // The volumes laid out one after another. A disc whose chain does not
    // read is checked from block 0, where the check names what does not
    // read.
    SessionOnDisc found;
    switch (FindSession(burner, session, found)) {
      case SessionFind::Found:
        start = found.volume.start;
        descriptors = found.volume.descriptors;
        break;
      case SessionFind::NoDisc:
        return DiscCheckStart::NoDisc;
      case SessionFind::NoSuchSession:
        return DiscCheckStart::NoSuchSession;
      case SessionFind::ReadFailed:
        if (session > 1 || session < 0) return DiscCheckStart::NoSuchSession;
        break;
    }
    told = device::ReadSessionTrack(burner, 1, track);
  } else {
    const uint16_t count = burner.GetSessionsCount();
    const int32_t n = session == 0 ? count : session;
    if (count == 0 || n < 1 || n > count) return DiscCheckStart::NoSuchSession;
    told = device::ReadSessionTrack(burner, uint16_t(n), track);
    if (!told.Good()) return DiscCheckStart::NoSuchSession;
    start = track.start;
  }
  if (told.Good()) recorded.end = RecordedEnd(track, overwritable);
  if (recorded.end < 0) recorded.unknownText = told.Good() ? device_text::kNoRecordedExtent : told.errorText;
  VerificationState& v = Verification();
  v.DiscCheckAbort = false;
  v.BlocksDone = 0;
  v.BlocksTotal = 0;
  v.Running = true;
  v.DiscCheck.reset(new TDiscCheckThread(burner, start, recorded));
  if (descriptors >= 0 && descriptors != start + 16) v.DiscCheck->DescriptorsAt(descriptors);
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
