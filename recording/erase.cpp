#include "recording/erase.h"

#include <cstring>
#include <vector>

#include "device/mmc_replies.h"
#include "device/sense_codes.h"
#include "device/transport.h"
#include "device/texts.h"
#include "image/burner.h"
#include "platform/dispatcher.h"
#include "recording/engine_state.h"
#include "recording/erase_estimate.h"
#include "recording/parameter_lists.h"
#include "recording/session_start.h"
#include "recording/speed_text.h"
#include "recording/write_thread.h"

namespace recording {
namespace {

constexpr uint32_t kZeroChunkBytes = 65536;
constexpr uint16_t kZeroChunkBlocks = 32;

const uint8_t* ZeroChunk() {
  static const std::vector<uint8_t> zeros(kZeroChunkBytes, 0);
  return zeros.data();
}

bool Ready(TBurner& b) { return b.TestUnitReady(5000) || b.WaitUnitReady(30000, 5000); }

// Why the last erase failed (main thread only).
std::string& FailureText() {
  static std::string text;
  return text;
}

// The drive's answer to a command it did not take; empty when it took it.
std::string RefusalText(const device::CommandOutcome& o) {
  if (o.Good()) return "";
  return o.errorText.empty() ? std::string(device_text::kNoAnswerFromDrive) : o.errorText;
}

const char* const kFormatsNotRead = "READ FORMAT CAPACITIES FAILED";
const char* const kNoFormatOffered = "READ FORMAT CAPACITIES: NO FORMAT OFFERED";

// A BD-RE is erased by formatting it again: the format READ FORMAT
// CAPACITIES offers with spare areas (30h), else the full format (00h),
// over the blocks offered, in the background. Empty when the drive took
// it, else why not.
std::string ReformatBdRe(TBurner& b) {
  std::vector<mmc::FormatCapacity> formats;
  mmc::FormatCapacity current;
  if (!b.ReadFormatCapacityList(formats, current)) return kFormatsNotRead;
  const mmc::FormatCapacity* format = mmc::PreferredBdReFormat(formats);
  if (!format) return kNoFormatOffered;
  FormatList list = MakeFormatList(kFormatImmed, format->Blocks, format->Type, 0);
  return RefusalText(b.FormatUnit(kFormatUnitByte1, &list, sizeof list));
}

// The command that starts the erase; empty when the drive took it, else
// the drive's answer.
std::string SendEraseCommand(TBurner& b, uint16_t discType, uint8_t blankingType) {
  if (discType == dtBDRE) return ReformatBdRe(b);
  if (discType != dtDVDRAM && discType != dtDVDPlusRW) return RefusalText(b.Blank(blankingType));
  if (discType == dtDVDRAM && blankingType == 1) {
    for (uint32_t i = 0; i <= 10; ++i) b.Write10(i * kZeroChunkBlocks, kZeroChunkBlocks, ZeroChunk(), kZeroChunkBytes);
    b.SynchronizeCache(30000, false);
    return "";
  }
  if (discType == dtDVDRAM) {
    FormatList list = kDvdRamFormat;
    return RefusalText(b.FormatUnit(kFormatUnitByte1, &list, sizeof list));
  }
  FormatList list = kDvdPlusRwFormat;
  if (b.FormatUnit(kFormatUnitByte1, &list, sizeof list).Good()) return "";
  b.RezeroUnit();
  Engine().Sleep(Engine().Timing.eraseFormatRetryMs);
  return RefusalText(b.FormatUnit(kFormatUnitByte1, &list, sizeof list));
}

}  // namespace

bool StartErase(TBurner& burner, uint8_t blankingType) {
  if (RecordingBusy()) {
    burner.DebugMsg("ERASE REFUSED: A RECORDING OR AN ERASE IS RUNNING", 4);
    return false;
  }
  ReleaseEndedThreads();
  EngineState& e = Engine();
  burner.TestUnitReady(5000);
  burner.LoadEject(false);
  const uint16_t discType = burner.GetDiscType();
  CurrentDiscType = discType;
  // A write-once disc keeps what it holds for good: nothing is sent.
  if (IsWriteOnceOnly(discType)) {
    burner.DebugMsg(">>> " + device_text::WriteOnceNotErasedText(DiscTypeName(discType)), 4);
    return false;
  }
  if (!Ready(burner)) return false;
  if (discType != dtDVDRAM) {
    burner.SetCDSpeed(burner.ReadSpeed, burner.WriteSpeed());
    burner.SetWriteParameters(false, false, discType, burner.FinalizeDisc);
  }
  const uint16_t speed = burner.GetCurrentWriteSpeed();
  if (!Ready(burner)) return false;
  burner.DebugMsg(">>> " + device_text::StartingEraseProcessText(DiscTypeName(discType),
                                                             EraseStartSpeedText(discType, speed)),
                  1);
  const std::string refused = SendEraseCommand(burner, discType, blankingType);
  if (!refused.empty()) {
    burner.Erasing = false;
    FailureText() = refused;
    if (burner.OnEraseDone) burner.OnEraseDone(&burner, true);
    return false;
  }
  e.ActiveEraser.reset(
      new TEraseThread(burner, discType, blankingType, EraseEstimatedSeconds(discType, blankingType)));
  burner.Erasing = true;
  e.ActiveEraser->Start();
  return true;
}

const std::string& EraseFailureText() { return FailureText(); }

int32_t EraseProgress(const TBurner& burner) {
  const EngineState& e = Engine();
  // Zero needs Erasing cleared and the thread ended; between the two the final 100 is still
  // returned.
  if (!e.ActiveEraser || (!burner.Erasing && e.ActiveEraser->Ended())) return 0;
  return e.ActiveEraser->Progress;
}

TEraseThread::TEraseThread(TBurner& burner, uint16_t discType, uint8_t blankingType, uint16_t estimatedSeconds)
    : DiscType(discType),
      BlankingType(blankingType),
      EstimatedSeconds(estimatedSeconds),
      burner_(burner),
      finalizeDisc_(burner.FinalizeDisc) {}

TEraseThread::~TEraseThread() { thread_.reset(); }

void TEraseThread::Start() {
  thread_.reset(new platform::Thread([this] { Execute(); }, platform::ThreadPriority::Normal));
}

bool TEraseThread::WaitUntilEnded(unsigned timeoutMs) { return ended_ || endedEvent_.Wait(timeoutMs); }

void TEraseThread::Percent() { Progress = EraseProgressPercent(elapsed_, EstimatedSeconds); }

// Asks at least once, even with the budget spent. With step 2 and an estimate of 150, starting
// from 0, the 76th poll brings elapsed_ to 152 and ends the loop. A ready drive or an error other
// than NOT READY ends it sooner.
void TEraseThread::PollUnitReady(double step) {
  EngineState& e = Engine();
  device::CommandOutcome o;
  do {
    Percent();
    elapsed_ += step;
    o = burner_.TestUnitReady(5000);
    if (!o && !e.Sleep(e.Timing.erasePollMs)) return;
  } while (o.NotReady() && elapsed_ <= EstimatedSeconds);
}

// Each poll counts one second but pauses two by default, so an estimate of 600 allows 601 polls,
// some 20 minutes. After the long pause the drive is asked again in case it has gone back to NOT
// READY.
void TEraseThread::WaitDvdRw() {
  EngineState& e = Engine();
  device::CommandOutcome o;
  do {
    Percent();
    elapsed_ += 1;
    o = burner_.TestUnitReady(5000);
    if (!o && !e.Sleep(e.Timing.erasePollMs)) return;
    Percent();
  } while (o.NotReady() && elapsed_ <= EstimatedSeconds);
  if (!e.Sleep(e.Timing.eraseLongWaitMs)) return;
  PollUnitReady(1);
}

bool TEraseThread::WaitWhileFormatting(device::CommandOutcome* last) {
  EngineState& e = Engine();
  do {
    if (!e.Sleep(e.Timing.erasePollMs)) return false;
    elapsed_ += 2;
    *last = burner_.RefreshDiscInformation();
    Percent();
  } while (last->NotReady() && elapsed_ <= EstimatedSeconds);
  return true;
}

void TEraseThread::ZeroWritesDvdPlusRw() {
  EngineState& e = Engine();
  device::CommandOutcome o;
  if (!WaitWhileFormatting(&o)) return;
  const uint32_t last = BlankingType == 1 ? 64 : 71000;
  for (uint32_t i = 0; i <= last; ++i) {
    if (e.Stopping) return;
    if (!burner_.Write10(i * kZeroChunkBlocks, kZeroChunkBlocks, ZeroChunk(), kZeroChunkBytes)) return;
  }
  e.Sleep(e.Timing.eraseWriteSettleMs);
  elapsed_ += 1;
  Percent();
  burner_.SynchronizeCache(30000, false);
  burner_.CloseTrackSessionRaw(false, 3, 0, 0, 0);
}

void TEraseThread::ZeroWritesBdRe() {
  EngineState& e = Engine();
  // The format runs while the drive answers NOT READY, bounded by the
  // estimate. A quick reformat leaves the old blocks readable: the volume
  // descriptors and what follows them are overwritten with zeros, so that
  // no reader finds the earlier backup. A write or a flush that fails
  // leaves the disc not known to be blank: the erase ends with an error.
  device::CommandOutcome o;
  if (!WaitWhileFormatting(&o)) return;
  if (o.NotReady()) {
    WithError = true;
    return;
  }
  for (uint32_t i = 0; i <= 64; ++i) {
    if (e.Stopping) return;
    if (!burner_.Write10(i * kZeroChunkBlocks, kZeroChunkBlocks, ZeroChunk(), kZeroChunkBytes)) {
      WithError = true;
      return;
    }
  }
  if (!burner_.SynchronizeCache(30000, false)) WithError = true;
  elapsed_ += 1;
  Percent();
}

void TEraseThread::ZeroWritesDvdRam() {
  for (uint32_t i = 0; i <= 64; ++i)
    burner_.Write10(i * kZeroChunkBlocks, kZeroChunkBlocks, ZeroChunk(), kZeroChunkBytes);
  burner_.SynchronizeCache(30000, false);
}

// elapsed_ carries over from the earlier waits, so little of the estimate may be left here; a loop
// that is reached still makes one pass.
void TEraseThread::WaitForReady() {
  EngineState& e = Engine();
  if (burner_.TestUnitReady(5000) && burner_.RefreshDiscInformation()) return;
  if (DiscType != dtDVDRAM) {
    device::CommandOutcome o;
    do {
      Percent();
      o = burner_.RefreshDiscInformation();
      elapsed_ += 5;
      if (o.NotReady() && !e.Sleep(e.Timing.eraseLongWaitMs)) return;
    } while (o.NotReady() && elapsed_ <= EstimatedSeconds);
  }
  PollUnitReady(2);
  do {
    Percent();
    // Zeroed anew on each pass: if the command fills in nothing, the code reads as 0 and ends the
    // loop.
    alignas(8) uint8_t reply[40] = {};
    burner_.RequestSense(reply, sizeof reply);
    elapsed_ += 2;
    // A current error with a valid information field (response code F0h)
    // still means "working".
    const uint8_t asc = reply[0] == sense::kCurrentErrorValid ? sense::kAscNotReady : reply[sense::kAscByte];
    if (!e.Sleep(e.Timing.erasePollMs)) return;
    // Done, or no disc any more (the tray was opened): nothing to wait for.
    if (asc == 0 || asc == sense::kAscMediumNotPresent) break;
  } while (elapsed_ <= EstimatedSeconds);
}

std::string TEraseThread::DriveOrDiscLost() {
  // A unit that no longer answers (no sense at all) or whose tray was
  // opened did not finish the erase: the disc is not known to be blank.
  const device::CommandOutcome o = burner_.TestUnitReady(5000);
  if (o) return "";
  if (o.HasSense() && o.Asc() != sense::kAscMediumNotPresent) return "";
  return o.errorText.empty() ? std::string(device_text::kNoAnswerFromDrive) : o.errorText;
}

void TEraseThread::Execute() {
  EngineState& e = Engine();
  elapsed_ = 0;
  Progress = 0;
  if (DiscType == dtDVDRWRestricted || DiscType == dtDVDRWSequential) {
    WaitDvdRw();
  } else if (DiscType == dtDVDPlusRW) {
    ZeroWritesDvdPlusRw();
  } else if (DiscType == dtBDRE) {
    ZeroWritesBdRe();
  } else if (DiscType == dtDVDRAM && BlankingType == 1) {
    ZeroWritesDvdRam();
  }
  if (SlowReadyFamily && !e.Stopping) {
    PollUnitReady(2);
    burner_.RefreshDiscInformation();
    e.Sleep(e.Timing.eraseLongWaitMs);
  }
  if (!e.Stopping) WaitForReady();
  std::string lost;
  if (!e.Stopping) lost = DriveOrDiscLost();
  if (!lost.empty()) WithError = true;
  if (aspi::TransportName() == aspi::kEmulationTransport) aspi::ReloadASPI();
  Progress = 100;
  RestoreDrive(burner_, finalizeDisc_);
  // Erasing is cleared on the main thread, right before OnEraseDone, so
  // that a progress poll in between still sees the erase and its 100.
  TBurner* burner = &burner_;
  const bool withError = WithError;
  try {
    platform::RunOnMainThread([this, burner, withError, lost] {
      burner->Erasing = false;
      FailureText() = lost;
      if (burner->OnEraseDone) burner->OnEraseDone(burner, withError);
      reported_ = true;
    });
  } catch (...) {
    // A failing handler must not keep the thread from ending.
  }
  reported_ = true;
  ended_ = true;
  endedEvent_.Set();
}

}  // namespace recording
