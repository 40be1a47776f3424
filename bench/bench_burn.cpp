// bench_burn: one burn of the listed folders and files to the virtual
// recorder inside this process, through the recording engine as the
// service starts it (BurnCompilation, cache thread, write thread).
//
//   bench_burn --dir RECORDER_DIR --medium dvd+r|dvd-r|cd-r [--pace 0|dvd16|cd52|KBPS] [--verify]
//              [--keep-disc] [--keep-earlier] ITEM...
//
// --keep-disc takes the disc the recorder folder holds (a new blank one
// otherwise); --keep-earlier lists the files and folders of its newest
// session in the new one as a burn with KeepEarlierFiles 1 does.
//
// Prints one line of key=value figures:
//   seconds        BurnCompilation called .. OnWriteDone
//   data_MBps      sustained rate of the data phase (first byte written ..
//                  last byte written), MB = 10^6 bytes
//   cpu_ms_per_MB  CPU time of the whole process (engine and the recorder
//                  playing the drive in process) per MB of the image
//   min_fill_pct   at a pace: the lowest drive buffer fill READ BUFFER
//                  CAPACITY reported after the buffer first filled (priming)
//                  and before the last data block went out; -1 in instant mode
//   verify_s       with --verify: the check after the burn (VerifyAfterWrite),
//                  its first READ(10) .. its result; verify_first and
//                  verify_blocks: the blocks it read back
//   total_s        the compilation filled (and the earlier session carried)
//                  .. OnWriteDone: what the burn costs from its list on
//   carry_s        with --keep-earlier: the earlier session read back and
//                  listed; carried: the entries it gave
// At a pace the recorder is switched to instant once the data is out, so
// the closing does not take its real time.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/aspi_records.h"
#include "device/transport.h"
#include "bench/fill_compilation.h"
#include "image/burner.h"
#include "platform/dispatcher.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/ptr32.h"
#include "platform/threads.h"
#include "recording/earlier_session.h"
#include "recording/engine_state.h"
#include "recording/session_start.h"
#include "recording/verification.h"
#include "tools/vrec/inprocess.h"
#include "tools/vrec/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// READ BUFFER CAPACITY through the recorder's own ASPI entry, beside the
// device object (its sense and error state belong to the write thread).
class BufferProbe {
 public:
  bool Open() {
    lib_ = platform::Library::Load("WNASPI32.DLL");
    if (!lib_) return false;
    send_ = reinterpret_cast<aspi::SendASPI32CommandFn>(lib_->Symbol("SendASPI32Command"));
    return send_ != nullptr;
  }
  // Fill in percent, -1 when the drive did not answer.
  double FillPercent(uint8_t target) {
    uint8_t data[12] = {};
    aspi::SRB_ExecSCSICmd srb;
    std::memset(&srb, 0, sizeof srb);
    done_.Reset();
    srb.hdr.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    srb.hdr.SRB_Flags = aspi::SRB_DIR_IN | aspi::SRB_EVENT_NOTIFY;
    srb.SRB_Target = target;
    srb.SRB_BufLen = sizeof data;
    srb.SRB_BufPointer = platform::PackPointer(data);
    srb.SRB_SenseLen = 24;
    srb.SRB_CDBLen = 10;
    srb.SRB_PostProc = done_.PostHandle();
    srb.CDBByte[0] = 0x5C;  // READ BUFFER CAPACITY
    srb.CDBByte[8] = sizeof data;
    if (send_(&srb) == aspi::SS_PENDING) done_.Wait(10000);
    if (srb.hdr.SRB_Status != aspi::SS_COMP) return -1;
    const uint32_t size = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
    const uint32_t free = uint32_t(data[8]) << 24 | uint32_t(data[9]) << 16 | uint32_t(data[10]) << 8 | data[11];
    if (size == 0) return -1;
    return 100.0 * double(size - std::min(size, free)) / double(size);
  }

 private:
  std::unique_ptr<platform::Library> lib_;
  aspi::SendASPI32CommandFn send_ = nullptr;
  platform::Event done_{true, false};
};

