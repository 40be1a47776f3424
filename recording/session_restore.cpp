/*
 * Copies the files of one recorded session from the drive into a folder, on a thread of its own.
 * StartRestore checks the target, finds the session and starts the thread. Execute then reads the
 * session's records, makes the folders and hands the files to FileRestorer, which reads blocks,
 * compares digests and renames finished files. Progress and aborts travel through the atomics of
 * Restore(), while the outcome gathers in one RestoreResult that goes to OnFinished on the main
 * thread. ReleaseRestore joins and drops a finished thread, which StartRestore does before making
 * a new one.
 */
#include "recording/session_restore.h"

#include <algorithm>
#include <vector>

#include "device/read_command.h"
#include "image/burner.h"
#include "image/sha256.h"
#include "platform/dispatcher.h"
#include "platform/files.h"
#include "recording/engine_state.h"
#include "recording/session_start.h"
#include "recording/single_block_reads.h"
#include "recording/stored_digests.h"

namespace recording {
namespace {

constexpr uint16_t kShortRead = 32;
constexpr uint16_t kLongRead = 256;  // 512 KiB, where the host adapter takes it
const char* const kPartSuffix = ".arkburn-part";
const char* const kWriteRefused = "запись в файл не принята";

// Rounds up: 0 bytes take 0 blocks, kBlockSize bytes take 1 and one byte more takes 2.
int64_t BlocksFor(uint64_t bytes) { return int64_t((bytes + kBlockSize - 1) / kBlockSize); }

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year. 1970-01-01 gives year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// A name of the session that stays inside the target: every component a
// plain name.
bool SafeName(const std::string& name) {
  // The name is appended to the target folder as it stands, so it has to bring its own leading
  // backslash and at least one character after it.
  if (name.size() < 2 || name[0] != '\\') return false;
  size_t from = 1;
  for (;;) {
    const size_t to = name.find('\\', from);
    const std::string part = name.substr(from, to == std::string::npos ? std::string::npos : to - from);
    // An empty part also catches a doubled or trailing backslash: "\A\" fails on its last part.
    // "\A\..\B" fails on "..", which would climb out of the folder.
    if (part.empty() || part == "." || part == ".." || part.find_first_of("/:*?\"<>|") != std::string::npos) return false;
    for (unsigned char c : part)
      if (c < 0x20) return false;
    if (to == std::string::npos) return true;
    from = to + 1;
  }
}

// The backslash after the prefix is needed: "\A" holds "\A\F" but not "\AB\F". A folder is not
// inside itself.
bool Inside(const std::string& name, const std::string& folder) {
  return name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 && name[folder.size()] == '\\';
}

class FileRestorer {
 public:
  FileRestorer(TBurner& burner, RestoreResult& result) : burner_(burner), r_(result) {
    const uint32_t adapter = device::MaxTransferBytes(burner) / uint32_t(kBlockSize);
    read_ = uint16_t(std::max<uint32_t>(kShortRead, std::min<uint32_t>(kLongRead, adapter)));
    // Sized for the longest read whatever read_ is, so no change of read_ can outgrow it.
    buffer_.resize(size_t(kLongRead) * size_t(kBlockSize));
  }

