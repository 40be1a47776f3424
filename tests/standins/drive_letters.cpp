/*
 * Answers the drive and device calls of the platform layer from a provider set by a test. A path
 * is cut down to its drive letter, opening asks the provider and stores a handle for that letter,
 * and a control call turns the handle back into the letter. The provider pointer is copied under
 * the lock and used after its release, so a provider must outlive calls still running when it is
 * replaced.
 */
#include "tests/standins/drive_letters.h"

#include <cctype>
#include <map>
#include <mutex>
#include <string>

namespace {

using platform::DeviceHandle;
using standin::FakeDriveProvider;

struct DeviceTable {
  std::mutex lock;
  FakeDriveProvider* provider = nullptr;
  std::map<DeviceHandle, char> open;  // handle -> drive letter
  DeviceHandle next = 4;
  unsigned errorMode = 0;
};

DeviceTable& Table() {
  // Never deleted, so the lock and the table are still there for calls made while static objects
  // are destroyed.
  static DeviceTable* table = new DeviceTable;
  return *table;
}

// "E:", "E:\" -> 'E'; anything else -> 0.
char LetterOfRoot(const std::string& root) {
  if (root.size() < 2 || root.size() > 3 || root[1] != ':') return 0;
  if (root.size() == 3 && root[2] != '\\' && root[2] != '/') return 0;
  // toupper is undefined for a negative char, hence the cast to unsigned char first.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

// "\\.\E:" -> 'E'.
char LetterOfDevicePath(const std::string& path) {
  // Six characters are the four of the prefix, the letter and the colon, so a trailing backslash
  // is refused here though LetterOfRoot would take it.
  if (path.size() != 6 || path.compare(0, 4, "\\\\.\\") != 0) return 0;
  return LetterOfRoot(path.substr(4));
}

}  // namespace

namespace standin {

void SetFakeDriveProvider(FakeDriveProvider* provider) {
  DeviceTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.provider = provider;
}

int OpenDeviceCount() {
  DeviceTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return static_cast<int>(t.open.size());
}

}  // namespace standin

namespace platform {

DriveKind GetDriveKind(const std::string& rootPath) {
  const char letter = LetterOfRoot(rootPath);
  DeviceTable& t = Table();
  FakeDriveProvider* provider;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    provider = t.provider;
  }
  if (!letter || !provider) return DriveKind::NoRootDir;
  return provider->Kind(letter);
}

DeviceHandle OpenDevice(const std::string& devicePath, DeviceOpen mode) {
  const char letter = LetterOfDevicePath(devicePath);
  DeviceTable& t = Table();
  FakeDriveProvider* provider;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    provider = t.provider;
  }
  // The provider is asked before a handle is made, so a refused open leaves the table and
  // OpenDeviceCount as they were.
  if (!letter || !provider || !provider->Open(letter, mode)) return kInvalidDevice;
  std::lock_guard<std::mutex> guard(t.lock);
  const DeviceHandle handle = t.next;
  // Numbers run 4, 8, 12 and are not taken back on close, so a stale handle does not reach a
  // device opened later.
  t.next += 4;
  t.open[handle] = letter;
  return handle;
}

bool CloseDevice(DeviceHandle handle) {
  DeviceTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // False for an unknown or already closed handle; the provider is not told of the close.
  return t.open.erase(handle) == 1;
}

bool DeviceControl(DeviceHandle handle, uint32_t controlCode, void* in, uint32_t inLen, void* out, uint32_t outLen,
                   uint32_t* returned) {
  DeviceTable& t = Table();
  FakeDriveProvider* provider;
  char letter;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    const auto found = t.open.find(handle);
    // A handle keeps only its letter, so one opened under an earlier provider is answered by the
    // present one.
    if (found == t.open.end() || !t.provider) return false;
    provider = t.provider;
    letter = found->second;
  }
  // The provider gets a usable count pointer even if the caller passed null.
  uint32_t ignored = 0;
  if (!returned) returned = &ignored;
  *returned = 0;
  return provider->Control(letter, controlCode, in, inLen, out, outLen, returned);
}

unsigned FailCriticalErrorsSilently() {
  DeviceTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  const unsigned previous = t.errorMode;
  t.errorMode = 1u;  // SEM_FAILCRITICALERRORS, replacing the mode as SetErrorMode does
  return previous;
}

void RestoreErrorMode(unsigned previous) {
  DeviceTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.errorMode = previous;
}

}  // namespace platform
