#pragma once
// Loading a library at run time and resolving entry points by name.
#include <map>
#include <memory>
#include <string>

namespace platform {

class Library {
 public:
  // nullptr when the system gives no handle.
  static std::unique_ptr<Library> Load(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void* Symbol(const char* name) const;  // nullptr when missing
  bool Release();                        // FreeLibrary; the destructor releases otherwise

  struct Impl;
  explicit Library(std::unique_ptr<Impl> impl);
 private:
  std::unique_ptr<Impl> impl_;
};

// Libraries built into the process (the virtual recorder's in-process
// transport on the POSIX side), matched by file name without folder,
// ignoring case, before the system loader is asked. Symbols keep their case.
void RegisterBuiltinLibrary(const std::string& fileName, const std::map<std::string, void*>& symbols);
void UnregisterBuiltinLibrary(const std::string& fileName);

}  // namespace platform
