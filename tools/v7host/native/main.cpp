// v7host-native: runs a scenario against the service module's table in
// this process (no COM), with the POSIX stand-ins for message boxes and
// the registry.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/v7host/core/cli.h"
#include "tools/v7host/native/table_driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("usage: v7host-native [options] SCENARIO\n%s", v7host::kCommonUsage);
    return 0;
  }
  v7host::CommandLine cl = v7host::ParseCommandLine(args);
  if (!cl.error.empty()) {
    std::fprintf(stderr, "v7host-native: %s\nusage: v7host-native [options] SCENARIO\n%s", cl.error.c_str(),
                 v7host::kCommonUsage);
    return 2;
  }
  v7host::TableDriver driver;
  return v7host::RunScenarioFile(driver, cl, stdout);
}
