#include "recording/engine_state.h"

#include "recording/erase.h"
#include "recording/read_ahead_cache.h"
#include "recording/write_thread.h"

namespace recording {

EngineState::EngineState() = default;
EngineState::~EngineState() = default;

std::string EngineState::ProcessedFile() const {
  std::lock_guard<std::mutex> guard(progressLock_);
  return processedFile_;
}

void EngineState::SetProcessedFile(const std::string& file) {
  std::lock_guard<std::mutex> guard(progressLock_);
  processedFile_ = file;
}

bool EngineState::Sleep(unsigned ms) {
  if (Stopping) return false;
  if (ms == 0) return true;
  return !stopEvent_.Wait(ms);
}

void EngineState::RaiseStopping() {
  Stopping = true;
  stopEvent_.Set();
}

void EngineState::ClearStopping() {
  Stopping = false;
  stopEvent_.Reset();
}

EngineState& Engine() {
  // Never destroyed: worker threads and the host's last calls may still
  // reach it while the process ends.
  static EngineState* state = new EngineState;
  return *state;
}

}  // namespace recording
