/*
 * Reads, writes and deletes registry keys and string values below three roots. Each call stands
 * alone: it turns its key into a path under the root, opens it through an OpenKey that closes it
 * on return, and reports failure by its result without a reason. Nothing is kept between calls.
 */
#include "platform/registry.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {
namespace {

HKEY RootKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RegistryRoot::CurrentUser: return HKEY_CURRENT_USER;
    case RegistryRoot::LocalMachine: return HKEY_LOCAL_MACHINE;
  }
  return HKEY_CURRENT_USER;
}

// Registry paths are relative to their root and may not begin with a backslash: \Software\X
// becomes Software\X.
std::wstring KeyPath(const std::string& key) {
  size_t start = 0;
  while (start < key.size() && key[start] == '\\') ++start;
  return win32::Wide(key.substr(start));
}

class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  // For one open call per object: a second would overwrite the first key without closing it.
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Opens the key if it exists, otherwise creates it with any missing parents, so a write needs no
// separate RegistryCreateKey.
bool Create(RegistryRoot root, const std::string& key, OpenKey& opened) {
  const std::wstring path = KeyPath(key);
  return RegCreateKeyExW(RootKey(root), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                         opened.Out(), nullptr) == ERROR_SUCCESS;
}

}  // namespace

// False also when the key exists but may not be read.
bool RegistryKeyExists(RegistryRoot root, const std::string& key) {
  OpenKey opened;
  const std::wstring path = KeyPath(key);
  return RegOpenKeyExW(RootKey(root), path.c_str(), 0, KEY_READ, opened.Out()) == ERROR_SUCCESS;
}

bool RegistryCreateKey(RegistryRoot root, const std::string& key) {
  OpenKey opened;
  return Create(root, key, opened);
}

bool RegistryWriteString(RegistryRoot root, const std::string& key, const std::string& valueName,
                         const std::string& value) {
  OpenKey opened;
  if (!Create(root, key, opened)) return false;
  const std::wstring name = win32::Wide(valueName);
  const std::wstring data = win32::Wide(value);
  // The size is in bytes and includes the terminator: "abc" takes (3 + 1) * 2 = 8.
  const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(opened.Get(), name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(data.c_str()), bytes) == ERROR_SUCCESS;
}

std::optional<std::string> RegistryReadString(RegistryRoot root, const std::string& key,
                                              const std::string& valueName) {
  OpenKey opened;
  const std::wstring path = KeyPath(key);
  if (RegOpenKeyExW(RootKey(root), path.c_str(), 0, KEY_READ, opened.Out()) != ERROR_SUCCESS) return std::nullopt;
  const std::wstring name = win32::Wide(valueName);
  // A null name addresses the key's default value.
  const wchar_t* namePtr = name.empty() ? nullptr : name.c_str();
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(opened.Get(), namePtr, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  // Expandable strings are returned as stored, with their %NAME% parts unreplaced.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // Room for a terminator the stored value may lack.
  std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegQueryValueExW(opened.Get(), namePtr, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &got) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // A stored "abc" with its terminator has 8 bytes: the buffer gets 5 characters, 4 remain here,
  // and the cut at the first null leaves 3.
  data.resize(got / sizeof(wchar_t));
  const size_t end = data.find(L'\0');
  if (end != std::wstring::npos) data.resize(end);
  return win32::Utf8(data);
}

bool RegistryDeleteKey(RegistryRoot root, const std::string& key) {
  const std::wstring path = KeyPath(key);
  // An empty path would mean the root itself.
  if (path.empty()) return false;
  // The system refuses a key that still has subkeys.
  return RegDeleteKeyW(RootKey(root), path.c_str()) == ERROR_SUCCESS;
}

}  // namespace platform
