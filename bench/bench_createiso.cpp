// bench_createiso: one CreateISO of the listed folders and files, timed.
//
//   bench_createiso [--path service|engine|auto] -o OUT.iso ITEM...
//
// service: the product's own road, the script method CreateISO called
//          through the service module's table, then the table's
//          IsCreateISONow polled while the main thread serves its messages,
//          as a host does;
// engine:  the recording engine's SaveISOImage on a burner filled the way
//          the service fills it (what the service method ends in);
// auto:    service, and engine when the service method wrote nothing.
//
// Prints one line: "path=... seconds=... fill_seconds=... bytes=... error=...";
// fill_seconds (engine road only) is the part before the writing starts.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/fill_compilation.h"
#include "image/burner.h"
#include "platform/file_stream.h"
#include "platform/dispatcher.h"
#include "platform/files.h"
#include "recording/session_start.h"
#ifdef BENCH_WITH_SERVICE
#include "frame/method_table.h"
#include "service/module_instance.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
  bool ran = false;  // the path produced an image or an error
  double seconds = 0;
  double fillSeconds = -1;  // the engine road: filling the compilation and the layout
  std::string error;
};

int64_t FileBytes(const std::string& native) {
  auto f = TFileStream::Open(platform::SystemPathFromNative(native), fmOpenRead | fmShareDenyNone, nullptr);
  return f ? f->GetSize() : -1;
}

#ifdef BENCH_WITH_SERVICE
bool ReadBoolProp(TMethodTable& table, const char* name) {
  T1CProp* p = table.Prop(table.FindName(1, std::string(name)));
  if (!p) return false;
  Variant v;
  if (!p->GetValue(v)) return false;
  return v.ToInteger() != 0;
}

Outcome ThroughService(const std::vector<std::string>& items, const std::string& out) {
  Outcome r;
  TMethodTable& table = ServiceTable();
  T1CProc* method = table.Method(table.FindName(0, std::string("CreateISO")));
  if (!method || !method->OnExecute) {
    r.error = "no CreateISO in the table";
    return r;
  }
  std::string list;
  for (const std::string& item : items) list += platform::SystemPathFromNative(item) + "\r\n";
  std::vector<Variant> params{Variant(list), Variant(platform::SystemPathFromNative(out))};
  TVectorParams host(params);
  Variant ret;
  const auto t0 = Clock::now();
  method->Execute(host, ret);
  bool sawBusy = false;
  platform::PumpMessagesUntil(
      [&] {
        const bool busy = ReadBoolProp(table, "IsCreateISONow");
        sawBusy = sawBusy || busy;
        return !busy && !recording::WriteSessionRunning();
      },
      3600 * 1000);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.ran = sawBusy || FileBytes(out) > 0;
  DestroyServiceModule();
  return r;
}
#else
Outcome ThroughService(const std::vector<std::string>&, const std::string&) {
  Outcome r;
  r.error = "built without the service module";
  return r;
}
#endif

Outcome ThroughEngine(const std::vector<std::string>& items, const std::string& out) {
  Outcome r;
  TBurner burner(nullptr);
  bool done = false;
  burner.OnWriteDone = [&](void*, const std::string& error) {
    r.error = error;
    done = true;
  };
  burner.OnDebugMessage = [](void*, const std::string& m, uint8_t type) {
    if (type == 3 || type == 4) std::fprintf(stderr, "bench_createiso: %s\n", m.c_str());
  };
  const auto t0 = Clock::now();
  FillCompilationAsTheService(burner, items, FillFor::Image);
  burner.BuildLayout();
  r.fillSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  recording::SaveISOImage(burner, platform::SystemPathFromNative(out));
  platform::PumpMessagesUntil([&] { return done && !recording::WriteSessionRunning(); }, 3600 * 1000);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.ran = true;
  recording::ShutdownRecording();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = "auto", out;
  std::vector<std::string> items;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--path" && i + 1 < argc) path = argv[++i];
    else if (a == "-o" && i + 1 < argc) out = argv[++i];
    else items.push_back(a);
  }
  if (out.empty() || items.empty() || (path != "auto" && path != "service" && path != "engine")) {
    std::fprintf(stderr, "usage: bench_createiso [--path service|engine|auto] -o OUT.iso ITEM...\n");
    return 2;
  }
  platform::BindMainThread();
  platform::DeleteFileAt(platform::SystemPathFromNative(out));
  Outcome r;
  std::string used = path;
  if (path != "engine") {
    r = ThroughService(items, out);
    used = "service";
    if (!r.ran && path == "auto") {
      used = "engine";
      platform::DeleteFileAt(platform::SystemPathFromNative(out));
      r = ThroughEngine(items, out);
    }
  } else {
    r = ThroughEngine(items, out);
  }
  std::printf("path=%s seconds=%.3f fill_seconds=%.3f bytes=%lld error=%s\n", used.c_str(), r.seconds, r.fillSeconds,
              (long long)FileBytes(out), r.error.empty() ? "-" : r.error.c_str());
  return r.ran && r.error.empty() && FileBytes(out) > 0 ? 0 : 1;
}