vrec::Medium MediumOf(const std::string& name) {
  if (name == "dvd-r") return vrec::Medium::DvdR;
  if (name == "cd-r") return vrec::Medium::CdR;
  if (name == "dvd+rw") return vrec::Medium::DvdPlusRw;
  return vrec::Medium::DvdPlusR;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, medium = "dvd+r", pace = "0";
  bool verify = false, keepDisc = false, keepEarlier = false;
  std::vector<std::string> items;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--medium" && i + 1 < argc) medium = argv[++i];
    else if (a == "--pace" && i + 1 < argc) pace = argv[++i];
    else if (a == "--verify") verify = true;
    else if (a == "--keep-disc") keepDisc = true;
    else if (a == "--keep-earlier") keepEarlier = true;
    else items.push_back(a);
  }
  if (dir.empty() || items.empty()) {
    std::fprintf(stderr, "usage: bench_burn --dir RECORDER_DIR --medium dvd+r|dvd-r|cd-r [--pace P] ITEM...\n");
    return 2;
  }
  platform::BindMainThread();
  std::string error;
  auto rec = vrec::InstallInProcess(dir, &error);
  if (!rec || (!keepDisc && !rec->NewDisc(MediumOf(medium), "", &error))) {
    std::fprintf(stderr, "bench_burn: %s\n", error.c_str());
    return 1;
  }
  rec->Modify([&](vrec::Drive& d) {
    d.becomingReadyPolls = 0;
    vrec::SetSetting(d.settings, "knob.pace", pace, nullptr);
  });
  // The engine's polls after the data (closing, draining) come round
  // sooner; the data path is untouched.
  recording::EngineTiming& t = recording::Engine().Timing;
  t.closeRetryMs = 20;
  t.drainStepMs = 20;
  t.formatPollMs = 20;

  TBurner burner(nullptr);
  burner.UnderrunProtection = true;
  burner.WritePostGap = true;
  if (!burner.InitASPI(false, "") || burner.DeviceList.empty()) {
    std::fprintf(stderr, "bench_burn: the recorder is not found\n");
    return 1;
  }
  burner.SetDevice(burner.DeviceList[0]);
  bool done = false;
  std::string doneError;
  burner.OnWriteDone = [&](void*, const std::string& e) {
    doneError = e;
    done = true;
  };
  const auto filling = Clock::now();
  FillCompilationAsTheService(burner, items, FillFor::Burn);
  double carrySeconds = 0;
  int32_t carried = 0;
  if (keepEarlier) {
    const auto c0 = Clock::now();
    const recording::EarlierSession earlier = recording::ReadNewestSession(burner);
    if (earlier.state == recording::EarlierSession::State::ReadFailed) {
      std::fprintf(stderr, "bench_burn: the earlier session does not read at block %lld: %s\n",
                   (long long)earlier.failedBlock, earlier.failedRead.c_str());
      return 1;
    }
    if (earlier.state == recording::EarlierSession::State::Read) {
      const TCarriedCount n = burner.CarryEarlierEntries(earlier.records);
      carried = n.Files + n.Folders;
    }
    carrySeconds = std::chrono::duration<double>(Clock::now() - c0).count();
  }
  recording::MeasureDiscSession(burner);

  const bool paced = pace != "0";
  BufferProbe probe;
  if (paced && !probe.Open()) {
    std::fprintf(stderr, "bench_burn: no ASPI entry for the buffer probe\n");
    return 1;
  }
  std::atomic<bool> sampling{paced};
  std::atomic<double> minFill{101};
  std::atomic<int64_t> total{0};
  std::atomic<bool> primedBuffer{false};
  std::thread sampler([&] {
    while (sampling) {
      const double fill = probe.FillPercent(1);
      const int64_t all = total;
      const bool dataLeft = all == 0 || recording::BytesWritten() < all;
      if (fill >= 90) primedBuffer = true;
      if (primedBuffer && dataLeft && fill >= 0 && fill < minFill) minFill = fill;
      if (all > 0 && !dataLeft) {
        // The data is out: the closing need not take its real time.
        rec->Modify([](vrec::Drive& d) { vrec::SetSetting(d.settings, "knob.pace", "0", nullptr); });
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  Clock::time_point verifyFrom{}, verifyTo{};
  int64_t verifyFirst = 0, verifyBlocks = 0;
  recording::Verification().AfterWrite = verify;
  recording::Verification().OnNotice = [&](const recording::VerifyNotice& n) {
    if (!n.finished) {
      verifyFrom = Clock::now();
      verifyFirst = n.result->firstBlock;
    } else {
      verifyTo = Clock::now();
      verifyBlocks = recording::Verification().BlocksTotal;
      if (!n.result->Clean()) std::fprintf(stderr, "bench_burn: the check found %lld bad blocks\n", (long long)n.result->badBlocks);
    }
  };

  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  Clock::time_point firstAt{}, lastAt{};
  int64_t firstBytes = -1;
  bool started = recording::BurnCompilation(burner);
  total = burner.BlocksToWrite * 2048;
  if (started) {
    platform::PumpMessagesUntil(
        [&] {
          const int64_t w = recording::BytesWritten();
          if (firstBytes < 0 && w > 0) {
            firstBytes = w;
            firstAt = Clock::now();
          }
          if (w >= total && lastAt == Clock::time_point{}) lastAt = Clock::now();
          return done;
        },
        3600 * 1000);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double totalSeconds = std::chrono::duration<double>(Clock::now() - filling).count();
  const double cpu = CpuSeconds() - cpu0;
  sampling = false;
  sampler.join();
  recording::ShutdownRecording();
  const double mb = double(total) / 1e6;
  const double dataSeconds = std::chrono::duration<double>(lastAt - firstAt).count();
  const double dataRate = dataSeconds > 0 ? double(total - firstBytes) / 1e6 / dataSeconds : 0;
  const double fill = minFill > 100 ? -1 : double(minFill);
  std::printf("medium=%s pace=%s MB=%.1f seconds=%.3f data_MBps=%.1f cpu_ms_per_MB=%.2f min_fill_pct=%.1f",
              medium.c_str(), pace.c_str(), mb, seconds, dataRate, mb > 0 ? cpu * 1000 / mb : 0, fill);
  if (verify)
    std::printf(" verify_s=%.3f verify_first=%lld verify_blocks=%lld",
                std::chrono::duration<double>(verifyTo - verifyFrom).count(), (long long)verifyFirst,
                (long long)verifyBlocks);
  std::printf(" total_s=%.3f", totalSeconds);
  if (keepEarlier) std::printf(" carry_s=%.3f carried=%d", carrySeconds, carried);
  std::printf(" error=%s\n", !started && doneError.empty() ? "not started" : doneError.empty() ? "-" : doneError.c_str());
  vrec::UninstallAll();
  aspi::ShutdownTransport();
  return done && doneError.empty() ? 0 : 1;
}
