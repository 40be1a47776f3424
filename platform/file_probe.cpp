#include "platform/file_probe.h"

#include <new>

#include "platform/files.h"

namespace platform {

namespace {

// The bytes of an open file when it holds exactly `size` of them: one byte
// more is asked for, so that a file grown since it was listed is told apart.
std::shared_ptr<const std::vector<uint8_t>> ReadWhole(FileHandle file, int64_t size) {
  if (size < 0 || size >= int64_t(UINT32_MAX)) return nullptr;
  try {
    auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(size) + 1);
    size_t got = 0;
    while (got < bytes->size()) {
      const int64_t n = ReadFile(file, bytes->data() + got, uint32_t(bytes->size() - got));
      if (n < 0) return nullptr;
      if (n == 0) break;
      got += size_t(n);
    }
    if (got != size_t(size)) return nullptr;
    bytes->resize(got);
    return bytes;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

FileProbe ProbeFileForReading(const std::string& path, int64_t expectedSize) {
  FileProbe answer;
  const FileHandle file = OpenFile(path, FileAccess::Read, FileShare::DenyNone);
  if (file == kInvalidFile) {
    answer.error = LastFileErrorText();
    return answer;
  }
  if (expectedSize != kNoContents) answer.contents = ReadWhole(file, expectedSize);
  CloseFile(file);
  answer.opens = true;
  return answer;
}

namespace {

// Batches smaller than this, with no bytes asked for, are not worth waking
// the helpers for.
constexpr size_t kSmallestSharedBatch = 4;

}  // namespace

// The batch in progress and the helpers' state, shared with the helpers so
// that one left in a call that never came back touches nothing freed.
// Lock discipline: `lock` guards every field. A helper takes the next index
// under it, probes outside it, and writes the answer under it, but only
// while the batch it took the index from is still the current one
// (`generation`): an answer that comes after its owner stopped waiting is
// dropped. The helper that gives a batch's last answer sets `batchDone`.
// `stop` ends the helpers.
struct FileProber::Shared {
  CriticalSection lock;
  Event batchDone{false, false};
  std::vector<std::unique_ptr<Event>> wake;
  std::vector<std::string> paths;
  std::vector<int64_t> contentSizes;  // one per path, or empty: none asked
  std::vector<FileProbe> answers;
  std::vector<bool> answered;
  size_t next = 0;  // the first index nobody has taken
  size_t left = 0;  // answers still to come
  uint64_t generation = 0;
  bool stop = false;

  // Takes the next index of the current batch; false when none is left.
  bool Take(size_t& index, uint64_t& batch, std::string& path, int64_t& size) {
    CriticalSectionLock hold(lock);
    if (next >= paths.size()) return false;
    index = next++;
    batch = generation;
    path = paths[index];
    size = contentSizes.empty() ? kNoContents : contentSizes[index];
    return true;
  }

  void Answer(size_t index, uint64_t batch, FileProbe answer) {
    CriticalSectionLock hold(lock);
    if (batch != generation || answered[index]) return;
    answers[index] = std::move(answer);
    answered[index] = true;
    if (--left == 0) batchDone.Set();
  }

  // The answers of the batch, which ends here.
  std::vector<FileProbe> TakeAnswers() {
    CriticalSectionLock hold(lock);
    std::vector<FileProbe> taken;
    taken.swap(answers);
    paths.clear();
    return taken;
  }

  void ProbeUntilEmpty() {
    size_t index;
    uint64_t batch;
    std::string path;
    int64_t size;
    while (Take(index, batch, path, size)) Answer(index, batch, ProbeFileForReading(path, size));
  }

  void Helper(size_t self) {
    for (;;) {
      wake[self]->Wait(kWaitForever);
      {
        CriticalSectionLock hold(lock);
        if (stop) return;
      }
      ProbeUntilEmpty();
    }
  }
};

FileProber::FileProber(unsigned helpers, unsigned stallLimitMs)
    : shared_(std::make_shared<Shared>()), stallLimitMs_(stallLimitMs) {
  for (unsigned i = 0; i < helpers; ++i) shared_->wake.push_back(std::make_unique<Event>(false, false));
  for (unsigned i = 0; i < helpers; ++i) {
    std::shared_ptr<Shared> shared = shared_;
    helpers_.push_back(std::make_unique<Thread>([shared, i] { shared->Helper(i); }));
  }
}

FileProber::~FileProber() { StopHelpers(); }

void FileProber::StopHelpers() {
  {
    CriticalSectionLock hold(shared_->lock);
    shared_->stop = true;
  }
  for (auto& wake : shared_->wake) wake->Set();
  helpers_.clear();  // joins (none left after a stall: they were abandoned)
}

std::vector<FileProbe> FileProber::Probe(const std::vector<std::string>& paths,
                                         const std::vector<int64_t>& askedSizes) {
  // Sizes that do not pair with the paths ask for nothing.
  const bool sized = askedSizes.size() == paths.size();
  bool bytesAsked = false;
  for (size_t i = 0; sized && i < paths.size(); ++i) bytesAsked = bytesAsked || askedSizes[i] != kNoContents;
  std::vector<FileProbe> answers(paths.size());
  if (paths.empty()) return answers;
  if (helpers_.empty() || (!bytesAsked && paths.size() < kSmallestSharedBatch)) {
    // Bytes are read on helpers only: here every file is only opened.
    for (size_t i = 0; i < paths.size(); ++i) answers[i] = ProbeFileForReading(paths[i]);
    return answers;
  }
  StartBatch(paths, bytesAsked ? askedSizes : std::vector<int64_t>());
  if (bytesAsked) return WaitForBytes(AfterStall::CallerOpens);
  // Opens alone: the caller takes its share.
  Shared& shared = *shared_;
  shared.ProbeUntilEmpty();
  shared.batchDone.Wait(kWaitForever);
  return shared.TakeAnswers();
}

std::vector<FileProbe> FileProber::ReadAhead(const std::vector<std::string>& paths,
                                             const std::vector<int64_t>& contentSizes) {
  if (paths.empty() || helpers_.empty() || contentSizes.size() != paths.size())
    return std::vector<FileProbe>(paths.size());
  StartBatch(paths, contentSizes);
  return WaitForBytes(AfterStall::NothingMore);
}

void FileProber::StartBatch(const std::vector<std::string>& paths, const std::vector<int64_t>& contentSizes) {
  Shared& shared = *shared_;
  {
    CriticalSectionLock hold(shared.lock);
    shared.paths = paths;
    shared.contentSizes = contentSizes;
    shared.answers.assign(paths.size(), FileProbe());
    shared.answered.assign(paths.size(), false);
    shared.next = 0;
    shared.left = paths.size();
    ++shared.generation;
    shared.batchDone.Reset();  // a last batch's signal the caller did not wait for
  }
  for (auto& wake : shared.wake) wake->Set();
}

// A file's read may not come back (a share that stopped answering): the
// caller waits as long as answers come, and no longer.
std::vector<FileProbe> FileProber::WaitForBytes(AfterStall afterStall) {
  Shared& shared = *shared_;
  size_t seen = shared.paths.size();
  bool stalled = false;
  while (!stalled && !shared.batchDone.Wait(stallLimitMs_)) {
    CriticalSectionLock hold(shared.lock);
    if (shared.left == 0) break;
    stalled = shared.left == seen;
    seen = shared.left;
  }
  if (stalled) return StopWaiting(afterStall);
  return shared.TakeAnswers();
}

// After a stall: the batch is given up. A file a
// helper is still busy with counts as opening (its own read, at its turn,
// meets whatever holds it); the files nobody took are opened here, without
// their bytes, unless the caller reads them itself anyway. The helpers are
// left, and the prober probes on the calling thread from now on.
std::vector<FileProbe> FileProber::StopWaiting(AfterStall afterStall) {
  Shared& shared = *shared_;
  std::vector<FileProbe> answers;
  std::vector<size_t> untaken;
  std::vector<std::string> paths;
  {
    CriticalSectionLock hold(shared.lock);
    ++shared.generation;
    for (size_t i = 0; i < shared.paths.size(); ++i) {
      if (shared.answered[i]) continue;
      if (i < shared.next) {
        shared.answers[i] = FileProbe();
        shared.answers[i].opens = true;
      } else {
        untaken.push_back(i);
      }
    }
    shared.next = shared.paths.size();
    shared.stop = true;
    answers.swap(shared.answers);
    paths.swap(shared.paths);
  }
  for (auto& wake : shared.wake) wake->Set();
  for (auto& helper : helpers_) helper->Abandon();
  helpers_.clear();
  if (afterStall == AfterStall::CallerOpens)
    for (size_t i : untaken) answers[i] = ProbeFileForReading(paths[i]);
  return answers;
}

}  // namespace platform
