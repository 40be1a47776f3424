/*
 * Answers one command block at a time for a simulated optical drive. Execute runs the command
 * through a chain of gates, namely scripted faults, pending unit attention and a running long
 * operation, and the first gate that objects supplies the reply; what passes all of them goes to
 * Dispatch and one handler. The helpers here give handlers readiness and write checks, a choice
 * between the real disc and a simulated copy, and a buffer that drains with the clock. Tray and
 * disc changes drop the simulation, the cue layout and the long operation together, since these
 * describe the disc as it was. Changes to persistent state raise stateChanged.
 */
#include "tools/vrec/drive.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "tools/vrec/bytes.h"
#include "tools/vrec/opcodes.h"

namespace vrec {

// A negative information or progress means absent: its bytes stay zero and its valid bit stays
// clear, so LBA 0 and progress 0 can still be reported as real values.
void BuildSense(const Reply& r, uint8_t out[kSenseLength]) {
  std::memset(out, 0, kSenseLength);
  const bool info = r.information >= 0;
  out[0] = info ? 0xF0 : 0x70;  // current error, fixed format; valid bit with an LBA
  out[2] = r.sense.key;
  if (info) PutBe32(out + 3, uint32_t(r.information));
  // Additional length counts the bytes after byte 7: 18 - 8 = 10.
  out[7] = kSenseLength - 8;
  out[12] = r.sense.asc;
  out[13] = r.sense.ascq;
  if (r.progress >= 0) {
    out[15] = 0x80;  // SKSV: progress indication
    PutBe16(out + 16, uint32_t(r.progress));
  }
}

Reply DataIn(const Command& c, const uint8_t* bytes, size_t len, size_t allocation) {
  Reply r;
  // The smallest of the three limits wins: a 36-byte reply with allocation 96 and a 20-byte buffer
  // yields 20. With a null buffer nothing is copied, but dataInLen still tells the computed
  // length.
  size_t n = std::min({len, allocation, size_t(c.dataInCap)});
  if (n > 0 && c.dataIn) std::memcpy(c.dataIn, bytes, n);
  r.dataInLen = uint32_t(n);
  return r;
}

Reply Check(const Sense& s) {
  Reply r;
  r.status = ScsiStatus::CheckCondition;
  r.sense = s;
  return r;
}

uint64_t Drive::NowMs() {
  using namespace std::chrono;
  // A steady clock does not jump when the wall clock is set, but its values only mean something as
  // differences.
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Drive::Drive() : writeParams(DefaultWriteParams()) {}

// Power-on write parameters: track-at-once with raw 2352-byte blocks, which
// suits no 2048-byte data write until the host sends its own page.
std::array<uint8_t, kWriteParamsPageLength> Drive::DefaultWriteParams() {
  // Bytes not set below stay zero, which also leaves the test-write bit (0x10 of byte 2) off at
  // power-on.
  std::array<uint8_t, kWriteParamsPageLength> p{};
  p[0] = 0x05;
  p[1] = 0x32;
  p[2] = 0x01;  // track at once
  p[3] = 0x04;  // data track
  p[4] = 0x00;  // raw data block
  PutBe16(p.data() + 14, 150);
  return p;
}

void Drive::InsertBlankDisc(Medium m) {
  if (m == Medium::None) {
    RemoveDisc();
    return;
  }
  InsertDisc(Disc::Blank(m));
}

// Leaves the tray as it is. With the tray open neither spin-up nor unit attention is armed here;
// CloseTray arms them once the disc goes in.
void Drive::InsertDisc(const Disc& d) {
  disc = d;
  testShadow_.reset();
  cue_.reset();
  longOp.reset();
  bufferFill_ = 0;
  // A disc just put in spins up before it answers.
  becomingReadyPolls = trayOpen ? 0 : settings.readyPollsAfterLoad;
  unitAttention = !trayOpen && settings.unitAttentionOnLoad;
  stateChanged = true;
}

void Drive::RemoveDisc() {
  disc = Disc();
  testShadow_.reset();
  cue_.reset();
  longOp.reset();
  stateChanged = true;
}

// The disc stays in the open tray; MediumPresent and CheckReady hide it until CloseTray.
void Drive::OpenTray() {
  trayOpen = true;
  testShadow_.reset();
  cue_.reset();
  longOp.reset();
  becomingReadyPolls = 0;
  stateChanged = true;
}

void Drive::CloseTray() {
  // Closing a closed tray must not arm the spin-up polls and unit attention a second time.
  if (!trayOpen) return;
  trayOpen = false;
  if (disc.medium != Medium::None) {
    becomingReadyPolls = settings.readyPollsAfterLoad;
    unitAttention = settings.unitAttentionOnLoad;
  }
  stateChanged = true;
}

uint16_t Drive::CurrentProfile() const {
  if (!MediumPresent() || !DriveReads(settings.kind, disc.medium)) return 0;
  return disc.Info().profile;
}

uint16_t Drive::CurrentWriteSpeed() const {
  const Medium m = MediumPresent() ? disc.medium : Medium::None;
  return SnapSpeed(WriteSpeeds(settings.kind, m), requestedWriteSpeed);
}

// Zero, 0xFFFF or more, and anything at or above the maximum all select the maximum. Lower
// requests are raised to at least 176: with a maximum of 4234, a request of 100 gives 176 and 2000
// stays 2000.
uint16_t Drive::CurrentReadSpeed() const {
  const Medium m = MediumPresent() ? disc.medium : Medium::None;
  uint16_t max = MaxReadSpeed(settings.kind, m);
  if (requestedReadSpeed == 0 || requestedReadSpeed >= 0xFFFF || requestedReadSpeed >= max) return max;
  return uint16_t(std::max<uint32_t>(requestedReadSpeed, 176));
}

uint32_t Drive::BufferSizeBytes() const { return ModelOf(settings.kind).bufferKB * 1024u; }

uint32_t Drive::DrainRateKBps() const {
  if (settings.paceKBps) return settings.paceKBps;
  // The floor of 1 keeps the division in AddToBuffer from dividing by zero.
  return std::max<uint32_t>(CurrentWriteSpeed(), 1);
}

void Drive::ConsumeBufferTime() {
  const uint64_t now = NowMs();
  // A zero stamp means no earlier measurement, so the first call only starts the clock. At 1000
  // kB/s, 50 ms drain 50,000 bytes; the fill is unsigned and therefore stops at 0 instead of
  // wrapping.
  if (bufferStampMs_ != 0 && now > bufferStampMs_) {
    const uint64_t drained = (now - bufferStampMs_) * DrainRateKBps();  // kB/s = bytes per ms
    bufferFill_ = drained >= bufferFill_ ? 0 : bufferFill_ - drained;
  }
  bufferStampMs_ = now;
}

uint32_t Drive::BufferFreeBytes() {
  ConsumeBufferTime();
  // The fill can exceed the size after a paced transfer larger than the whole buffer, so it is
  // capped before subtracting.
  return uint32_t(BufferSizeBytes() - std::min<uint64_t>(bufferFill_, BufferSizeBytes()));
}

// Paced mode holds the write until the buffer has room, as a real drive
// does once its buffer is full; instant mode only shows the fill level.
void Drive::AddToBuffer(uint64_t bytes) {
  ConsumeBufferTime();
  const uint64_t size = BufferSizeBytes();
  if (settings.paceKBps) {
    // Waiting ends at an empty buffer even if the transfer is larger than the buffer, or it would
    // never end. With size 1,000,000, fill 990,000 and 30,000 new bytes, the excess is 20,000: at
    // 1000 kB/s that sleeps 20 + 1 ms, the extra one covering the rounded-down division.
    while (bufferFill_ + bytes > size && bufferFill_ > 0) {
      const uint64_t excess = bufferFill_ + bytes - size;
      std::this_thread::sleep_for(std::chrono::milliseconds(excess / DrainRateKBps() + 1));
      ConsumeBufferTime();
    }
    bufferFill_ += bytes;
  } else {
    bufferFill_ = std::min(size, bufferFill_ + bytes);
  }
}

// Without pacing durationMs is ignored and only the poll count keeps the unit busy. With neither
// polls nor time to wait, no operation is stored and the next command runs normally.
void Drive::StartLongOperation(const Sense& s, uint64_t durationMs) {
  LongOperation op;
  op.sense = s;
  op.pollsLeft = settings.longOpPolls;
  op.startMs = NowMs();
  op.endMs = settings.paceKBps ? op.startMs + durationMs : 0;
  if (op.pollsLeft > 0 || op.endMs > op.startMs) longOp = op;
  stateChanged = true;
}

bool Drive::TestWriting() const {
  return (writeParams[2] & 0x10) != 0 && disc.Info().testWrite && !settings.noTestWrite;
}

// The first test write copies the disc; later ones continue in that copy, so addresses advance
// while the real disc stays untouched. A call outside test mode discards the copy. The reference
// into it is valid only until the copy is reset.
Disc& Drive::WriteTarget() {
  if (!TestWriting()) {
    testShadow_.reset();
    return disc;
  }
  if (!testShadow_) testShadow_ = disc;
  return *testShadow_;
}

// Asking has a side effect: each refusal uses up one poll. With becomingReadyPolls at 2, two calls
// fail and the third moves on to the next check. On false the caller must return r as filled.
bool Drive::CheckReady(Reply& r) {
  if (trayOpen) {
    r = Check(sense::kNoMediumTrayOpen);
    return false;
  }
  if (disc.medium == Medium::None) {
    r = Check(sense::kNoMediumTrayClosed);
    return false;
  }
  if (becomingReadyPolls > 0) {
    --becomingReadyPolls;
    stateChanged = true;
    r = Check(sense::kBecomingReady);
    return false;
  }
  if (settings.notReadyPolls > 0) {
    --settings.notReadyPolls;
    stateChanged = true;
    r = Check(sense::kNotReadyCause);
    return false;
  }
  if (!DriveReads(settings.kind, disc.medium)) {
    r = Check(Sense{key::kNotReady, 0x30, 0x00});  // INCOMPATIBLE MEDIUM INSTALLED
    return false;
  }
  return true;
}

// Judges only drive, medium and write protection, not tray or spin-up, so it does not replace
// CheckReady.
bool Drive::Writable(Reply& r) {
  if (!DriveWrites(settings.kind, disc.medium)) {
    r = Check(sense::kCannotWriteIncompatible);
    return false;
  }
  if (settings.writeProtect) {
    r = Check(sense::kWriteProtected);
    return false;
  }
  return true;
}

namespace {

// Commands a unit answers while it is busy with a long operation.
bool AnsweredDuringLongOperation(uint8_t op) {
  // TEST UNIT READY is absent on purpose of the poll count: each one sent while busy is refused
  // and uses up a poll.
  return op == op::kInquiry || op == op::kRequestSense || op == op::kGetConfiguration ||
         op == op::kGetEventStatusNotification ||
         op == op::kModeSense10 || op == op::kReadBufferCapacity;
}

}  // namespace

// Order matters: a gate that replies leaves the counters of later gates untouched, so a hanging
// command does not count towards trayOpenAfter or busyCommands.
Reply Drive::Execute(const Command& c) {
  Reply r;
  if (c.cdbLen == 0 || c.cdb == nullptr) return Check(sense::kInvalidOpcode);
  const uint8_t opcode = c.cdb[0];

  if (settings.vanished) {
    r.delivery = Delivery::UnitGone;
    return r;
  }
  // Negative means off. At 2, two more commands pass this gate and the third finds the unit gone,
  // as do those after it while vanished stays set.
  if (settings.vanishAfter >= 0) {
    stateChanged = true;
    if (settings.vanishAfter == 0) {
      settings.vanished = true;
      settings.vanishAfter = -1;
      r.delivery = Delivery::UnitGone;
      return r;
    }
    --settings.vanishAfter;
  }
  // Only the chosen opcode counts. Skip 1 and count 2 let the first one through and hang the next
  // two; a negative count is never lowered and hangs every later one.
  if (settings.hangOpcode == opcode && settings.hangCount != 0) {
    stateChanged = true;
    if (settings.hangSkip > 0) {
      --settings.hangSkip;
    } else {
      if (settings.hangCount > 0) --settings.hangCount;
      r.delivery = Delivery::NeverCompletes;
      return r;
    }
  }
  if (settings.trayOpenAfter >= 0) {
    stateChanged = true;
    if (settings.trayOpenAfter == 0) {
      // Someone pressed the button: the tray opens whatever the lock says,
      // the disc stays in it with what was written so far.
      settings.trayOpenAfter = -1;
      // The current command carries on and already meets the open tray; the long operation is gone
      // too, so it cannot mask that.
      OpenTray();
    } else {
      --settings.trayOpenAfter;
    }
  }
  if (!settings.senseScript.Empty()) {
    stateChanged = true;
    // Without an answer for this opcode the command continues through the remaining gates.
    if (std::optional<ScriptAnswer> a = settings.senseScript.Next(opcode)) {
      if (a->busy) {
        r.status = ScsiStatus::Busy;
        return r;
      }
      r = Check(a->sense);
      // A medium error names the first block of the failing transfer.
      if (a->sense.key == key::kMediumError && (opcode == op::kRead10 || opcode == op::kWrite10) && c.cdbLen >= 10)
        r.information = Be32(c.cdb + 2);
      return r;
    }
  }
  // Applies to any opcode and comes before unit attention, which therefore stays pending.
  if (settings.busyCommands > 0) {
    --settings.busyCommands;
    stateChanged = true;
    r.status = ScsiStatus::Busy;
    return r;
  }
  // Polled event status is how a host learns of the change: it keeps the attention.
  if (unitAttention && opcode != op::kInquiry && opcode != op::kRequestSense &&
      opcode != op::kGetConfiguration && opcode != op::kGetEventStatusNotification) {
    // Reported once: the refused command is not run, and the host has to send it again.
    unitAttention = false;
    stateChanged = true;
    return Check(sense::kMediumMayHaveChanged);
  }
  if (longOp) {
    const uint64_t now = NowMs();
    // Here due means still busy: both the poll count and the end time must be used up before the
    // operation is over.
    const bool due = longOp->pollsLeft > 0 || now < longOp->endMs;
    if (!due) {
      longOp.reset();
      stateChanged = true;
    } else if (!AnsweredDuringLongOperation(opcode)) {
      // The reply is built first because the reset below destroys the stored sense. With two polls
      // and no pacing, the second refusal ends the operation and the third command runs.
      Reply busy = Check(longOp->sense);
      if (longOp->pollsLeft > 0) --longOp->pollsLeft;
      if (longOp->pollsLeft == 0 && now >= longOp->endMs) longOp.reset();
      stateChanged = true;
      return busy;
    }
  }
  return Dispatch(c);
}

// Readiness has not been checked at this point, as some commands must work without a disc; a
// handler that needs the medium has to call CheckReady itself.
Reply Drive::Dispatch(const Command& c) {
  switch (c.cdb[0]) {
    case op::kTestUnitReady: return TestUnitReady(c);
    case op::kRezeroUnit: return RezeroUnit(c);
    case op::kRequestSense: return RequestSense(c);
    case op::kFormatUnit: return FormatUnit(c);
    case op::kInquiry: return Inquiry(c);
    case op::kStartStopUnit: return StartStopUnit(c);
    case op::kPreventAllow: return PreventAllow(c);
    case op::kReadFormatCapacities: return ReadFormatCapacities(c);
    case op::kReadCapacity: return ReadCapacity(c);
    case op::kRead10: return Read10(c);
    case op::kWrite10: return Write10(c);
    case op::kSynchronizeCache: return SynchronizeCache(c);
    case op::kReadToc: return ReadToc(c);
    case op::kGetConfiguration: return GetConfiguration(c);
    case op::kReadDiscInformation: return ReadDiscInformation(c);
    case op::kReadTrackInformation: return ReadTrackInformation(c);
    case op::kReserveTrack: return ReserveTrack(c);
    case op::kSendOpcInformation: return SendOpcInformation(c);
    case op::kModeSelect10: return ModeSelect10(c);
    case op::kModeSense10: return ModeSense10(c);
    case op::kCloseTrackSession: return CloseTrackSession(c);
    case op::kReadBufferCapacity: return ReadBufferCapacity(c);
    case op::kBlank: return Blank(c);
    case op::kSetStreaming: return SetStreaming(c);
    case op::kSetCdSpeed: return SetCdSpeed(c);
    case op::kSendDvdStructure: return SendDvdStructure(c);
    case op::kGetEventStatusNotification: return GetEventStatusNotification(c);
    case op::kGetPerformance: return GetPerformance(c);
    case op::kReadDvdStructure: return ReadDvdStructure(c);
    case op::kReadHeader: return ReadHeader(c);
    case op::kSendCueSheet: return SendCueSheet(c);
    case op::kReadCd: return ReadCd(c);
    case op::kReadCdMsf: return ReadCdMsf(c);
    default: return Check(sense::kInvalidOpcode);
  }
}

}  // namespace vrec
