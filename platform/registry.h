#pragma once
// The registry. POSIX has none: the native tree's stand-in library keeps
// one in memory there (tests/standins).
#include <optional>
#include <string>

namespace platform {

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine };

// Key paths use backslashes; a leading backslash is allowed. Value name ""
// is the key's default value. All return false when the system refuses.
bool RegistryKeyExists(RegistryRoot root, const std::string& key);
bool RegistryCreateKey(RegistryRoot root, const std::string& key);
bool RegistryWriteString(RegistryRoot root, const std::string& key,
                         const std::string& valueName, const std::string& value);
std::optional<std::string> RegistryReadString(RegistryRoot root, const std::string& key,
                                              const std::string& valueName);
// Deletes a key that has no sub-keys.
bool RegistryDeleteKey(RegistryRoot root, const std::string& key);

}  // namespace platform
