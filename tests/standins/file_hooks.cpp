// One lock guards the hooks; each is copied out under it and called
// outside it, so a hook may block without holding up the others.
#include "tests/standins/file_hooks.h"

#include <unistd.h>

#include <mutex>

#include "platform/posix/file_host.h"

namespace standin {
namespace {

struct Hooks {
  std::mutex lock;
  AttributeHook attributes;
  std::string networkRoot;
  ReadHook read;
  CallHook call;
};

Hooks& TheHooks() {
  static Hooks* hooks = new Hooks;
  return *hooks;
}

template <typename T>
T Copy(const T& hook) {
  std::lock_guard<std::mutex> guard(TheHooks().lock);
  return hook;
}

class HookedFileHost : public platform::FileHost {
 public:
  uint32_t Attributes(const std::string& systemPath, uint32_t formed) override {
    const AttributeHook hook = Copy(TheHooks().attributes);
    return hook ? hook(systemPath, formed) : formed;
  }
  std::string NetworkRoot() override { return Copy(TheHooks().networkRoot); }
  void BeforeRead(platform::FileHandle file) override {
    const ReadHook hook = Copy(TheHooks().read);
    if (hook) hook(file);
  }
  int BeforeFlush(platform::FileHandle file) override { return OnHandle(FileCall::Flush, file); }
  int BeforeClose(platform::FileHandle file) override { return OnHandle(FileCall::Close, file); }
  int BeforeReplace(const std::string&, const std::string& to) override {
    const CallHook hook = Copy(TheHooks().call);
    return hook ? hook(FileCall::Replace, platform::NativePathFromSystem(to)) : 0;
  }

 private:
  static int OnHandle(FileCall call, platform::FileHandle file) {
    const CallHook hook = Copy(TheHooks().call);
    return hook ? hook(call, PathOf(file)) : 0;
  }
  // The path the descriptor was opened with, as the system keeps it.
  static std::string PathOf(platform::FileHandle file) {
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(file);
    const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
  }
};

// The host is plugged in at the first hook set and stays.
template <typename T>
void Set(T Hooks::*hook, T value) {
  static HookedFileHost* host = new HookedFileHost;
  {
    Hooks& h = TheHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    h.*hook = std::move(value);
  }
  platform::SetFileHost(host);
}

}  // namespace

void SetAttributeHook(AttributeHook hook) { Set(&Hooks::attributes, std::move(hook)); }
void SetNetworkRoot(const std::string& nativeFolder) { Set(&Hooks::networkRoot, nativeFolder); }
void SetReadHook(ReadHook hook) { Set(&Hooks::read, std::move(hook)); }
void SetCallHook(CallHook hook) { Set(&Hooks::call, std::move(hook)); }

}  // namespace standin
