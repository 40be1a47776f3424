// The fault matrix: what real drives do to a burn (sense sequences, BUSY,
// long NOT READY, commands that never complete, medium errors at the first,
// a middle and the last block, write protection, a full disc, a drive that
// goes away, a tray opened mid-burn), each on the media where it matters,
// through the component's script table as a 1C script drives it.
//
// Every case checks the outcome the script learns (a retry that succeeds,
// or the exact error text of the session and the log line with errors),
// that write-done comes and the module is idle again, that nothing hangs
// (a watchdog ends the program rather than letting ctest wait), that no
// thread or file handle is left over, and that the next good burn on the
// same drive succeeds. After every burn that succeeds, every file is read
// back byte for byte by isoinfo at the session's start block.
#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "device/device_timing.h"
#include "end_to_end/service_fixture.h"
#include "recording/write_thread.h"
#include "tests/standins/message_boxes.h"

using namespace e2e;
using vrec::Medium;

namespace {

using Knobs = std::vector<std::pair<std::string, std::string>>;

size_t CountEntries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Ends the program when a case outlives its time: a hang must fail the
// run, not hold ctest until its own limit.
class Watchdog {
 public:
  Watchdog(std::string what, unsigned seconds) : what_(std::move(what)) {
    thread_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return disarmed_; })) {
        std::fprintf(stderr, "WATCHDOG: %s still running after %u s\n", what_.c_str(), seconds);
        std::fflush(stderr);
        std::_Exit(3);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      disarmed_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::string what_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool disarmed_ = false;
  std::thread thread_;
};

enum class Op { Burn, BurnIso, Erase };

struct Outcome {
  bool ok = true;            // write-done (or erase-done) without error
  std::string error;         // the session's error text, exact ("" when ok)
  std::string result;        // what the script method returns
};

