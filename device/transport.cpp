// Loader of the SCSI transport and the entry-point variables.
#include "device/transport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "device/aspi_records.h"
#include "device/passthrough_emulation.h"
#include "platform/library.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/passthrough.h"

namespace aspi {
namespace {

// Holds the transport in use. Loading sets the entry points and the name first and `loaded` last,
// and SendCommand tests `loaded` before it touches sendCommand. `library` stays null as long as
// only the emulation has been used.
struct TransportState {
  std::atomic<bool> loaded{false};
  std::unique_ptr<platform::Library> library;
  GetASPI32SupportInfoFn getSupportInfo = nullptr;
  SendASPI32CommandFn sendCommand = nullptr;
  std::string transportName;
  bool useSPTI = true;
  // Records given up on while the library may still complete them; freed
  // once the library is released (keptLock: commands run on several threads).
  std::mutex keptLock;
  std::vector<std::unique_ptr<RequestRecord>> kept;

  ~TransportState() { Shutdown(); }

  void FreeKeptRecords() {
    std::lock_guard<std::mutex> guard(keptLock);
    kept.clear();
  }

  // The entry points are cleared before the library goes, since they point into its code. Kept
  // records are freed only after Release(), because until then the library may still complete
  // them. A second run, as when the destructor follows ShutdownTransport(), finds no library left
  // to release.
  void Shutdown() {
    loaded = false;
    getSupportInfo = nullptr;
    sendCommand = nullptr;
    if (library) library->Release();
    library.reset();
    FreeKeptRecords();
    transportName.clear();
    useSPTI = true;
    if (spti::Scanned()) spti::Release();
  }
};

TransportState& State() {
  static TransportState state;
  return state;
}

// Restores the process error mode on every way out of LoadASPI.
class QuietCriticalErrors {
 public:
  QuietCriticalErrors() : previous_(platform::FailCriticalErrorsSilently()) {}
  ~QuietCriticalErrors() { platform::RestoreErrorMode(previous_); }
 private:
  unsigned previous_;
};

void UseEmulation(TransportState& s) {
  s.getSupportInfo = &spti::GetSupportInfo;
  s.sendCommand = &spti::SendCommand;
  s.transportName = kEmulationTransport;
  s.loaded = true;
}

std::unique_ptr<platform::Library> TryLoad(const LibraryLoader& load, const std::string& path) {
  try {
    return load(path);
  } catch (...) {
    return nullptr;  // an exception while loading counts as no handle
  }
}

}  // namespace

std::vector<std::string> LibraryPaths(const std::string& dllPath, const std::vector<std::string>& folders) {
  std::vector<std::string> paths;
  if (!dllPath.empty()) paths.push_back(dllPath);
  std::vector<std::string> asked;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    const char last = folder.back();
    const std::string path = folder + (last == '\\' || last == '/' ? "" : "\\") + kLibraryTransport;
    const std::string key = platform::UpperCase(path);
    bool seen = false;
    for (const std::string& earlier : asked) seen = seen || earlier == key;
    if (seen) continue;
    asked.push_back(key);
    paths.push_back(path);
  }
  return paths;
}

bool LoadASPI(bool useSPTI, const std::string& dllPath) {
  return LoadASPI(useSPTI, dllPath, [](const std::string& path) { return platform::Library::Load(path); });
}

