// v7host.exe: a stand-in for the 1C:Enterprise 7.7 host. Registers the
// component if asked, creates it through COM by ProgID, initialises it with
// a connection object of its own and runs a scenario file against it,
// printing a transcript of every call.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/v7host/core/cli.h"
#include "tools/v7host/win/com_driver.h"
#include "tools/v7host/win/wintext.h"

namespace {

// Covers only the options handled in wmain; kCommonUsage is printed after it for those that
// ParseCommandLine handles.
const char kUsage[] =
    "usage: v7host.exe [options] SCENARIO\n"
    "  --dll PATH             the component's DLL (registration, DllCanUnloadNow)\n"
    "  --progid PROGID        the class to create (default AddIn.arkburn)\n"
    "  --register             DllRegisterServer of --dll before the scenario\n"
    "  --unregister           DllUnregisterServer of --dll after the scenario\n"
    "  --no-services          the connection object offers no host service\n";

// Appends the raw bytes to text. Binary mode leaves line ends and UTF-8 sequences as they are in
// the file.
bool ReadFile(const std::wstring& path, std::string& text) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The transcript is UTF-8 with plain line feeds, whatever the console.
  _setmode(_fileno(stdout), _O_BINARY);
  // Arguments not recognised here are collected in order and left to ParseCommandLine, which also
  // supplies the scenario path.
  std::vector<std::string> rest;
  std::string dll, progId;
  bool doRegister = false, doUnregister = false, noServices = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = v7host::Utf8(argv[i]);
    // The bound check keeps argv[++i] inside the array. A trailing --dll with no value fails it
    // and ends up in rest.
    if ((a == "--dll" || a == "--progid") && i + 1 < argc) {
      (a == "--dll" ? dll : progId) = v7host::Utf8(argv[++i]);
    } else if (a == "--register") {
      doRegister = true;
    } else if (a == "--unregister") {
      doUnregister = true;
    } else if (a == "--no-services") {
      noServices = true;
    } else if (a == "--help" || a == "-h") {
      std::printf("%s%s", kUsage, v7host::kCommonUsage);
      return 0;
    } else {
      rest.push_back(a);
    }
  }
  v7host::CommandLine cl = v7host::ParseCommandLine(rest);
  if (!cl.error.empty()) {
    std::fprintf(stderr, "v7host: %s\n%s%s", cl.error.c_str(), kUsage, v7host::kCommonUsage);
    // Exit code 2 is used for failures before the driver exists, such as bad arguments, unreadable
    // files or no COM; a failed registration gives 1.
    return 2;
  }
  std::string text;
  // The scenario is read before the transcript is opened, since opening with wb empties an
  // existing file: a mistyped scenario path leaves the old transcript intact.
  if (!ReadFile(v7host::Wide(cl.scenarioPath), text)) {
    std::fprintf(stderr, "v7host: cannot read %s\n", cl.scenarioPath.c_str());
    return 2;
  }
  FILE* copy = nullptr;
  if (!cl.transcriptPath.empty()) {
    copy = _wfopen(v7host::Wide(cl.transcriptPath).c_str(), L"wb");
    if (!copy) {
      std::fprintf(stderr, "v7host: cannot write %s\n", cl.transcriptPath.c_str());
      return 2;
    }
  }

  // The host's main thread is a single-threaded apartment.
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    std::fprintf(stderr, "v7host: CoInitialize failed: %s\n", v7host::HResultName(hr).c_str());
    return 2;
  }
  int rc;
  {
    // The inner scope destroys the driver, and with it the connection's windows, before
    // CoUninitialize closes the apartment.
    v7host::ComDriver driver;
    if (!dll.empty()) driver.UseDll(dll);
    if (!progId.empty()) driver.UseProgId(progId);
    if (noServices) driver.OfferServices({});
    rc = 0;
    if (doRegister) {
      try {
        hr = driver.Register();
      } catch (const v7host::HostError& e) {
        std::printf("ERROR: host: %s\n", e.what());
        // A host error is turned into E_FAIL, so the transcript line and the exit code below treat
        // it like a failing DLL call.
        hr = E_FAIL;
      }
      std::printf("DllRegisterServer(%s) -> %s\n", dll.c_str(), v7host::HResultName(hr).c_str());
      // Compares with S_OK rather than using FAILED, so a success code such as S_FALSE also counts
      // as a failed registration.
      if (hr != S_OK) rc = 1;
    }
    // Skipped when registration failed. The unregister step below still runs in that case, so a
    // half-finished registration gets a chance to be removed.
    if (rc == 0) rc = v7host::RunScenarioText(driver, cl, text, stdout, copy);
    if (doUnregister) {
      try {
        hr = driver.Unregister();
      } catch (const v7host::HostError& e) {
        std::printf("ERROR: host: %s\n", e.what());
        hr = E_FAIL;
      }
      std::printf("DllUnregisterServer(%s) -> %s\n", dll.c_str(), v7host::HResultName(hr).c_str());
      // An earlier non-zero code is kept, so a failed unregistration does not hide the scenario's
      // own result.
      if (hr != S_OK && rc == 0) rc = 1;
    }
  }
  if (copy) fclose(copy);
  CoUninitialize();
  std::fflush(stdout);
  return rc;
}
