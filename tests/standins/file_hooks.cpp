// One lock guards the hooks; each is copied out under it and called
// outside it, so a hook may block without holding up the others.
#include "tests/standins/file_hooks.h"

#include <mutex>

#include "platform/posix/file_host.h"

namespace standin {
namespace {

struct Hooks {
  std::mutex lock;
  AttributeHook attributes;
  std::string networkRoot;
  ReadHook read;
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

}  // namespace standin
