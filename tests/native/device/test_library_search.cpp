// Where the transport looks for the library: by full path in the
// component's folder, the host program's folder and the system folder, in
// that order, after a path it is given; never by a bare or relative name,
// which the system loader would also look up in the current folder.
#include <string>
#include <vector>

#include "device_fixture.h"
#include "platform/module.h"

namespace {

using Paths = std::vector<std::string>;

struct SearchCase {
  const char* name;
  std::string dllPath;
  Paths folders;
  Paths expected;
};

TEST(LibraryPaths, FullPathsInTheComponentsTheHostsAndTheSystemFolder) {
  const SearchCase cases[] = {
      {"three folders, in order",
       "",
       {"C:\\1C\\Infobase\\ArkBurn", "C:\\Program Files\\1Cv77\\BIN", "C:\\WINDOWS\\system32"},
       {"C:\\1C\\Infobase\\ArkBurn\\WNASPI32.DLL", "C:\\Program Files\\1Cv77\\BIN\\WNASPI32.DLL",
        "C:\\WINDOWS\\system32\\WNASPI32.DLL"}},
      {"the given path first, as it is given",
       "aspi\\WNASPI32.DLL",
       {"C:\\ArkBurn", "C:\\1Cv77\\BIN", "C:\\WINDOWS\\system32"},
       {"aspi\\WNASPI32.DLL", "C:\\ArkBurn\\WNASPI32.DLL", "C:\\1Cv77\\BIN\\WNASPI32.DLL",
        "C:\\WINDOWS\\system32\\WNASPI32.DLL"}},
      {"the component beside the host: its folder once",
       "",
       {"C:\\1Cv77\\BIN", "c:\\1cv77\\bin", "C:\\WINDOWS\\system32"},
       {"C:\\1Cv77\\BIN\\WNASPI32.DLL", "C:\\WINDOWS\\system32\\WNASPI32.DLL"}},
      {"a folder the system did not give is left out",
       "",
       {"", "\\\\SERVER\\SOFT\\1C", ""},
       {"\\\\SERVER\\SOFT\\1C\\WNASPI32.DLL"}},
      {"a root keeps one separator", "", {"D:", "E:\\"}, {"D:\\WNASPI32.DLL", "E:\\WNASPI32.DLL"}},
      {"no folder at all: no bare name", "", {"", "", ""}, {}},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(aspi::LibraryPaths(c.dllPath, c.folders), c.expected);
  }
}

// A loader that answers nothing, or the fake library at one path, and
// remembers every path it was asked for.
struct RecordingLoader {
  Paths asked;
  std::string answerAt;  // empty: never answers
  aspi::LibraryLoader Loader() {
    return [this](const std::string& path) -> std::unique_ptr<platform::Library> {
      asked.push_back(path);
      if (path != answerAt) return nullptr;
      return platform::Library::Load(aspi::kLibraryTransport);  // the fake library
    };
  }
};

Paths PlatformFolderPaths() {
  return aspi::LibraryPaths("", {platform::OwnModuleFolder(), platform::HostProgramFolder(), platform::SystemFolder()});
}

bool IsFullSystemPath(const std::string& path) {
  const bool drive = path.size() > 3 && path[1] == ':' && path[2] == '\\';
  const bool network = path.size() > 2 && path[0] == '\\' && path[1] == '\\';
  return drive || network;
}

TEST_F(DeviceTest, TheLoaderIsAskedOnlyForFullPathsInTheThreeFolders) {
  const Paths expected = PlatformFolderPaths();
  ASSERT_FALSE(expected.empty());
  // The executable's folder (here the component's and the host's), then the system folder.
  EXPECT_EQ(expected.front(), platform::OwnModuleFolder() + "\\WNASPI32.DLL");
  EXPECT_EQ(expected.back(), platform::SystemFolder() + "\\WNASPI32.DLL");

  RecordingLoader none;
  EXPECT_FALSE(aspi::LoadASPI(false, "", none.Loader()));
  EXPECT_EQ(none.asked, expected);
  for (const std::string& path : none.asked) {
    EXPECT_TRUE(IsFullSystemPath(path)) << path;
    EXPECT_NE(path, ".\\WNASPI32.DLL");
    EXPECT_NE(path, "WNASPI32.DLL");
  }
  EXPECT_EQ(aspi::TransportName(), "");

  // The first folder that has the library ends the search.
  RecordingLoader last;
  last.answerAt = expected.back();
  EXPECT_TRUE(aspi::LoadASPI(false, "", last.Loader()));
  EXPECT_EQ(last.asked, expected);
  EXPECT_EQ(aspi::TransportName(), "WNASPI32.DLL");
  EXPECT_GT(F().supportInfoCalls, 0);
  aspi::ShutdownTransport();

  RecordingLoader first;
  first.answerAt = expected.front();
  EXPECT_TRUE(aspi::LoadASPI(false, "", first.Loader()));
  EXPECT_EQ(first.asked, Paths{expected.front()});
  aspi::ShutdownTransport();

  // A path the product is given is asked for first, as it is.
  RecordingLoader given;
  EXPECT_FALSE(aspi::LoadASPI(false, "D:\\ASPI\\WNASPI32.DLL", given.Loader()));
  Paths withGiven{"D:\\ASPI\\WNASPI32.DLL"};
  withGiven.insert(withGiven.end(), expected.begin(), expected.end());
  EXPECT_EQ(given.asked, withGiven);
}

// The built-in library of the native tree (the fake here, the recorder
// elsewhere) is still found by the system loader's road at these paths.
TEST_F(DeviceTest, TheBuiltInLibraryIsFoundInTheComponentsFolder) {
  EXPECT_TRUE(aspi::LoadASPI(false, ""));
  EXPECT_EQ(aspi::TransportName(), "WNASPI32.DLL");
  EXPECT_GT(F().supportInfoCalls, 0);
}

}  // namespace
