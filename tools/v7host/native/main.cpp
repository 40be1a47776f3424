// v7host-native: runs a scenario against the service module's table in
// this process (no COM), with the POSIX stand-ins for message boxes and
// the registry.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/v7host/core/cli.h"
#include "tools/v7host/native/table_driver.h"
#ifdef V7HOST_WITH_VREC
#include "tools/vrec/inprocess.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string vrecDir;
  // The environment is read before the arguments, so a --vrec on the command line replaces it.
  if (const char* env = std::getenv("VREC_DIR")) vrecDir = env;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("usage: v7host-native [--vrec DIR] [options] SCENARIO\n"
                  "  --vrec DIR             the virtual recorder of DIR plays WNASPI32.DLL\n"
                  "                         (default: the folder VREC_DIR names, if set)\n%s",
                  v7host::kCommonUsage);
      return 0;
    }
    // A --vrec in last place has no folder after it and goes on to ParseCommandLine like an
    // ordinary argument.
    if (a == "--vrec" && i + 1 < argc) {
      vrecDir = argv[++i];
    } else {
      args.push_back(a);
    }
  }
  v7host::CommandLine cl = v7host::ParseCommandLine(args);
  if (!cl.error.empty()) {
    std::fprintf(stderr, "v7host-native: %s\nusage: v7host-native [options] SCENARIO\n%s", cl.error.c_str(),
                 v7host::kCommonUsage);
    return 2;
  }
  // The recorder is installed before the driver exists, so it is in place when the first scenario
  // command runs. A recorder that was asked for but can't be had ends the run with 2.
  if (!vrecDir.empty()) {
#ifdef V7HOST_WITH_VREC
    std::string error;
    if (!vrec::InstallInProcess(vrecDir, &error)) {
      std::fprintf(stderr, "v7host-native: the virtual recorder in %s: %s\n", vrecDir.c_str(), error.c_str());
      return 2;
    }
    std::printf("the virtual recorder of %s plays WNASPI32.DLL\n", vrecDir.c_str());
#else
    std::fprintf(stderr, "v7host-native: built without the virtual recorder\n");
    return 2;
#endif
  }
  int rc;
  {
    // The inner block destroys the driver, and with it any remaining service module, before
    // UninstallAll takes the recorder away.
    v7host::TableDriver driver;
    rc = v7host::RunScenarioFile(driver, cl, stdout);
  }
#ifdef V7HOST_WITH_VREC
  vrec::UninstallAll();
#endif
  return rc;
}
