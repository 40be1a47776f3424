#pragma once
// The command line both hosts share:
//   [--stop-on-failure] [--transcript FILE] [--var NAME=VALUE]... SCENARIO
// Host-specific options are taken out by the host first.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/v7host/core/driver.h"
#include "tools/v7host/core/runner.h"

namespace v7host {

struct CommandLine {
  RunOptions run;
  std::string scenarioPath;
  std::string transcriptPath;
  std::string error;  // not empty when the command line is wrong
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
// Runs the scenario text (UTF-8); `copy` (may be null) gets the transcript
// too. The exit code of the host.
int RunScenarioText(Driver& driver, const CommandLine& cl, const std::string& text, std::FILE* out,
                    std::FILE* copy);
// Reads the scenario file and runs it (file names in the native encoding).
int RunScenarioFile(Driver& driver, const CommandLine& cl, std::FILE* out);
extern const char* const kCommonUsage;

}  // namespace v7host
