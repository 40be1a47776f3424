#pragma once
// Libraries built into the process (internal to platform/).
#include <map>
#include <optional>
#include <string>

namespace platform {

// The symbols of the built-in library a path names: its file name without
// folders ('/' or '\'), compared without case.
std::optional<std::map<std::string, void*>> FindBuiltinLibrary(const std::string& path);

}  // namespace platform
