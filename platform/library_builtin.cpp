/*
 * Keeps a process-wide table of symbol maps under one mutex. Registering, unregistering and
 * finding all reduce the name to the same key first, so they agree whatever folder or case is
 * given.
 */
#include "platform/library_builtin.h"

#include <mutex>

#include "platform/library.h"
#include "platform/text.h"

namespace platform {
namespace {

struct Builtins {
  std::mutex lock;
  std::map<std::string, std::map<std::string, void*>> byName;  // upper-case file name
};

Builtins& TheBuiltins() {
  // Never deleted, so the table can still be used while other static objects are destroyed at
  // exit.
  static Builtins* builtins = new Builtins;
  return *builtins;
}

std::string FileKey(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  // Both "C:\BIN\Foo.dll" and "foo.DLL" become "FOO.DLL".
  return UpperCase(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

void RegisterBuiltinLibrary(const std::string& fileName, const std::map<std::string, void*>& symbols) {
  Builtins& b = TheBuiltins();
  std::lock_guard<std::mutex> guard(b.lock);
  b.byName[FileKey(fileName)] = symbols;
}

void UnregisterBuiltinLibrary(const std::string& fileName) {
  Builtins& b = TheBuiltins();
  std::lock_guard<std::mutex> guard(b.lock);
  b.byName.erase(FileKey(fileName));
}

std::optional<std::map<std::string, void*>> FindBuiltinLibrary(const std::string& path) {
  const std::string key = FileKey(path);
  // An empty path, or one ending in a slash, names no file.
  if (key.empty()) return std::nullopt;
  Builtins& b = TheBuiltins();
  std::lock_guard<std::mutex> guard(b.lock);
  const auto found = b.byName.find(key);
  if (found == b.byName.end()) return std::nullopt;
  return found->second;
}

}  // namespace platform
