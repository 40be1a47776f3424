/*
 * Keeps registry keys and their string values in memory for the platform registry calls. Every
 * call first normalises the path, then takes the lock and looks the key up by its upper-case form,
 * while the spelling first used is kept for listing. Creating a key or writing a value also
 * creates the missing parents, and a key with children cannot be deleted, so a stored key always
 * has all its parents stored too.
 */
#include "tests/standins/registry_store.h"

#include <map>
#include <mutex>

#include "platform/text.h"

namespace {

using platform::RegistryRoot;
using platform::UpperCase;

struct Key {
  std::string displayPath;
  std::map<std::string, std::string> values;  // by upper-case name
};

struct Store {
  std::mutex lock;
  std::map<RegistryRoot, std::map<std::string, Key>> keys;  // by upper-case path
  bool failWrites = false;
};

Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

// "\A\\B\" -> "A\B"
std::string Normalise(const std::string& key) {
  std::string out;
  for (char ch : key) {
    // Drops a backslash at the start or right after another one; a last one at the end is removed
    // below.
    if (ch == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += ch;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// The caller holds the lock and passes a normalised, non-empty path. "A\B\C" creates "A", "A\B"
// and "A\B\C" in turn.
void CreateLocked(Store& s, RegistryRoot root, const std::string& path) {
  auto& keys = s.keys[root];
  size_t at = 0;
  while (true) {
    const size_t slash = path.find('\\', at);
    // At the last part slash is npos, and substr then gives the whole path.
    const std::string prefix = path.substr(0, slash);
    const std::string id = UpperCase(prefix);
    // A key already there keeps its first spelling and its values.
    if (keys.find(id) == keys.end()) keys[id].displayPath = prefix;
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
}

}  // namespace

namespace platform {

bool RegistryKeyExists(RegistryRoot root, const std::string& key) {
  const std::string path = Normalise(key);
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  // An empty path means the root itself, which exists even with no keys stored. Creating it
  // succeeds too, but writing to it or deleting it is refused.
  if (path.empty()) return true;
  const auto& keys = s.keys[root];
  return keys.find(UpperCase(path)) != keys.end();
}

bool RegistryCreateKey(RegistryRoot root, const std::string& key) {
  const std::string path = Normalise(key);
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.failWrites) return false;
  if (!path.empty()) CreateLocked(s, root, path);
  return true;
}

bool RegistryWriteString(RegistryRoot root, const std::string& key, const std::string& valueName,
                         const std::string& value) {
  const std::string path = Normalise(key);
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.failWrites || path.empty()) return false;
  CreateLocked(s, root, path);
  s.keys[root][UpperCase(path)].values[UpperCase(valueName)] = value;
  return true;
}

std::optional<std::string> RegistryReadString(RegistryRoot root, const std::string& key,
                                              const std::string& valueName) {
  const std::string path = Normalise(key);
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  const auto& keys = s.keys[root];
  const auto found = keys.find(UpperCase(path));
  // A missing key and a missing value both give nullopt, which a caller can tell from a stored
  // empty string.
  if (found == keys.end()) return std::nullopt;
  const auto value = found->second.values.find(UpperCase(valueName));
  if (value == found->second.values.end()) return std::nullopt;
  return value->second;
}

bool RegistryDeleteKey(RegistryRoot root, const std::string& key) {
  const std::string path = Normalise(key);
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.failWrites || path.empty()) return false;
  auto& keys = s.keys[root];
  const std::string id = UpperCase(path);
  const auto found = keys.find(id);
  if (found == keys.end()) return false;
  const std::string childPrefix = id + "\\";
  // Children need not follow their parent directly: "A", "AB", "A\C" sort in that order, as 'B'
  // comes before the backslash. Searching from "A\" skips "AB" and lands on the first child, if
  // there is one.
  const auto next = keys.lower_bound(childPrefix);
  if (next != keys.end() && next->first.compare(0, childPrefix.size(), childPrefix) == 0) return false;
  // The key's values go with it.
  keys.erase(found);
  return true;
}

}  // namespace platform

namespace standin {

std::vector<std::string> RegistryKeys(platform::RegistryRoot root) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  std::vector<std::string> out;
  // Sorted by upper-case path, so a parent comes before its children.
  for (const auto& entry : s.keys[root]) out.push_back(entry.second.displayPath);
  return out;
}

void FailRegistryWrites(bool fail) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  s.failWrites = fail;
}

void ClearRegistry() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  s.keys.clear();
  s.failWrites = false;
}

}  // namespace standin
