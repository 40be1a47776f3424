// bench_restore: RestoreSession of one session of the virtual recorder's
// disc (a folder a burn left, e.g. bench_burn's) into a new folder, inside
// this process, through the restore the service starts.
//
//   bench_restore --dir RECORDER_DIR [--session N] [--read-pace KBPS] TARGET
//
// Prints one line of key=value figures:
//   seconds   the restore started .. its result reported
//   MB        the files' blocks read (10^6 bytes)
//   MBps      MB / seconds
//   files     files restored of the session's files
//   result    clean, or what the restore said
#include <chrono>
#include <cstdio>
#include <string>

#include "device/transport.h"
#include "image/burner.h"
#include "platform/dispatcher.h"
#include "recording/engine_state.h"
#include "recording/session_restore.h"
#include "tools/vrec/inprocess.h"
#include "tools/vrec/settings.h"

int main(int argc, char** argv) {
  std::string dir, target, readPace = "0";
  int session = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--session" && i + 1 < argc) session = std::stoi(argv[++i]);
    else if (a == "--read-pace" && i + 1 < argc) readPace = argv[++i];
    else target = a;
  }
  if (dir.empty() || target.empty()) {
    std::fprintf(stderr, "usage: bench_restore --dir RECORDER_DIR [--session N] [--read-pace KBPS] TARGET\n");
    return 2;
  }
  platform::BindMainThread();
  std::string error;
  auto rec = vrec::InstallInProcess(dir, &error);
  if (!rec) {
    std::fprintf(stderr, "bench_restore: %s\n", error.c_str());
    return 1;
  }
  rec->Modify([&](vrec::Drive& d) {
    d.becomingReadyPolls = 0;
    vrec::SetSetting(d.settings, "knob.read_pace", readPace, nullptr);
  });
  TBurner burner(nullptr);
  if (!burner.InitASPI(false, "") || burner.DeviceList.empty()) {
    std::fprintf(stderr, "bench_restore: the recorder is not found\n");
    return 1;
  }
  burner.SetDevice(burner.DeviceList[0]);

  bool done = false;
  recording::RestoreResult result;
  recording::Restore().OnFinished = [&](const recording::RestoreResult& r) {
    result = r;
    done = true;
  };
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  std::string why;
  const recording::RestoreStart started = recording::StartRestore(burner, session, target, &why);
  if (started != recording::RestoreStart::Started) {
    std::fprintf(stderr, "bench_restore: the restore did not start (%d) %s\n", int(started), why.c_str());
    return 1;
  }
  platform::PumpMessagesUntil([&] { return done; }, 3600 * 1000);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  recording::ReleaseRestore(false);
  const double mb = double(recording::Restore().BlocksDone) * 2048 / 1e6;
  std::string said = result.Clean() ? "clean" : "faults";
  if (result.aborted) said = "aborted";
  if (result.stopped || result.targetFull) said = "stopped:" + result.stopText;
  std::printf("seconds=%.3f MB=%.1f MBps=%.1f files=%lld/%lld result=%s\n", seconds, mb, seconds > 0 ? mb / seconds : 0,
              (long long)result.filesRestored, (long long)result.filesTotal, said.c_str());
  vrec::UninstallAll();
  aspi::ShutdownTransport();
  return done && result.Clean() ? 0 : 1;
}
