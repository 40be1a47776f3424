/*
 * Keeps one instance handle for the process behind a lock, null until it is set, and asks the
 * system for the path of the running executable.
 */
#include "platform/module.h"

#include <unistd.h>

#include <mutex>

namespace platform {
namespace {

struct ModuleState {
  std::mutex lock;
  void* instance = nullptr;
};

ModuleState& State() {
  static ModuleState* state = new ModuleState;
  return *state;
}

}  // namespace

void SetOwnModuleHandle(void* instance) {
  ModuleState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.instance = instance;
}

void* OwnModuleHandle() {
  ModuleState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.instance;
}

std::string OwnModulePath() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink writes no terminating zero, so its returned length bounds the string. A failure gives
  // an empty path.
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// No 8.3 names here.
std::string ShortPathName(const std::string& path) { return path; }

}  // namespace platform