  // False when the restore ends here.
  // expected: the digest the session's list gives for the file, or null.
  bool File(const image::SessionEntry& e, const std::string& path, const std::string* expected) {
    std::string temp = path + kPartSuffix;
    // A file of the session may itself bear the suffix, so a name in use is passed over:
    // F.arkburn-part, then F.1.arkburn-part, and so on.
    for (int i = 1; platform::FileExists(temp) || platform::DirectoryExists(temp); ++i)
      temp = path + "." + std::to_string(i) + kPartSuffix;
    const platform::FileHandle h = platform::CreateFileAlways(temp);
    if (h == platform::kInvalidFile) {
      Fault(RestoreFault::Kind::TargetRefused, e.name, -1, platform::LastFileErrorText());
      // A file left out still counts its blocks as done, otherwise the percentage would fall
      // behind for the rest of the restore.
      Restore().BlocksDone += BlocksFor(e.Size());
      return true;
    }
    // The file's sections one after the other (one for a file below 4 GiB).
    std::vector<image::SessionEntry::Section> sections{{e.extent, e.size}};
    // One digest runs across all sections, since the listed value is for the whole file.
    image::Sha256 digest;
    sections.insert(sections.end(), e.sections.begin(), e.sections.end());
    for (const image::SessionEntry::Section& section : sections) {
    uint64_t left = section.size;
    int64_t lba = section.extent;
    while (left > 0) {
      if (Aborted()) {
        r_.aborted = true;
        return Cut(h, temp, e.name);
      }
      const uint16_t n = uint16_t(std::min<int64_t>(read_, BlocksFor(left)));
      int64_t bad = -1;
      std::string text;
      if (!Read(lba, n, &bad, &text)) return Cut(h, temp, e.name);
      if (bad >= 0) {
        platform::CloseFile(h);
        platform::DeleteFileAt(temp);
        Fault(RestoreFault::Kind::Unreadable, e.name, bad, text);
        Restore().BlocksDone += BlocksFor(left);
        return true;
      }
      // The last block is read whole but only the file's own bytes are hashed and written. With
      // 2048-byte blocks and 5000 bytes left, 3 blocks are read and 5000 of their 6144 bytes are
      // used.
      const uint32_t bytes = uint32_t(std::min<uint64_t>(left, uint64_t(n) * kBlockSize));
      if (expected) digest.Update(buffer_.data(), bytes);
      if (platform::WriteFile(h, buffer_.data(), bytes) != int64_t(bytes)) return Full(h, temp, e.name);
      left -= bytes;
      lba += n;
      Restore().BlocksDone += n;
    }
    }
    if (expected) {
      uint8_t got[image::Sha256::kDigestSize];
      digest.Final(got);
      if (image::HexDigest(got) != *expected) {
        // Bytes known to differ from what was written never take the
        // file's name: the file is left out and named, like one that does
        // not read.
        platform::CloseFile(h);
        platform::DeleteFileAt(temp);
        Fault(RestoreFault::Kind::Differs, e.name, e.extent, "");
        return true;
      }
    }
    platform::SetFileModified(h, RecordedUtcSeconds(e.recorded));
    if (!platform::FlushFile(h)) return Full(h, temp, e.name);
    // Cut is not used here because it would close the handle a second time.
    if (!platform::CloseFile(h)) {
      r_.targetFull = true;
      r_.stopText = platform::LastFileErrorText();
      platform::DeleteFileAt(temp);
      r_.cutFile = e.name;
      return false;
    }
    // A name already taken, for instance by an earlier entry of the same name, costs this file
    // alone: the fault is noted and the restore goes on.
    if (!platform::MoveFileNoReplace(temp, path)) {
      Fault(RestoreFault::Kind::TargetRefused, e.name, -1, platform::LastFileErrorText());
      platform::DeleteFileAt(temp);
      return true;
    }
    ++r_.filesRestored;
    return true;
  }

  void Fault(RestoreFault::Kind kind, const std::string& file, int64_t block, const std::string& text) {
    RestoreFault f;
    f.kind = kind;
    f.file = file;
    f.block = block;
    f.text = text;
    r_.faults.push_back(f);
  }

  // Two things end a restore: AbortRestore, and the Stopping flag that ShutdownRecording raises.
  // Static, so that Execute can ask between entries and Read can pass it on as a plain function.
  static bool Aborted() { return bool(Restore().Abort) || bool(Engine().Stopping); }

 private:
  // False when the drive stopped answering. *bad: the first block that
  // does not read (-1 when all did).
  bool Read(int64_t lba, uint16_t n, int64_t* bad, std::string* text) {
    // An unreadable block still returns true, with *bad set, so that File drops one file and
    // carries on. False is kept for an abort or a drive that stopped, which end the whole restore.
    device::CommandOutcome o =
        device::ReadBlocks(burner_, uint32_t(lba), n, buffer_.data(), uint32_t(n) * uint32_t(kBlockSize));
    if (o.Good()) return true;
    // Block by block: the one that does not read is named (or the drive
    // refused only the long transfer).
    auto each = [&](uint16_t i, const device::CommandOutcome& one) {
      if (one.Good()) return true;
      *bad = lba + i;
      *text = one.errorText;
      return false;
    };
    switch (ReadBlocksOneByOne(burner_, uint32_t(lba), n, buffer_.data(), Aborted, each, &r_.stopText)) {
      case SingleReadsEnd::Aborted:
        r_.aborted = true;
        return false;
      case SingleReadsEnd::Stopped:
        r_.stopped = true;
        return false;
      case SingleReadsEnd::Done:
        break;
    }
    // Every block read singly although the long transfer failed, so the length was the trouble:
    // later reads stay at 32 blocks for the rest of this restore.
    if (*bad < 0 && n > kShortRead) read_ = kShortRead;
    return true;
  }
  bool Cut(platform::FileHandle h, const std::string& temp, const std::string& name) {
    platform::CloseFile(h);
    platform::DeleteFileAt(temp);
    r_.cutFile = name;
    return false;
  }
  bool Full(platform::FileHandle h, const std::string& temp, const std::string& name) {
    r_.targetFull = true;
    // The text is fetched before Cut closes and deletes the file, as those calls can replace the
    // last error.
    r_.stopText = platform::LastFileErrorText();
    if (r_.stopText.empty()) r_.stopText = kWriteRefused;
    return Cut(h, temp, name);
  }

