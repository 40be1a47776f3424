/*
 * Keeps a drive in memory in step with a state file, so that several processes can share one
 * recorder folder. Execute, Modify, Inspect and NewDisc look for changes made by others before
 * they use the drive, and changes made here are written back whole. Settings from the environment
 * apply to this process alone and are kept out of the file. Methods whose names end in Locked
 * expect the mutex to be held.
 */
#include "tools/vrec/recorder.h"

#include <algorithm>
#include <cstdlib>

#include "tools/vrec/opcodes.h"
#include "tools/vrec/state_file.h"

namespace vrec {

std::unique_ptr<Recorder> Recorder::Open(const std::string& dir, std::string* error) {
  if (dir.empty()) {
    if (error) *error = "no recorder folder given";
    return nullptr;
  }
  if (!MakeDirectory(dir)) {
    if (error) *error = "cannot create " + dir;
    return nullptr;
  }
  std::unique_ptr<Recorder> r(new Recorder);
  r->dir_ = dir;
  r->statePath_ = JoinPath(dir, "state.txt");
  r->store_ = OpenFileBlockStore(JoinPath(dir, "disc.img"), error);
  if (!r->store_) return nullptr;
  r->drive_.SetStore(r->store_.get());
  // The guard must be declared after r: on an early return it is released first, and the
  // destructor of r can then take the same mutex.
  std::lock_guard<std::mutex> guard(r->mu_);
  if (!r->LoadLocked(error)) return nullptr;
  // The file is loaded before this loop, so fileSettings_ keeps the file's own values while the
  // environment changes only the running ones.
  for (const std::string& key : SettingKeys()) {
    const char* value = std::getenv(EnvironmentName(key).c_str());
    if (!value) continue;
    std::string why;
    if (!SetSetting(r->drive_.settings, key, value, &why)) {
      if (error) *error = EnvironmentName(key) + ": " + why;
      return nullptr;
    }
    r->envKeys_.insert(key);
  }
  r->log_.reset(new CommandLog(JoinPath(dir, "commands.log")));
  // A stamp of 0 means that no state file was read, so a new folder gets one at once.
  if (r->stamp_ == 0) r->SaveLocked();
  return r;
}

Recorder::~Recorder() {
  std::lock_guard<std::mutex> guard(mu_);
  // Still null when Open gave up before creating the log.
  if (log_) log_->Flush();
  if (drive_.stateChanged) SaveLocked();
}

bool Recorder::LoadLocked(std::string* error) {
  std::string text;
  // Taken before the file is read: if another process writes in between, the older stamp makes the
  // next check load the file again.
  stamp_ = FileStamp(statePath_);
  if (!ReadWholeFile(statePath_, &text)) {
    stamp_ = 0;
    fileSettings_ = drive_.settings;
    return true;  // a new folder: an empty drive with default settings
  }
  Drive parsed;
  if (!ParseState(text, &parsed, error)) return false;
  // Settings the environment overrides keep their running values.
  Settings merged = parsed.settings;
  for (const std::string& key : envKeys_) SetSetting(merged, key, GetSetting(drive_.settings, key), nullptr);
  fileSettings_ = parsed.settings;
  // Compared before the drive is overwritten below. Only another medium type or tray position
  // clears the removal lock.
  const bool mediumChanged = parsed.disc.medium != drive_.disc.medium || parsed.trayOpen != drive_.trayOpen;
  // Copied field by field because drive_ also holds things that do not come from the file, such as
  // the store set in Open.
  drive_.settings = merged;
  drive_.trayOpen = parsed.trayOpen;
  drive_.disc = parsed.disc;
  drive_.writeParams = parsed.writeParams;
  drive_.requestedReadSpeed = parsed.requestedReadSpeed;
  drive_.requestedWriteSpeed = parsed.requestedWriteSpeed;
  drive_.longOp = parsed.longOp;
  drive_.becomingReadyPolls = parsed.becomingReadyPolls;
  drive_.unitAttention = parsed.unitAttention;
  if (mediumChanged) {
    drive_.removalPrevented = false;
    drive_.ForgetSimulation();
  }
  drive_.stateChanged = false;
  return true;
}

void Recorder::SaveLocked() {
  Settings toWrite = drive_.settings;
  // Values that came from the environment are replaced by the file's own, so a variable set for
  // one process does not reach the others.
  for (const std::string& key : envKeys_) SetSetting(toWrite, key, GetSetting(fileSettings_, key), nullptr);
  fileSettings_ = toWrite;
  WriteWholeFileAtomically(statePath_, SerializeState(drive_, toWrite));
  // Noting the new stamp keeps the next check from taking this save for a change by another
  // process.
  stamp_ = FileStamp(statePath_);
  lastSaveMs_ = Drive::NowMs();
  drive_.stateChanged = false;
}

// Another process (the vrec command, a script) may have changed state.txt.
void Recorder::ReloadIfChangedLocked() {
  const uint64_t now = Drive::NowMs();
  lastCheckMs_ = now;
  const uint64_t stamp = FileStamp(statePath_);
  if (stamp == stamp_ || stamp == 0) return;
  // Text that cannot be parsed leaves the running drive as it was. Its stamp has been noted by
  // then, so it is not tried again until the file changes.
  std::string ignored;
  LoadLocked(&ignored);
}

Reply Recorder::Execute(const Command& c) {
  std::lock_guard<std::mutex> guard(mu_);
  const bool write = c.cdbLen > 0 && c.cdb[0] == op::kWrite10;
  const uint64_t now = Drive::NowMs();
  // Writes come in long runs, so they check the file at most every 500 ms and save about once a
  // second. A change not yet saved keeps stateChanged set and goes out with a later command, Save,
  // TrySave or the destructor.
  if (!write || now - lastCheckMs_ > 500) ReloadIfChangedLocked();
  Reply r = drive_.Execute(c);
  log_->Add(c, r, drive_.settings.logWriteData);
  if (drive_.stateChanged && (!write || Drive::NowMs() - lastSaveMs_ > 1000)) {
    log_->Flush();
    SaveLocked();
  }
  return r;
}

// Saves in any case, so f does not have to set stateChanged. It runs under the mutex and must not
// call the recorder again.
void Recorder::Modify(const std::function<void(Drive&)>& f) {
  std::lock_guard<std::mutex> guard(mu_);
  ReloadIfChangedLocked();
  f(drive_);
  SaveLocked();
}

void Recorder::Inspect(const std::function<void(const Drive&)>& f) {
  std::lock_guard<std::mutex> guard(mu_);
  // Transports look at the unit for every request: a fresh look now and then is enough.
  if (Drive::NowMs() - lastCheckMs_ > 200) ReloadIfChangedLocked();
  f(drive_);
}

std::vector<LogEntry> Recorder::Log() {
  std::lock_guard<std::mutex> guard(mu_);
  return log_->Entries();
}

void Recorder::ClearLog() {
  std::lock_guard<std::mutex> guard(mu_);
  log_->Clear();
}

bool Recorder::NewDisc(Medium m, const std::string& imagePath, std::string* error, bool appendable) {
  std::lock_guard<std::mutex> guard(mu_);
  ReloadIfChangedLocked();
  store_->Truncate(0);
  if (imagePath.empty()) {
    drive_.InsertBlankDisc(m);
  } else {
    std::unique_ptr<BlockStore> image = OpenFileBlockStore(imagePath, error, true);
    if (!image) return false;
    const uint64_t size = image->Size();
    // Rounded up to whole blocks: an image of 5000 bytes takes (5000 + 2047) / 2048 = 3.
    const uint32_t blocks = uint32_t((size + kBlockSize - 1) / kBlockSize);
    if (m == Medium::None || blocks == 0 || blocks > InfoOf(m).capacity) {
      if (error) *error = "the image does not fit that medium";
      return false;
    }
    std::vector<uint8_t> chunk(1 << 20);
    for (uint64_t at = 0; at < size; at += chunk.size()) {
      const size_t n = size_t(std::min<uint64_t>(chunk.size(), size - at));
      if (!image->Read(at, chunk.data(), n) || !store_->Write(at, chunk.data(), n)) {
        if (error) *error = "cannot copy " + imagePath;
        return false;
      }
    }
    Disc d = Disc::Prerecorded(m, blocks);
    // For media that are not written sequentially, appendable is ignored.
    if (appendable && InfoOf(m).sequential) d.Reopen();
    drive_.InsertDisc(d);
  }
  if (drive_.trayOpen) drive_.CloseTray();
  SaveLocked();
  return true;
}

// Only what this process changed is written: a process that merely looked
// at the drive (the Wine server, which opens the unit for its clients)
// must not put back the state it last read over what another one wrote.
void Recorder::TrySave() {
  // Gives up when another thread holds the mutex, so a process that is exiting does not wait here;
  // Save does wait.
  std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  log_->Flush();
  if (drive_.stateChanged) SaveLocked();
}

void Recorder::Save() {
  std::lock_guard<std::mutex> guard(mu_);
  log_->Flush();
  if (drive_.stateChanged) SaveLocked();
}

}  // namespace vrec
