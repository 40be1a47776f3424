#include "platform/module.h"

#include <unistd.h>

#include <mutex>

#include "platform/files.h"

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

namespace {

// The folder of a native path, in the system's form.
std::string SystemFolderOf(const std::string& nativePath) {
  const size_t slash = nativePath.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  const std::string system = SystemPathFromNative(slash == 0 ? std::string("/") : nativePath.substr(0, slash));
  return system == "C:\\" ? std::string("C:") : system;
}

}  // namespace

std::string OwnModuleFolder() { return SystemFolderOf(OwnModulePath()); }

// The native tree's host program is the executable, as is its own module.
std::string HostProgramFolder() { return SystemFolderOf(OwnModulePath()); }

std::string SystemFolder() { return SystemPathFromNative("/usr/lib"); }

// No 8.3 names here.
std::string ShortPathName(const std::string& path) { return path; }

}  // namespace platform