  TBurner& burner_;
  RestoreResult& r_;
  uint16_t read_ = kShortRead;
  std::vector<uint8_t> buffer_;
};

// A file of the tree that lies within the volume but before the session
// (a newer volume that lists the files of the one before it).
bool KeptFile(const image::SessionRecords& records, const std::string& name) {
  // The first file entry with this name decides.
  for (const image::SessionEntry& e : records.entries)
    if (!e.folder && e.name == name)
      return e.extent >= 0 && e.extent + BlocksFor(e.size) <= records.volumeEnd && e.extent < records.sessionStart;
  return false;
}

// A folder that holds nothing but "." and "..".
bool FolderEmpty(const std::string& folder) {
  platform::FileFindData found;
  std::unique_ptr<platform::FileSearch> search = platform::FileSearch::First(folder + "\\*", found);
  if (!search) return true;
  // First has already filled found, so the entry is tested before Next is called.
  do {
    if (found.name != "." && found.name != "..") return false;
  } while (search->Next(found));
  return true;
}

}  // namespace

int64_t RecordedUtcSeconds(const uint8_t recorded[7]) {
  // Month and day are raised to at least 1, since a zero day would wrap in the unsigned
  // arithmetic. A record of all zeros thus becomes 1900-01-01.
  const int64_t days = DaysFromCivil(1900 + recorded[0], std::max<unsigned>(1, std::min<unsigned>(12, recorded[1])),
                                     std::max<unsigned>(1, recorded[2]));
  const int64_t local = days * 86400 + recorded[3] * 3600 + recorded[4] * 60 + recorded[5];
  // The offset byte is signed. 12 means three hours ahead, so 10800 seconds come off; 0xEC is -20,
  // so 18000 seconds are added.
  return local - int64_t(int8_t(recorded[6])) * 15 * 60;
}

RestoreState& Restore() {
  static RestoreState state;
  return state;
}

// The thread keeps its own copies of the session and folder, as the caller's are locals of
// StartRestore. The burner is held by reference and must outlive the thread.
TRestoreThread::TRestoreThread(TBurner& burner, SessionOnDisc session, std::string folder)
    : burner_(burner), session_(std::move(session)), folder_(std::move(folder)) {}

TRestoreThread::~TRestoreThread() { thread_.reset(); }

void TRestoreThread::Start() { thread_.reset(new platform::Thread([this] { Execute(); })); }

void TRestoreThread::Join() {
  if (thread_) thread_->Join();
}

void TRestoreThread::Execute() {
  RestoreResult r;
  r.session = session_.number;
  r.folder = folder_;
  std::string failed;
  const image::BlockSource read = image::VolumeView(DriveBlocks(burner_, &failed), session_.volume);
  const image::SessionRecords records = image::ReadSessionRecords(read, session_.volume.start);
  // A session that keeps its files' digests: every file is held against them.
  const StoredDigests stored = ReadStoredDigests(read, records);
  FileRestorer restorer(burner_, r);
  if (stored.present && !stored.read) restorer.Fault(RestoreFault::Kind::DigestsUnread, stored.listName, -1, "");
  for (const image::RecordsProblem& p : records.problems) {
    if (p.fault == image::RecordsFault::NoVolumeDescriptor) {
      r.noVolume = true;
      r.noVolumeRead = failed;
    } else if (p.fault == image::RecordsFault::ExtentOutsideSession && KeptFile(records, p.name)) {
      // A file an earlier session holds, which this one lists too: its
      // blocks are read where they are, and named if they do not read.
    } else {
      restorer.Fault(RestoreFault::Kind::Structure, p.name, p.block, "");
    }
  }
  if (!r.noVolume) {
    int64_t total = 0;
    for (const image::SessionEntry& e : records.entries)
      if (!e.folder) {
        total += BlocksFor(e.Size());
        ++r.filesTotal;
      }
    // Set before the first file is copied; until then RestorePercent answers 0.
    Restore().BlocksTotal = total;
    std::vector<std::string> skipped;  // folders not made: what they hold is left out with them
    for (const image::SessionEntry& e : records.entries) {
      if (FileRestorer::Aborted()) {
        r.aborted = true;
        break;
      }
      const bool under = std::any_of(skipped.begin(), skipped.end(), [&e](const std::string& f) { return Inside(e.name, f); });
      // Entries under a skipped folder are dropped without a fault of their own, so a lost folder
      // is reported once and not once per file.
      if (under || !SafeName(e.name)) {
        if (!under) restorer.Fault(RestoreFault::Kind::BadName, e.name, -1, "");
        if (e.folder) skipped.push_back(e.name);
        else Restore().BlocksDone += BlocksFor(e.Size());
        continue;
      }
      const std::string path = folder_ + e.name;
      if (e.folder) {
        if (!platform::CreateFolder(path)) {
          restorer.Fault(RestoreFault::Kind::TargetRefused, e.name, -1, platform::LastFileErrorText());
          skipped.push_back(e.name);
        }
        continue;
      }
      // False means an abort, a stopped drive or a full target; File has already noted which in r.
      if (!restorer.File(e, path, stored.Of(e.name))) break;
    }
  }
  // reported_ is set after OnFinished returns, so RestoreRunning stays true during the callback: a
  // StartRestore from inside it gets Busy instead of releasing the thread that is still waiting
  // for it.
  auto tell = [this, &r] {
    Restore().Running = false;
    if (Restore().OnFinished) Restore().OnFinished(r);
    reported_ = true;
  };
  try {
    platform::RunOnMainThread(tell);
  } catch (...) {
    Restore().Running = false;
  }
  // Set here too in case tell threw before reaching it; otherwise RecordingBusy would wait for a
  // report that does not come.
  reported_ = true;
  ended_ = true;
}

RestoreStart StartRestore(TBurner& burner, int32_t session, const std::string& folder, std::string* why) {
  if (RecordingBusy()) return RestoreStart::Busy;
  ReleaseRestore(false);
  // Trailing separators go because the session's names begin with one. Three characters are kept,
  // so a drive root such as "C:\" stays whole.
  std::string target = folder;
  while (target.size() > 3 && (target.back() == '\\' || target.back() == '/')) target.pop_back();
  if (platform::FileExists(target)) return RestoreStart::TargetNotEmpty;
  const bool exists = platform::DirectoryExists(target);
  if (exists && !FolderEmpty(target)) return RestoreStart::TargetNotEmpty;
  SessionOnDisc found;
  switch (FindSession(burner, session, found)) {
    case SessionFind::Found:
      break;
    case SessionFind::NoDisc:
      return RestoreStart::NoDisc;
    case SessionFind::NoSuchSession:
      return RestoreStart::NoSuchSession;
    case SessionFind::ReadFailed:
      if (why) *why = found.failedRead;
      return RestoreStart::ReadFailed;
  }
  // The folder is made only after the session was found, so a failed search leaves no empty folder
  // behind.
  if (!exists && !platform::CreateFolder(target)) {
    if (why) *why = platform::LastFileErrorText();
    return RestoreStart::TargetRefused;
  }
  RestoreState& s = Restore();
  // Cleared before the thread starts and not by the thread, so an AbortRestore sent right after
  // this function returns is not lost.
  s.Abort = false;
  s.BlocksDone = 0;
  s.BlocksTotal = 0;
  s.Running = true;
  s.Thread.reset(new TRestoreThread(burner, found, target));
  s.Thread->Start();
  return RestoreStart::Started;
}

void AbortRestore() { Restore().Abort = true; }

bool RestoreRunning() {
  const RestoreState& s = Restore();
  return s.Thread && !s.Thread->Reported() && !s.Thread->Ended();
}

int32_t RestorePercent() {
  const int64_t total = Restore().BlocksTotal, done = Restore().BlocksDone;
  if (total <= 0) return 0;
  // Rounded down and capped: 299 of 300 blocks show 99.
  return int32_t(std::min<int64_t>(100, done * 100 / total));
}

void ReleaseRestore(bool stop) {
  RestoreState& s = Restore();
  if (!s.Thread) return;
  // Without stop a restore still at work is left untouched, so the join below cannot hold the
  // caller for the length of a restore.
  if (stop) s.Abort = true;
  else if (!s.Thread->Ended() && !s.Thread->Reported()) return;
  s.Thread->Join();  // serves the thread's calls to the main thread meanwhile
  s.Thread.reset();
  s.Running = false;
}

}  // namespace recording