bool LoadASPI(bool useSPTI, const std::string& dllPath, const LibraryLoader& load) {
  TransportState& s = State();
  QuietCriticalErrors quiet;

  if (useSPTI && spti::ScanDrives() > 0) UseEmulation(s);

  // A library loaded by an earlier call leaves `loaded` set, so the search is skipped and dllPath
  // is not tried.
  if (!s.loaded) {
    std::unique_ptr<platform::Library> lib;
    const std::vector<std::string> folders = {platform::OwnModuleFolder(), platform::HostProgramFolder(),
                                              platform::SystemFolder()};
    for (const std::string& path : LibraryPaths(dllPath, folders)) {
      lib = TryLoad(load, path);
      // The first library that loads ends the search, even if the entry-point check below then
      // rejects it.
      if (lib) break;
    }
    if (lib) {
      auto info = reinterpret_cast<GetASPI32SupportInfoFn>(lib->Symbol("GetASPI32SupportInfo"));
      auto send = reinterpret_cast<SendASPI32CommandFn>(lib->Symbol("SendASPI32Command"));
      if (!info || !send) {
        // Not a usable transport: nothing may ever be sent through a
        // missing entry point, so the library does not count as loaded.
        lib->Release();
        return false;
      }
      // An older library can still be held here: the emulation took over while it was loaded, and
      // ReloadASPI then cleared only the flag. It is released before the records it might complete
      // are freed.
      if (s.library) {
        s.library->Release();
        s.FreeKeptRecords();
      }
      s.library = std::move(lib);
      s.getSupportInfo = info;
      s.sendCommand = send;
      s.transportName = kLibraryTransport;
      s.loaded = true;
    }
  }

  // With useSPTI false this is the first scan of the drives; the emulation serves only because no
  // library loaded.
  if (!s.loaded && spti::ScanDrives() > 0) UseEmulation(s);

  if (s.loaded) GetSupportInfo();  // initialises the ASPI manager; the answer is not needed
  s.useSPTI = useSPTI;
  return s.loaded;
}

bool ReloadASPI() {
  TransportState& s = State();
  if (s.transportName == kEmulationTransport) {
    s.loaded = false;
    spti::Release();
  } else {
    UnloadASPI();
  }
  // The path is empty, so only the folders are searched. The result is dropped: Loaded() tells
  // whether the reload worked.
  LoadASPI(s.useSPTI, std::string());
  return true;
}

bool UnloadASPI() {
  TransportState& s = State();
  if (s.loaded && s.library) {
    s.loaded = false;
    s.getSupportInfo = nullptr;
    s.sendCommand = nullptr;
    bool released = s.library->Release();
    s.library.reset();
    s.FreeKeptRecords();
    return released;
  }
  return true;
}

bool Loaded() { return State().loaded; }

void ShutdownTransport() { State().Shutdown(); }

std::string TransportName() { return State().transportName; }

// The name outlasts a reload of the emulation that found nothing, so it proves nothing without
// `loaded`.
bool EmulationActive() { return State().loaded && State().transportName == kEmulationTransport; }

uint32_t GetSupportInfo() {
  TransportState& s = State();
  return s.getSupportInfo ? s.getSupportInfo() : 0;
}

uint32_t SendCommand(void* srb) {
  TransportState& s = State();
  if (!s.loaded || !s.sendCommand) return SS_ERR;
  return s.sendCommand(srb);
}

uint8_t* RequestData::Reserve(size_t length) {
  if (length > capacity_) {
    // The spare 63 bytes leave room to move the start up to the next boundary. If the storage
    // begins 16 bytes past one, start_ moves by 48; if it begins on one, the outer remainder turns
    // 64 into 0. Growing replaces the storage, so pointers from earlier calls become invalid; a
    // request that fits returns the same start.
    storage_.assign(length + kAlignment - 1, 0);
    const uintptr_t at = reinterpret_cast<uintptr_t>(storage_.data());
    start_ = storage_.data() + ((kAlignment - at % kAlignment) % kAlignment);
    capacity_ = length;
  }
  return start_;
}

void KeepUntilReleased(std::unique_ptr<RequestRecord> record) {
  TransportState& s = State();
  std::lock_guard<std::mutex> guard(s.keptLock);
  s.kept.push_back(std::move(record));
}

size_t KeptRecordCount() {
  TransportState& s = State();
  std::lock_guard<std::mutex> guard(s.keptLock);
  return s.kept.size();
}

}  // namespace aspi