struct FaultCase {
  const char* name;
  Medium medium;
  Knobs before;              // set right before the command
  Knobs midBurn;             // set once the data is flowing (the burn is paced then)
  Outcome expect;
  Knobs atFinalizing;        // set when the data is out, before the flush and the close
  Op op = Op::Burn;
  int eraseMode = 1;
  // Scene work beyond knobs (a smaller disc, a reference burn ...).
  std::function<void(class FaultFixture&)> arrange;
  bool nextOnFreshDisc = false;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

class FaultFixture : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The drive's minutes in moments: limits and readiness pauses divided.
    device::Timing().divisor = 1000;
    device::Timing().limitFloorMs = 200;
    recording::Engine().Timing.busyRetryLimit = 60;
    recording::Engine().Timing.closeRetryLimit = 60;
  }
  void TearDown() override {
    device::Timing() = device::DeviceTiming();
    ServiceTest::TearDown();
  }

 public:
  void Apply(const Knobs& knobs) {
    for (const auto& [key, value] : knobs) Set(key, value);
  }
  // Every fault off again, the tray closed: what a user does before trying again.
  void ClearFaults() {
    Apply({{"fault.sense_script", "none"}, {"fault.medium_error_lba", "none"}, {"fault.write_protect", "0"},
           {"fault.vanish_after", "-1"}, {"fault.vanished", "0"}, {"fault.tray_open_after", "-1"},
           {"fault.hang_opcode", "none"}, {"fault.hang_count", "1"}, {"fault.hang_skip", "0"},
           {"fault.not_ready_polls", "0"}, {"fault.busy_commands", "0"}, {"fault.plusrw_needs_format", "0"},
           {"knob.long_op_polls", "2"}, {"knob.pace", "0"}});
    rec->Modify([](vrec::Drive& d) {
      if (d.trayOpen) d.CloseTray();
      d.becomingReadyPolls = 0;
      d.unitAttention = false;
      // A paced close takes the drive its own time, which the divided
      // waits do not cover: the user waits for the drive's light.
      d.longOp.reset();
    });
  }

  SourceTree Tree(const std::string& name, uint32_t seed, size_t big) {
    SourceTree t;
    t.root = work + "/" + name;
    mkdir(t.root.c_str(), 0755);
    t.Add("DATA/a.bin", 200000 + seed, seed + 1);
    t.Add("DATA/sub/b.txt", 10, seed + 2);
    if (big) t.Add("DATA/big.bin", big, seed + 3);
    t.Add("REPORT.TXT", 3000 + seed, seed + 4);
    return t;
  }
  static std::string List(const SourceTree& t) { return Sys(t.root + "/DATA") + "," + Sys(t.root + "/REPORT.TXT"); }

  // The module with OnWriteDone and OnEraseDone seen on their way.
  void Module() {
    MakeModule();
    RecordWriteDone(errors);
    // Raised on the write thread once the data is out; it sends nothing
    // to the drive meanwhile.
    module->burner->OnFinalizingTrack = [this](void* s) {
      if (!atFinalizing.empty()) Apply(atFinalizing);
      atFinalizing.clear();
      module->HandleFinalizingTrack(s);
    };
    module->burner->OnEraseDone = [this](void* s, bool withError) {
      errors.push_back(withError ? "with error" : "");
      module->HandleEraseDone(s, withError);
    };
  }

  // BurnDisc as a script calls it, polled until write-done; the result text.
  // With an image file, BurnISO of that file instead.
  std::string Burn(const SourceTree& t, const Knobs& midBurn = {}, const std::string& image = "") {
    const size_t mark = Finishes();
    const size_t before = errors.size();
    const std::string result = image.empty() ? Call("BurnDisc", {List(t), "BACKUP", device, "Max"}).ToText()
                                             : Call("BurnISO", {Sys(image), "BACKUP", device, "Max"}).ToText();
    if (!midBurn.empty()) {
      EXPECT_TRUE(platform::PumpMessagesUntil(
          [&] {
            Call("Position");
            return recording::BytesWritten() > 400000 || errors.size() > before;
          },
          30000));
      Apply(midBurn);
    }
    if (errors.size() == before && (recording::RecordingBusy() || Busy())) {
      EXPECT_TRUE(WaitFinished(mark, 60000)) << "no write-done";
    }
    return result;
  }

  // The write thread ends by itself once it has told its outcome.
  void ExpectIdle() {
    EXPECT_FALSE(Busy());
    if (recording::Engine().ActiveWriter) {
      EXPECT_TRUE(recording::Engine().ActiveWriter->WaitUntilEnded(10000)) << "the write thread did not end";
    }
    EXPECT_FALSE(recording::RecordingBusy());
  }

  std::string ReadBack(const SourceTree& t) {
    return CompareSession(DiscImage(), uint32_t(module->burner->SessionStart), t.files);
  }

  // The number of write commands the burn of `t` sends and the blocks of its session.
  int64_t SessionBlocks() { return module->burner->ImageBlocksToWrite(); }

  // A reference burn on a disc like the case's tells where its last block
  // is; the case's disc is a fresh one with the error on that block.
  void ErrorOnLastBlock(Medium m) {
    const SourceTree ref = Tree("reference", 90, 0);
    Burn(ref);
    ASSERT_FALSE(errors.empty());
    ASSERT_EQ(errors.back(), "");
    const int64_t last = module->burner->SessionStart + SessionBlocks() - 1;
    errors.clear();
    InsertDisc(m);
    Set("fault.medium_error_lba", std::to_string(last));
  }
  std::vector<std::string> errors;
  Knobs atFinalizing;
};

class FaultMatrixTest : public FaultFixture, public ::testing::WithParamInterface<FaultCase> {};

const std::string kWriteError = "WRITER ERROR [MEDIUM ERROR (WRITE ERROR)]";
const std::string kProtected = "WRITER ERROR [DATA PROTECT (WRITE PROTECTED)]";
const std::string kTrayOpen = "WRITER ERROR [NOT READY (MEDIUM NOT PRESENT - TRAY OPEN)]";
const std::string kMediumChanged = "WRITER ERROR [UNIT ATTENTION (NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED)]";
const std::string kOutOfRange = "WRITER ERROR [ILLEGAL REQUEST (LOGICAL BLOCK ADDRESS OUT OF RANGE)]";
const std::string kIllegalMode = "WRITER ERROR [ILLEGAL REQUEST (ILLEGAL MODE FOR THIS TRACK)]";
const std::string kGone = "WRITER ERROR [SELECTION TIMEOUT]";
const std::string kTimedOut = "WRITER ERROR [COMMAND TIMEOUT]";
const std::string kBusyTooLong = "WRITER BUSY/BUFFER FULL";
const Outcome kOk{};
Outcome Fails(const std::string& text) { return Outcome{false, text, ""}; }

