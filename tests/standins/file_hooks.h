#pragma once
// What the tests tell the POSIX file layer: Windows attributes, where the
// network paths live, and a hold before every read. Each setter plugs this
// library into the file layer as its host; every hook starts empty.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/files.h"

namespace standin {

// Changes the attributes the search reports for any full system path.
using AttributeHook = std::function<uint32_t(const std::string& systemPath, uint32_t attributes)>;
void SetAttributeHook(AttributeHook hook);  // empty hook: none
// Network paths \\SERVER\SHARE\... map to <folder>/SERVER/SHARE/...; empty: none.
void SetNetworkRoot(const std::string& nativeFolder);
// Called with the handle before every ReadFile; a test may block in it as
// a read from a stalled share or device does.
using ReadHook = std::function<void(platform::FileHandle file)>;
void SetReadHook(ReadHook hook);  // empty hook: none

}  // namespace standin
