#include "recording/engine_state.h"

#include "recording/mbCache.h"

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

EngineState& Engine() {
  // Never destroyed: worker threads and the host's last calls may still
  // reach it while the process ends.
  static EngineState* state = new EngineState;
  return *state;
}

}  // namespace recording
