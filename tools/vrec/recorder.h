#pragma once
// One virtual recorder bound to its folder: the drive, the disc image
// DIR/disc.img, the state DIR/state.txt and the log DIR/commands.log.
//
// Lock discipline: every member below is guarded by mu_; Execute, Modify,
// Log and Save take it for their whole run, so commands from any thread
// reach the drive one at a time, and a WRITE(10) that waits for the paced
// buffer holds it (as a busy unit would).
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/vrec/command_log.h"
#include "tools/vrec/drive.h"

namespace vrec {

class Recorder {
 public:
  // Opens (creating when needed) the folder; settings from the environment
  // (VREC_FAULT_... and the like) apply on top of state.txt for this process.
  static std::unique_ptr<Recorder> Open(const std::string& dir, std::string* error);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  Reply Execute(const Command& c);

  // Runs f on the drive under the lock, then saves the state.
  void Modify(const std::function<void(Drive&)>& f);
  // Runs f on the drive under the lock, without saving.
  void Inspect(const std::function<void(const Drive&)>& f);
  std::vector<LogEntry> Log();
  void ClearLog();
  // Saves what commands changed since the last save (nothing when none did).
  void Save();
  // The same, unless another thread holds the recorder (process exit).
  void TrySave();
  // A new disc in the drive: blank, or (imagePath given) one complete
  // session holding that image file, as a pressed or finalized disc.
  // With `appendable` a recordable disc keeps room for further sessions.
  bool NewDisc(Medium m, const std::string& imagePath, std::string* error, bool appendable = false);
  const std::string& Dir() const { return dir_; }

 private:
  Recorder() = default;
  void SaveLocked();
  void ReloadIfChangedLocked();
  bool LoadLocked(std::string* error);

  std::mutex mu_;
  std::string dir_, statePath_;
  Drive drive_;
  Settings fileSettings_;       // the values state.txt holds
  std::set<std::string> envKeys_;  // settings the environment overrides
  std::unique_ptr<BlockStore> store_;
  std::unique_ptr<CommandLog> log_;
  uint64_t stamp_ = 0;
  uint64_t lastSaveMs_ = 0, lastCheckMs_ = 0;
};

}  // namespace vrec
