#pragma once
// What the tests tell the POSIX file layer: Windows attributes, where the
// network paths live, a hold before every read, and a hold or a failure
// of a flush, a close or a move into another file's place. Each setter plugs this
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
// Called before a flush or a close of a file with the file's native path,
// and before a file is moved into another's place with the native path of
// the place; an errno value fails the call with that error (a close still
// closes), 0 lets it go on. A test may block in it as a slow share does.
enum class FileCall { Flush, Close, Replace };
using CallHook = std::function<int(FileCall call, const std::string& nativePath)>;
void SetCallHook(CallHook hook);  // empty hook: none

}  // namespace standin
