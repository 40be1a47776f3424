#pragma once
// The registry. On the POSIX side an in-memory stand-in that tests read.
#include <optional>
#include <string>
#include <vector>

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

// POSIX stand-in only (they do nothing against the real registry): every
// key that exists, and a switch that makes every write fail (to test
// registration errors).
std::vector<std::string> RegistryStandInKeys(RegistryRoot root);
void RegistryStandInFailWrites(bool fail);
void RegistryStandInClear();

}  // namespace platform
