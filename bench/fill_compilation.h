#pragma once
// The benchmarks fill the compilation as the service does for a backup:
// every folder by its last name with all it holds, then every item as a file.
#include <string>
#include <vector>

#include "image/burner.h"
#include "platform/files.h"

inline void FillCompilationAsTheService(TBurner& burner, const std::vector<std::string>& nativeItems) {
  burner.ClearCompilation(600000, 20000);
  for (const std::string& native : nativeItems) {
    const std::string item = platform::SystemPathFromNative(native);
    if (platform::DirectoryExists(item)) {
      burner.LastFolderOnly = true;
      burner.InsertDir("\\", item, "*.*", 63, true, true, false);
    }
    burner.InsertFile("\\", item, false);
  }
}
