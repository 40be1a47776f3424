/*
 * Turns the host's argument list into a CommandLine, then reads the named scenario, runs it
 * through a Runner and gives back the process exit code. A wrong command line is reported only
 * through the error field, so the caller looks at it before calling RunScenarioFile. Problems
 * found before the run starts go to stderr and give 2, which keeps them apart from the Runner's
 * own codes.
 */
#include "tools/v7host/core/cli.h"

#include <fstream>
#include <sstream>

#include "tools/v7host/core/script.h"
#include "tools/v7host/core/transcript.h"

namespace v7host {

const char* const kCommonUsage =
    "  --stop-on-failure      stop at the first unmet expectation\n"
    "  --transcript FILE      also write the transcript to FILE\n"
    "  --var NAME=VALUE       a text variable for the scenario (${NAME})\n"
    "exit code: 0 passed, 1 failed, 2 usage or file error, 77 skipped (require)\n";

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances the loop index, so the option's value is not seen again as an argument of its own.
    auto next = [&](const char* what) -> std::string {
      if (i + 1 >= args.size()) {
        cl.error = a + " needs " + what;
        return "";
      }
      return args[++i];
    };
    if (a == "--stop-on-failure") {
      cl.run.stopOnFailure = true;
    } else if (a == "--transcript") {
      cl.transcriptPath = next("a file name");
    } else if (a == "--var") {
      std::string nv = next("NAME=VALUE");
      size_t eq = nv.find('=');
      // Only the first "=" separates, so A=b=c sets A to "b=c"; an empty value is accepted, an
      // empty name is not.
      if (eq == std::string::npos || eq == 0) {
        // Keeps the message already set when the value was missing altogether.
        if (cl.error.empty()) cl.error = "--var needs NAME=VALUE";
      } else {
        cl.run.variables[nv.substr(0, eq)] = nv.substr(eq + 1);
      }
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      cl.error = "unknown option " + a;
    } else if (cl.scenarioPath.empty()) {
      cl.scenarioPath = a;
    } else {
      cl.error = "more than one scenario file given";
    }
    if (!cl.error.empty()) return cl;
  }
  if (cl.scenarioPath.empty()) cl.error = "no scenario file given";
  return cl;
}

int RunScenarioText(Driver& driver, const CommandLine& cl, const std::string& text, std::FILE* out,
                    std::FILE* copy) {
  Script script;
  try {
    script = ParseScript(text, cl.scenarioPath);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "v7host: %s\n", e.what());
    return 2;
  }
  Transcript transcript(out);
  if (copy) transcript.AlsoWriteTo(copy);
  Runner runner(driver, transcript, cl.run);
  return runner.Run(script).ExitCode();
}

int RunScenarioFile(Driver& driver, const CommandLine& cl, std::FILE* out) {
  std::ifstream in(cl.scenarioPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "v7host: cannot read %s\n", cl.scenarioPath.c_str());
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::FILE* copy = nullptr;
  if (!cl.transcriptPath.empty()) {
    // Opened only after the scenario could be read, because "wb" empties an existing transcript.
    copy = std::fopen(cl.transcriptPath.c_str(), "wb");
    if (!copy) {
      std::fprintf(stderr, "v7host: cannot write %s\n", cl.transcriptPath.c_str());
      return 2;
    }
  }
  int rc = RunScenarioText(driver, cl, text.str(), out, copy);
  if (copy) std::fclose(copy);
  return rc;
}

}  // namespace v7host