const FaultCase kCases[] = {
    // Long write in progress while the drive closes (an immediate close or
    // flush answers NOT READY for many polls): waited for, then success.
    {"LongWriteWhileClosing_CdR", Medium::CdR, {{"knob.long_op_polls", "60"}}, {}, kOk},
    {"LongWriteWhileClosing_CdRw", Medium::CdRw, {{"knob.long_op_polls", "60"}}, {}, kOk},
    {"LongWriteWhileClosing_DvdR", Medium::DvdR, {{"knob.long_op_polls", "60"}}, {}, kOk},
    {"LongWriteWhileClosing_DvdRwSeq", Medium::DvdRwSequential, {{"knob.long_op_polls", "60"}}, {}, kOk},
    {"LongWriteWhileClosing_DvdRwRo", Medium::DvdRwRestricted, {{"knob.long_op_polls", "60"}}, {}, kOk},
    {"LongWriteWhileClosing_DvdPlusR", Medium::DvdPlusR, {{"knob.long_op_polls", "60"}}, {}, kOk},
    {"LongWriteWhileClosing_DvdPlusRw", Medium::DvdPlusRw, {{"knob.long_op_polls", "60"}}, {}, kOk},
    {"LongWriteWhileClosing_DvdRam", Medium::DvdRam, {{"knob.long_op_polls", "60"}}, {}, kOk},
    // The close command itself answered with LONG WRITE IN PROGRESS.
    {"CloseAnswersLongWrite_CdR", Medium::CdR, {{"fault.sense_script", "5B:02/04/08x40"}}, {}, kOk},
    {"CloseAnswersLongWrite_DvdPlusR", Medium::DvdPlusR, {{"fault.sense_script", "5B:02/04/08x40"}}, {}, kOk},
    {"CloseAnswersLongWrite_DvdR", Medium::DvdR, {{"fault.sense_script", "5B:02/04/08x40"}}, {}, kOk},
    {"CloseAnswersLongWrite_DvdRwSeq", Medium::DvdRwSequential, {{"fault.sense_script", "5B:02/04/08x40"}}, {}, kOk},
    // SYNCHRONIZE CACHE answered with LONG WRITE IN PROGRESS many times.
    {"FlushAnswersLongWrite_CdRw", Medium::CdRw, {{"fault.sense_script", "35:02/04/08x40"}}, {}, kOk},
    {"FlushAnswersLongWrite_DvdR", Medium::DvdR, {{"fault.sense_script", "35:02/04/08x40"}}, {}, kOk},
    {"FlushAnswersLongWrite_DvdPlusRw", Medium::DvdPlusRw, {{"fault.sense_script", "35:02/04/08x40"}}, {}, kOk},

    // Write errors: the first, a middle and the last block of the session.
    {"WriteErrorFirstBlock_CdR", Medium::CdR, {{"fault.medium_error_lba", "0"}}, {}, Fails(kWriteError)},
    {"WriteErrorFirstBlock_DvdPlusRw", Medium::DvdPlusRw, {{"fault.medium_error_lba", "0"}}, {}, Fails(kWriteError)},
    {"WriteErrorFirstBlock_DvdRwRo", Medium::DvdRwRestricted, {{"fault.sense_script", "2A:03/0C/00"}}, {},
     Fails(kWriteError)},
    {"WriteErrorMiddle_DvdR", Medium::DvdR, {{"fault.medium_error_lba", "150"}}, {}, Fails(kWriteError)},
    {"WriteErrorMiddle_CdRw", Medium::CdRw, {{"fault.sense_script", "2A@4:03/0C/00"}}, {}, Fails(kWriteError)},
    {"WriteErrorMiddle_DvdRam", Medium::DvdRam, {{"fault.medium_error_lba", "150"}}, {}, Fails(kWriteError)},
    {"WriteErrorLastBlock_DvdPlusR", Medium::DvdPlusR, {}, {}, Fails(kWriteError), {}, Op::Burn, 1,
     [](FaultFixture& t) { t.ErrorOnLastBlock(Medium::DvdPlusR); }},
    {"WriteErrorLastBlock_CdR", Medium::CdR, {}, {}, Fails(kWriteError), {}, Op::Burn, 1,
     [](FaultFixture& t) { t.ErrorOnLastBlock(Medium::CdR); }},
    {"WriteErrorLastBlock_DvdRwSeq", Medium::DvdRwSequential, {}, {}, Fails(kWriteError), {}, Op::Burn, 1,
     [](FaultFixture& t) { t.ErrorOnLastBlock(Medium::DvdRwSequential); }},
    // The drive could not write its buffer out: the flush fails.
    {"WriteErrorOnFlush_CdR", Medium::CdR, {{"fault.sense_script", "35:03/0C/00x2"}}, {}, Fails(kWriteError)},
    // (A DVD-R whose reserved track was written in full and never closed
    // takes no further session: the next burn goes to a fresh disc.)
    {"WriteErrorOnFlush_DvdR", Medium::DvdR, {{"fault.sense_script", "35:03/0C/00x2"}}, {}, Fails(kWriteError), {},
     Op::Burn, 1, nullptr, true},

    // Invalid field in CDB on the preparation commands.
    {"ModeSelectRefused_CdR", Medium::CdR, {{"fault.sense_script", "55:05/24/00x*"}}, {}, Fails(kIllegalMode)},
    {"ModeSelectRefused_DvdPlusRw", Medium::DvdPlusRw, {{"fault.sense_script", "55:05/24/00x*"}}, {}, kOk},
    {"SetCdSpeedRefused_CdRw", Medium::CdRw, {{"fault.sense_script", "BB:05/24/00x*"}}, {}, kOk},
    {"SetStreamingRefused_DvdR", Medium::DvdR, {{"fault.sense_script", "B6:05/24/00x*"}}, {}, kOk},
    {"ReserveTrackRefused_DvdR", Medium::DvdR, {{"fault.sense_script", "53:05/24/00x*"}}, {}, kOk},
    {"OpcRefused_DvdPlusR", Medium::DvdPlusR, {{"fault.sense_script", "54:05/24/00x*"}}, {}, kOk},

    // Medium may have changed in the middle of the data.
    {"UnitAttentionMidBurn_DvdPlusR", Medium::DvdPlusR, {{"fault.sense_script", "2A@5:06/28/00"}}, {},
     Fails(kMediumChanged)},
    {"UnitAttentionMidBurn_CdR", Medium::CdR, {{"fault.sense_script", "2A@5:06/28/00"}}, {}, Fails(kMediumChanged)},

    // BUSY: asked again, then success; for ever: the busy limit.
    {"BusyMidBurn_DvdRwSeq", Medium::DvdRwSequential, {{"fault.sense_script", "2A@3:busyx30"}}, {}, kOk},
    {"BusyOnHeader_DvdPlusRw", Medium::DvdPlusRw, {{"fault.sense_script", "2A:busyx10"}}, {}, kOk},
    {"BusyOnClose_CdRw", Medium::CdRw, {{"fault.sense_script", "5B:busyx20"}}, {}, kOk},
    {"BusyAllCommands_CdR", Medium::CdR, {}, {{"fault.busy_commands", "40"}}, kOk},
    {"BusyWhenTheBurnStarts_DvdRam", Medium::DvdRam, {{"fault.busy_commands", "8"}}, {}, kOk},
    {"MediumChangedWhenTheBurnStarts_CdRw", Medium::CdRw, {{"fault.sense_script", "51:06/28/00,00:06/28/00"}}, {},
     kOk},
    {"BusyForEver_DvdR", Medium::DvdR, {{"fault.sense_script", "2A@3:busyx*"}}, {}, Fails(kBusyTooLong)},

    // Not ready for long in the middle of the data: asked again, success.
    {"NotReadyMidBurn_DvdPlusRw", Medium::DvdPlusRw, {}, {{"fault.not_ready_polls", "50"}}, kOk},
    {"NotReadyMidBurn_CdR", Medium::CdR, {}, {{"fault.not_ready_polls", "50"}}, kOk},

    // Commands that never complete: each waits its time limit.
    {"HangWrite_CdR", Medium::CdR, {{"fault.hang_opcode", "2A"}, {"fault.hang_skip", "3"}}, {}, Fails(kTimedOut)},
    {"HangWrite_DvdPlusRw", Medium::DvdPlusRw, {{"fault.hang_opcode", "2A"}, {"fault.hang_skip", "3"}}, {},
     Fails(kTimedOut)},
    {"HangFlush_CdR", Medium::CdR, {{"fault.hang_opcode", "35"}}, {}, kOk},
    {"HangFlush_DvdR", Medium::DvdR, {{"fault.hang_opcode", "35"}}, {}, kOk},
    {"HangClose_CdR", Medium::CdR, {{"fault.hang_opcode", "5B"}}, {}, kOk},
    {"HangClose_DvdPlusR", Medium::DvdPlusR, {{"fault.hang_opcode", "5B"}}, {}, kOk},
    {"HangDiscInformation_DvdRwRo", Medium::DvdRwRestricted, {{"fault.hang_opcode", "51"}}, {}, kOk},
    {"HangTestUnitReady_CdRw", Medium::CdRw, {{"fault.hang_opcode", "00"}}, {}, kOk},
    {"HangModeSelect_DvdR", Medium::DvdR, {{"fault.hang_opcode", "55"}}, {}, kOk},
    {"HangReserveTrack_DvdR", Medium::DvdR, {{"fault.hang_opcode", "53"}}, {}, kOk},
    {"HangGetConfiguration_DvdPlusRw", Medium::DvdPlusRw, {{"fault.hang_opcode", "46"}}, {}, kOk},
    {"HangBufferCapacity_CdRw", Medium::CdRw, {{"fault.hang_opcode", "5C"}}, {}, kOk},
    {"HangSetCdSpeed_DvdRam", Medium::DvdRam, {{"fault.hang_opcode", "BB"}}, {}, kOk},
    {"HangOpc_DvdR", Medium::DvdR, {{"fault.hang_opcode", "54"}}, {}, kOk},
    {"HangLoad_CdR", Medium::CdR, {{"fault.hang_opcode", "1B"}}, {}, kOk},
    {"HangHeaderWrite_DvdRwRo", Medium::DvdRwRestricted, {{"fault.hang_opcode", "2A"}}, {}, Fails(kTimedOut)},
    {"HangTrackInformation_DvdPlusR", Medium::DvdPlusR, {{"fault.hang_opcode", "52"}}, {}, kOk},

    // Write-protected disc.
    {"WriteProtected_CdR", Medium::CdR, {{"fault.write_protect", "1"}}, {}, Fails(kProtected)},
    {"WriteProtected_DvdPlusRw", Medium::DvdPlusRw, {{"fault.write_protect", "1"}}, {}, Fails(kProtected)},
    {"WriteProtected_DvdRam", Medium::DvdRam, {{"fault.write_protect", "1"}}, {}, Fails(kProtected)},

    // A disc that fills during the burn although the drive reported room
    // for the session (a session too big for the room reported is refused
    // before anything is written, see the source faults).
    {"DiscFillsDuringTheBurn_CdR", Medium::CdR, {{"fault.sense_script", "2A@2:05/21/00x*"}}, {}, Fails(kOutOfRange),
     {}, Op::Burn, 1, {}, true},
    {"DiscFillsDuringTheBurn_DvdPlusR", Medium::DvdPlusR, {{"fault.sense_script", "2A@2:05/21/00x*"}}, {},
     Fails(kOutOfRange), {}, Op::Burn, 1, {}, true},

    // The tray opened in the middle of the data.
    {"TrayOpenedMidBurn_CdR", Medium::CdR, {}, {{"fault.tray_open_after", "2"}}, Fails(kTrayOpen)},
    {"TrayOpenedMidBurn_DvdR", Medium::DvdR, {}, {{"fault.tray_open_after", "2"}}, Fails(kTrayOpen)},
    {"TrayOpenedMidBurn_DvdPlusRw", Medium::DvdPlusRw, {}, {{"fault.tray_open_after", "2"}}, Fails(kTrayOpen)},

    // The drive goes away in the middle of the data.
    {"VanishesMidBurn_CdR", Medium::CdR, {}, {{"fault.vanish_after", "2"}}, Fails(kGone)},
    {"VanishesMidBurn_DvdR", Medium::DvdR, {}, {{"fault.vanish_after", "2"}}, Fails(kGone)},
    {"VanishesMidBurn_DvdPlusRw", Medium::DvdPlusRw, {}, {{"fault.vanish_after", "2"}}, Fails(kGone)},

    // An erase whose BLANK never completes: after its time limit it counts
    // as refused and the erase ends with errors.
    {"HangBlank_CdRw", Medium::CdRw, {{"fault.hang_opcode", "A1"}}, {},
     Outcome{false, "with error", "Условия проверены;"}, {}, Op::Erase, 1},

    // ... or while it closes the session: no success.
    {"VanishesWhileClosing_DvdPlusR", Medium::DvdPlusR, {}, {}, Fails(kGone), {{"fault.vanish_after", "1"}}},
    {"VanishesWhileClosing_CdRw", Medium::CdRw, {}, {}, Fails(kGone), {{"fault.vanish_after", "1"}}},
    {"TrayOpenedWhileClosing_CdR", Medium::CdR, {}, {}, Fails(kTrayOpen), {{"fault.tray_open_after", "0"}}},
    {"TrayOpenedWhileClosing_DvdRwSeq", Medium::DvdRwSequential, {}, {}, Fails(kTrayOpen),
     {{"fault.tray_open_after", "0"}}},

    // An image file burnt with BurnISO meets the same drive.
    {"IsoWriteErrorMiddle_DvdR", Medium::DvdR, {{"fault.medium_error_lba", "100"}}, {}, Fails(kWriteError), {},
     Op::BurnIso},
    {"IsoBusyMidBurn_CdRw", Medium::CdRw, {{"fault.sense_script", "2A@3:busyx20"}}, {}, kOk, {}, Op::BurnIso},
    {"IsoLongWriteWhileClosing_DvdPlusRw", Medium::DvdPlusRw, {{"knob.long_op_polls", "60"}}, {}, kOk, {},
     Op::BurnIso},
    {"IsoVanishesMidBurn_DvdPlusR", Medium::DvdPlusR, {}, {{"fault.vanish_after", "2"}}, Fails(kGone), {},
     Op::BurnIso},
    {"IsoWriteProtected_CdR", Medium::CdR, {{"fault.write_protect", "1"}}, {}, Fails(kProtected), {}, Op::BurnIso},
    {"IsoCloseWriteError_DvdRwSeq", Medium::DvdRwSequential, {{"fault.sense_script", "5B:03/0C/00x*"}}, {},
     Fails(kWriteError), {}, Op::BurnIso},

    // Erases while the drive works for many polls, and erases it does not finish.
    {"LongBlank_CdRw", Medium::CdRw, {{"knob.long_op_polls", "40"}}, {}, Outcome{true, "", "Условия проверены;"}, {},
     Op::Erase, 0},
    {"LongFormat_DvdPlusRw", Medium::DvdPlusRw, {{"knob.long_op_polls", "40"}}, {},
     Outcome{true, "", "Условия проверены;"}, {}, Op::Erase, 1},
    {"VanishesDuringErase_CdRw", Medium::CdRw, {{"knob.long_op_polls", "200"}, {"fault.vanish_after", "40"}}, {},
     Outcome{false, "with error", "Условия проверены;"}, {}, Op::Erase, 1},
    {"TrayOpenedDuringErase_DvdRwSeq", Medium::DvdRwSequential,
     {{"knob.long_op_polls", "200"}, {"fault.tray_open_after", "40"}}, {},
     Outcome{false, "with error", "Условия проверены;"}, {}, Op::Erase, 1},

    // Erase and format refused: cannot format medium.
    {"EraseRefused_CdRw", Medium::CdRw, {{"fault.sense_script", "A1:05/30/06"}}, {},
     Outcome{false, "with error", "Условия проверены;"}, {}, Op::Erase, 1},
    {"FormatRefused_DvdPlusRw", Medium::DvdPlusRw, {{"fault.sense_script", "04:05/30/06x2"}}, {},
     Outcome{false, "with error", "Условия проверены;"}, {}, Op::Erase, 0},
    {"FormatRefused_DvdRam", Medium::DvdRam, {{"fault.sense_script", "04:05/30/06"}}, {},
     Outcome{false, "with error", "Условия проверены;"}, {}, Op::Erase, 0},
    // A sequential DVD-RW whose quick format is refused stays sequential
    // and is written like a DVD-R, at its next writable address.
    {"QuickFormatRefused_DvdRwSeq", Medium::DvdRwSequential, {{"fault.sense_script", "04:05/30/06x2"}}, {}, kOk},

    // The session close that never succeeds: no success.
    {"CloseWriteError_DvdPlusR", Medium::DvdPlusR, {{"fault.sense_script", "5B:03/0C/00x*"}}, {}, Fails(kWriteError)},
    {"CloseWriteError_CdRw", Medium::CdRw, {{"fault.sense_script", "5B:03/0C/00x*"}}, {}, Fails(kWriteError)},
    {"CloseHangsForEver_CdR", Medium::CdR, {{"fault.hang_opcode", "5B"}, {"fault.hang_count", "-1"}}, {},
     Fails(kTimedOut)},
    {"CloseBusyForEver_DvdRwRo", Medium::DvdRwRestricted, {{"fault.sense_script", "5B:busyx*"}}, {},
     Fails("WRITER ERROR [TARGET BUSY]")},
};

}  // namespace

