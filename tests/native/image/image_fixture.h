#pragma once
// Shared helpers of the image tests: a scratch folder of real files, a
// burner that records its debug messages, and search records made by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "image/burner.h"
#include "platform/files.h"

// A burner that keeps every debug message.
class TestBurner : public TBurner {
 public:
  TestBurner() {
    OnDebugMessage = [this](void*, const std::string& msg, uint8_t type) { messages.emplace_back(msg, type); };
  }
  bool HasMessage(const std::string& text, uint8_t type) const {
    for (const auto& m : messages)
      if (m.first == text && m.second == type) return true;
    return false;
  }
  std::vector<std::pair<std::string, uint8_t>> messages;
};

// A search record as the file search gives it.
inline platform::FileFindData Rec(const std::string& name, uint64_t size = 0, uint32_t attributes = 0x20,
                                  const std::string& alternate = std::string()) {
  platform::FileFindData r;
  r.name = name;
  r.alternateName = alternate;
  r.size = size;
  r.attributes = attributes;
  r.dosTime = (uint32_t(25) << 25) | (uint32_t(6) << 21) | (uint32_t(15) << 16) | (uint32_t(10) << 11) |
              (uint32_t(30) << 5) | 10;  // 15 June 2005 10:30:20
  return r;
}

inline platform::FileFindData FolderRec(const std::string& name, const std::string& alternate = std::string()) {
  return Rec(name, 0, 0x10, alternate);
}

// A scratch folder under /tmp, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/arkburn-image-XXXXXX";
    native_ = mkdtemp(pattern);
  }
  ~ScratchFolder() {
    std::string cmd = "rm -rf '" + native_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  // Writes a file (parent folders made), the path relative to the folder with '/'.
  std::string File(const std::string& relative, const std::string& content) {
    std::string path = native_ + "/" + relative;
    MakeParents(path);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string Folder(const std::string& relative) {
    std::string path = native_ + "/" + relative;
    MakeParents(path + "/x");
    return path;
  }
  const std::string& Native() const { return native_; }
  // The system form ("C:\tmp\...") of a path below the folder.
  std::string System(const std::string& relative = std::string()) const {
    return platform::SystemPathFromNative(relative.empty() ? native_ : native_ + "/" + relative);
  }

 private:
  static void MakeParents(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i)
      if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
  std::string native_;
};

// Names of a folder's chain, in chain order.
inline std::vector<std::string> ChainNames(const TFolderEntry* dir) {
  std::vector<std::string> names;
  for (const TFileEntry* e = dir->FirstEntry; e; e = e->Next) names.push_back(e->LongName);
  return names;
}
