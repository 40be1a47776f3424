#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>

#include "platform/library.h"
#include "platform/files.h"
#include "platform/module.h"

using namespace platform;

namespace {
int Answer() { return 42; }
}  // namespace

TEST(Library, BuiltinFoundByFileNameIgnoringFolderAndCase) {
  // The entry outlives each Library object loaded from it, so the test has to unregister it
  // itself.
  RegisterBuiltinLibrary("WNASPI32.DLL", {{"GetASPI32SupportInfo", reinterpret_cast<void*>(&Answer)}});
  for (const char* path : {"WNASPI32.DLL", "wnaspi32.dll", ".\\WnAspi32.dll", "./wnaspi32.DLL",
                           "C:\\Windows\\System32\\WNASPI32.DLL", "/opt/x/wnaspi32.dll"}) {
    auto lib = Library::Load(path);
    ASSERT_TRUE(lib) << path;
    auto fn = reinterpret_cast<int (*)()>(lib->Symbol("GetASPI32SupportInfo"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(lib->Symbol("SendASPI32Command"), nullptr);
    EXPECT_EQ(lib->Symbol("getaspi32supportinfo"), nullptr);  // symbols keep their case
    EXPECT_TRUE(lib->Release());
    // The object outlives its Release, but finds no symbols from then on.
    EXPECT_EQ(lib->Symbol("GetASPI32SupportInfo"), nullptr);
  }
  // The whole file name has to match; beginning with a registered name is not enough.
  EXPECT_FALSE(Library::Load("WNASPI32.DLL.bak"));
  UnregisterBuiltinLibrary("wnaspi32.dll");
  EXPECT_FALSE(Library::Load("WNASPI32.DLL"));
}

TEST(Library, SystemLoaderForOtherPaths) {
  EXPECT_FALSE(Library::Load("/nonexistent/libnothing.so"));
  EXPECT_FALSE(Library::Load(""));
  auto libc = Library::Load("libc.so.6");
  ASSERT_TRUE(libc);
  EXPECT_NE(libc->Symbol("strlen"), nullptr);
  EXPECT_EQ(libc->Symbol("no_such_symbol_here"), nullptr);
}

TEST(Module, OwnPathIsTheExecutableAndHasNoShortForm) {
  EXPECT_NE(OwnModulePath().find("test_platform"), std::string::npos);
  EXPECT_EQ(ShortPathName("/x/Long Name.txt"), "/x/Long Name.txt");
}

// The folders a library is looked for in are full paths in the system's
// form: the executable's folder stands for the component's and the host's.
TEST(Module, LibraryFoldersAreFullPathsInTheSystemsForm) {
  const std::string exe = OwnModulePath();
  const std::string folder = exe.substr(0, exe.rfind('/'));
  EXPECT_EQ(OwnModuleFolder(), SystemPathFromNative(folder));
  EXPECT_EQ(OwnModuleFolder().substr(0, 3), "C:\\");
  // The character before the last slash ends the folder's name, so equality means no trailing
  // separator: /opt/t/test_platform must give a folder ending in "t".
  EXPECT_EQ(OwnModuleFolder().back(), exe[exe.rfind('/') - 1]);
  EXPECT_EQ(HostProgramFolder(), OwnModuleFolder());
  EXPECT_EQ(SystemFolder(), "C:\\usr\\lib");
}

TEST(Library, SystemLoaderTakesAPathInTheSystemsForm) {
  Dl_info info{};
  // dladdr tells which loaded file holds strlen, which gives a real library path without fixing
  // where the system keeps it.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&strlen), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  const std::string libc = SystemPathFromNative(info.dli_fname);
  ASSERT_EQ(libc.substr(0, 3), "C:\\");
  auto lib = Library::Load(libc);
  ASSERT_TRUE(lib) << libc;
  EXPECT_NE(lib->Symbol("strlen"), nullptr);
  EXPECT_FALSE(Library::Load(OwnModuleFolder() + "\\no_such_library.so"));
}