TEST_P(FaultMatrixTest, OutcomeIdleNoLeaksAndTheNextBurnSucceeds) {
  const FaultCase& c = GetParam();
  Watchdog watchdog(c.name, 30);
  InsertDisc(c.medium);
  Module();
  if (c.arrange) c.arrange(*this);
  ASSERT_FALSE(HasFatalFailure());
  const size_t threads = CountEntries("/proc/self/task");
  const size_t handles = CountEntries("/proc/self/fd");
  if (!c.midBurn.empty()) {
    // A paced WRITE(10) waits for room in the buffer: more than a divided limit.
    Set("knob.pace", "3000");
    device::Timing().limitFloorMs = 3000;
  }
  const SourceTree tree = Tree("case", 1, c.midBurn.empty() ? 0 : 3 * 1048576);
  Apply(c.before);
  atFinalizing = c.atFinalizing;
  const size_t before = errors.size();

  std::string result;
  if (c.op == Op::Erase) {
    const size_t mark = Finishes();
    result = Call("EraseDisc", {c.eraseMode}).ToText();
    EXPECT_TRUE(WaitFinished(mark, 60000));
  } else if (c.op == Op::BurnIso) {
    // The image comes from an independent writer.
    const std::string image = work + "/case.iso";
    int status = 0;
    const std::string out = Shell("genisoimage -quiet -J -r -V BACKUP -o '" + image + "' '" + tree.root + "'", &status);
    ASSERT_EQ(status, 0) << out;
    result = Burn(tree, c.midBurn, image);
  } else {
    result = Burn(tree, c.midBurn);
  }
  EXPECT_EQ(result, c.expect.result);
  ASSERT_EQ(errors.size(), before + 1) << "no single completion";
  EXPECT_EQ(errors.back(), c.expect.error);
  EXPECT_EQ(LastLog(), c.expect.ok ? "Запись завершена - без ошибок." : "Запись завершена - с ошибками.");
  ExpectIdle();
  if (c.expect.ok && c.op != Op::Erase) EXPECT_EQ(ReadBack(tree), "");

  // Faults off: the next burn on the same drive and the same disc succeeds
  // (a session a failed burn left open is closed first), unless the case
  // says the user puts in another disc.
  ClearFaults();
  if (c.nextOnFreshDisc) InsertDisc(c.medium);
  const SourceTree next = Tree("next", 7, 0);
  EXPECT_EQ(Burn(next), "") << LogTexts().back();
  ASSERT_EQ(errors.size(), before + 2);
  EXPECT_EQ(errors.back(), "") << "the burn after the fault";
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  ExpectIdle();
  EXPECT_EQ(ReadBack(next), "");

  recording::ShutdownRecording();
  // The recorder's transport worker leaves on its own once idle for a
  // moment, later on a busy machine: waited for, within a bound. It may
  // also have been there when the counts were taken, and gone now.
  const auto settled = [&] {
    return CountEntries("/proc/self/task") <= threads && CountEntries("/proc/self/fd") <= handles;
  };
  for (int i = 0; i < 200 && !settled(); ++i) platform::SleepMs(50);
  EXPECT_LE(CountEntries("/proc/self/task"), threads) << "threads left over";
  EXPECT_LE(CountEntries("/proc/self/fd"), handles) << "handles left over";
  if (HasFailure() && std::getenv("FAULT_MATRIX_DUMP"))
    for (const vrec::LogEntry& e : Log()) std::printf("%s\n", vrec::CommandLog::Format(e).c_str());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// A compilation larger than the room left on a disc that already holds a
// session: refused before any write, with the log line and the box; the
// same folder then goes to a blank disc.
TEST_F(FaultFixture, CompilationLargerThanTheFreeSpace) {
  Watchdog watchdog("CompilationLargerThanTheFreeSpace", 30);
  InsertDisc(Medium::CdR);
  rec->Modify([](vrec::Drive& d) {
    vrec::Disc used = vrec::Disc::Prerecorded(Medium::CdR, 345000);  // 674 MB
    used.Reopen();
    d.InsertDisc(used);
    d.becomingReadyPolls = 0;
  });
  Module();
  SourceTree t = Tree("big", 3, 0);
  const std::string big = t.root + "/DATA/sparse.bin";
  { std::ofstream(big).close(); }
  ASSERT_EQ(truncate(big.c_str(), 12LL * 1024000), 0);  // 686 MB in all, the room is 19 MB
  rec->ClearLog();
  standin::QueueAnswer(platform::kAnswerNo);
  EXPECT_EQ(Call("BurnDisc", {List(t), "BACKUP", device, "Max"}).ToText(), "");
  const std::string noSpace = "Ошибка.Объем свободного места на диске меньше,\r\nчем объем подготовленных данных для записи;";
  EXPECT_EQ(LastLog(), noSpace);
  ASSERT_EQ(standin::ShownBoxes().size(), 1u);
  EXPECT_EQ(standin::ShownBoxes()[0].caption, "Arkadisk:1С - Ошибка!");
  EXPECT_EQ(CountWrites(), 0u);
  EXPECT_TRUE(errors.empty());
  ExpectIdle();

  ASSERT_EQ(unlink(big.c_str()), 0);
  t.files.erase("DATA/sparse.bin");
  InsertDisc(Medium::CdR);
  EXPECT_EQ(Burn(t), "");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.back(), "");
  EXPECT_EQ(ReadBack(t), "");
}

// A drive that stays NOT READY when the burn is asked for shows an empty
// tray to the script; nothing is written; once ready the burn succeeds.
TEST_F(FaultFixture, NotReadyForLongWhenTheBurnStarts) {
  Watchdog watchdog("NotReadyForLongWhenTheBurnStarts", 30);
  InsertDisc(Medium::DvdPlusR);
  Module();
  const SourceTree t = Tree("t", 5, 0);
  rec->ClearLog();
  Set("fault.not_ready_polls", "100000");
  EXPECT_EQ(Call("BurnDisc", {List(t), "BACKUP", device, "Max"}).ToText(), "Лоток дисковода пуст. Установите диск.");
  EXPECT_EQ(CountWrites(), 0u);
  EXPECT_TRUE(errors.empty());
  ExpectIdle();
  Set("fault.not_ready_polls", "0");
  EXPECT_EQ(Burn(t), "");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.back(), "");
  EXPECT_EQ(ReadBack(t), "");
}
