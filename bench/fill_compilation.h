#pragma once
// The benchmarks fill the compilation as the service does for a backup:
// every folder by its last name with all it holds, then every item as a file;
// the compilation of an image keeps small files' bytes as the service's does.
#include <string>
#include <vector>

#include "image/burner.h"
#include "platform/files.h"

enum class FillFor { Image, Burn };

inline void FillCompilationAsTheService(TBurner& burner, const std::vector<std::string>& nativeItems, FillFor purpose) {
  burner.ClearCompilation(600000, 20000);
  burner.ListingContentsBudget = purpose == FillFor::Image ? TBurner::kImageListingContentsBudget : 0;
  for (const std::string& native : nativeItems) {
    const std::string item = platform::SystemPathFromNative(native);
    if (platform::DirectoryExists(item)) {
      burner.LastFolderOnly = true;
      burner.InsertDir("\\", item, "*.*", 63, true, true, false);
    }
    burner.InsertFile("\\", item, false);
  }
}
