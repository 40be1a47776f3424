#include "platform/file_probe.h"

#include "platform/files.h"

namespace platform {

FileProbe ProbeFileForReading(const std::string& path) {
  FileProbe answer;
  const FileHandle file = OpenFile(path, FileAccess::Read, FileShare::DenyNone);
  if (file == kInvalidFile) {
    answer.error = LastFileErrorText();
    return answer;
  }
  CloseFile(file);
  answer.opens = true;
  return answer;
}

namespace {

// Batches smaller than this are not worth waking the helpers for.
constexpr size_t kSmallestSharedBatch = 4;

}  // namespace

// The batch in progress. Lock discipline: `lock` guards every field; a
// helper takes the next index under it and probes outside it, then writes
// its answer slot (a slot is written by the one thread that took its
// index, and read by the owner only after `done` is set). `working`
// counts the helpers still inside the current batch; the last one out
// sets `done`. `stop` ends the helpers.
struct FileProber::Shared {
  CriticalSection lock;
  Event done{false, false};
  std::vector<std::unique_ptr<Event>> wake;
  const std::vector<std::string>* paths = nullptr;
  std::vector<FileProbe>* answers = nullptr;
  size_t next = 0;
  unsigned working = 0;
  bool stop = false;

  // Takes the next unanswered index; false when none is left.
  bool Take(size_t& index) {
    CriticalSectionLock hold(lock);
    if (!paths || next >= paths->size()) return false;
    index = next++;
    return true;
  }

  void ProbeUntilEmpty() {
    size_t index;
    while (Take(index)) (*answers)[index] = ProbeFileForReading((*paths)[index]);
  }

  void Helper(size_t self) {
    for (;;) {
      wake[self]->Wait(kWaitForever);
      {
        CriticalSectionLock hold(lock);
        if (stop) return;
      }
      ProbeUntilEmpty();
      CriticalSectionLock hold(lock);
      if (--working == 0) done.Set();
    }
  }
};

FileProber::FileProber(unsigned helpers) : shared_(std::make_shared<Shared>()) {
  for (unsigned i = 0; i < helpers; ++i) shared_->wake.push_back(std::make_unique<Event>(false, false));
  for (unsigned i = 0; i < helpers; ++i) {
    std::shared_ptr<Shared> shared = shared_;
    helpers_.push_back(std::make_unique<Thread>([shared, i] { shared->Helper(i); }));
  }
}

FileProber::~FileProber() {
  {
    CriticalSectionLock hold(shared_->lock);
    shared_->stop = true;
  }
  for (auto& wake : shared_->wake) wake->Set();
  helpers_.clear();  // joins
}

std::vector<FileProbe> FileProber::Probe(const std::vector<std::string>& paths) {
  std::vector<FileProbe> answers(paths.size());
  if (helpers_.empty() || paths.size() < kSmallestSharedBatch) {
    for (size_t i = 0; i < paths.size(); ++i) answers[i] = ProbeFileForReading(paths[i]);
    return answers;
  }
  {
    CriticalSectionLock hold(shared_->lock);
    shared_->paths = &paths;
    shared_->answers = &answers;
    shared_->next = 0;
    shared_->working = static_cast<unsigned>(helpers_.size());
  }
  for (auto& wake : shared_->wake) wake->Set();
  shared_->ProbeUntilEmpty();
  shared_->done.Wait(kWaitForever);
  CriticalSectionLock hold(shared_->lock);
  shared_->paths = nullptr;
  shared_->answers = nullptr;
  return answers;
}

}  // namespace platform
