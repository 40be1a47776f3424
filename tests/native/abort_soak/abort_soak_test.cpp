// Burns and image creations aborted at random moments through the method
// table, as a script aborts them: right after the start (the drive is being
// prepared, the cache still fills), while the data goes out, and while the
// drive closes the session. Every round ends with the write-done line, an
// idle module and no thread left behind, and the next burn on the same disc
// reads back byte for byte.
//
// The seed is printed; ARKBURN_SOAK_SEED=N repeats a run, ARKBURN_SOAK_ROUNDS=N
// changes the number of rounds.
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

#include "device/texts.h"
#include "platform/clock.h"
#include "recording/read_ahead_cache.h"
#include "end_to_end/service_fixture.h"

using namespace e2e;
using vrec::Medium;

namespace {

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? unsigned(std::strtoul(v, nullptr, 10)) : fallback;
}

enum class Op { BurnDisc, BurnIso, CreateIso };
enum class Phase { Start, Transfer, Closing };
const char* OpName(Op op) { return op == Op::BurnDisc ? "BurnDisc" : op == Op::BurnIso ? "BurnISO" : "CreateISO"; }
const char* PhaseName(Phase p) { return p == Phase::Start ? "start" : p == Phase::Transfer ? "transfer" : "closing"; }

class AbortSoak : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    InsertDisc(Medium::CdR);
    MakeModule();
    RecordWriteDone(errors);
    module->burner->OnFinalizingTrack = [this](void* s) {
      finalizingRaised = true;
      module->HandleFinalizingTrack(s);
    };
    big.root = work + "/big";
    mkdir(big.root.c_str(), 0755);
    big.Add("DATA/a.bin", 2500000, 1);
    big.Add("DATA/sub/b.txt", 17, 2);
    big.Add("DATA/sub/empty.txt", 0, 3);
    big.Add("DATA/c.bin", 3300000, 4);
    big.Add("DATA/d.bin", 2048 * 40, 5);
  }

  void TearDown() override {
    ServiceTest::TearDown();
  }

  std::string BigList() { return Sys(big.root + "/DATA"); }
  std::map<std::string, std::vector<uint8_t>> BigFiles() { return big.files; }

  // One recording command through the table and its end; the write-done
  // error text (or "none" when none came).
  struct Outcome {
    bool ended = false;
    std::string error = "none";
    std::string lastLog;
  };

  // Waits for the round's write-done line after the abort.
  Outcome Finish(size_t mark, size_t errorMark) {
    Outcome o;
    o.ended = WaitFinished(mark, 120000);
    if (errors.size() > errorMark) o.error = errors[errorMark];
    o.lastLog = LastLog();
    return o;
  }

  // The module is idle, every state property 0, and the threads of the
  // session have ended.
  void ExpectIdle(size_t baseline) {
    EXPECT_FALSE(Busy());
    EXPECT_EQ(Int("IsBurnNow"), 0);
    EXPECT_EQ(Int("IsCreateISONow"), 0);
    EXPECT_EQ(Int("IsSaveISONow"), 0);
    EXPECT_FALSE(recording::RecordingBusy());
    // (A thread that is late to leave on a loaded machine is waited for;
    // one that stays is not.)
    EXPECT_TRUE(platform::PumpMessagesUntil([&] { return ThreadCount() <= baseline; }, 20000))
        << ThreadCount() << " threads, " << baseline << " before";
  }

  // A small random tree burnt on the disc in the drive, without pace; it
  // must succeed and read back from its start block.
  void BurnAndReadBack(std::mt19937& rng, unsigned round) {
    SourceTree t;
    t.root = work + "/check" + std::to_string(round);
    mkdir(t.root.c_str(), 0755);
    std::uniform_int_distribution<int> size(0, 200000);
    t.Add("CHECK/one.bin", size_t(size(rng)), round * 7 + 1);
    t.Add("CHECK/sub/two.bin", size_t(size(rng)), round * 7 + 2);
    t.Add("CHECK/three.txt", size_t(size(rng) % 3000), round * 7 + 3);
    Set("knob.pace", "0");
    Set("knob.long_op_polls", "1");
    const size_t mark = Finishes(), errorMark = errors.size();
    Call("BurnDisc", {Sys(t.root + "/CHECK"), "CHECK", device, "Max"});
    const Outcome o = Finish(mark, errorMark);
    ASSERT_TRUE(o.ended) << "the check burn did not end";
    ASSERT_EQ(o.error, "") << "the burn after the abort failed";
    EXPECT_EQ(o.lastLog, "Запись завершена - без ошибок.");
    const uint32_t start = uint32_t(module->burner->SessionStart);
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& [path, bytes] : t.files) files[path] = bytes;
    EXPECT_EQ(CompareSession(DiscImage(), start, files), "") << "session at " << start;
    // (xorriso loads a later session only from a disc image that has a
    // volume at block 0.)
    if (round % 3 == 0 && start == 0) {
      EXPECT_EQ(CompareSessionXorriso(DiscImage(), start, files), "") << "session at " << start;
    }
  }

  SourceTree big;
  std::vector<std::string> errors;
  std::atomic<bool> finalizingRaised{false};
};

}  // namespace

TEST_F(AbortSoak, RandomAbortsEndCleanlyAndTheNextBurnSucceeds) {
  const unsigned seed = EnvNumber("ARKBURN_SOAK_SEED", unsigned(std::time(nullptr)));
  const unsigned rounds = EnvNumber("ARKBURN_SOAK_ROUNDS", 16);
  std::printf("abort soak: seed %u, %u rounds (ARKBURN_SOAK_SEED=%u repeats it)\n", seed, rounds, seed);
  std::mt19937 rng(seed);
  // The threads before any session: the main thread alone, once the
  // recorder's worker that answered the module's first queries has left
  // (it leaves when idle). Every thread a session starts ends after it,
  // the recorder's own among them: the module is back to these between
  // rounds.
  platform::PumpMessagesUntil([&] { return ThreadCount() <= 1; }, 20000);
  const size_t baseline = ThreadCount();

  // The image file the BurnISO rounds burn, made and checked once.
  const std::string sourceImage = work + "/source.iso";
  {
    const size_t mark = Finishes(), errorMark = errors.size();
    Call("CreateISO", {BigList(), Sys(sourceImage)});
    const Outcome o = Finish(mark, errorMark);
    ASSERT_TRUE(o.ended);
    ASSERT_EQ(o.error, "");
    ASSERT_EQ(CompareSession(sourceImage, 0, BigFiles()), "");
  }
  BurnAndReadBack(rng, 1000);
  ExpectIdle(baseline);

  const Medium media[] = {Medium::CdR, Medium::CdRw, Medium::DvdR, Medium::DvdPlusR, Medium::DvdPlusRw, Medium::DvdRam};
  std::map<std::string, int> tally;  // "op phase outcome" -> rounds
  for (unsigned round = 0; round < rounds; ++round) {
    const Op op = Op(rng() % 3);
    Phase phase = Phase(rng() % 3);
    if (op == Op::CreateIso && phase == Phase::Closing) phase = Phase::Transfer;  // a file has no closing
    const Medium medium = media[rng() % (sizeof media / sizeof media[0])];
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + " " + OpName(op) + " " + PhaseName(phase) +
                 " medium " + std::to_string(int(medium)) + " seed " + std::to_string(seed));

    const uint64_t roundStart = platform::TickCountMs();
    InsertDisc(medium);
    // About two seconds of data and a drive buffer that drains at the end,
    // so that every phase lasts long enough to hit.
    Set("knob.pace", std::to_string(4000 + rng() % 4000));
    // (The drive's own waits poll every 5 s: one long-operation answer
    // costs that much, so most rounds have none.)
    Set("knob.long_op_polls", rng() % 4 == 0 ? "1" : "0");
    finalizingRaised = false;
    module->OperationLog.clear();
    const size_t mark = Finishes(), errorMark = errors.size();
    const std::string image = work + "/round" + std::to_string(round) + ".iso";

    if (op == Op::BurnDisc) {
      Call("BurnDisc", {BigList(), "SOAK", device, "Max"});
    } else if (op == Op::BurnIso) {
      Call("BurnISO", {Sys(sourceImage), "SOAK", device, "Max"});
    } else {
      Call("CreateISO", {BigList(), Sys(image)});
    }
    const int64_t total = module->burner->ImageBlocksToWrite() * 2048;
    // The write thread looks at the abort between chunks; a file takes
    // its data in larger chunks than a drive.
    const int64_t chunk = op == Op::CreateIso ? recording::kImageFileChunkSize : 65536;

    // The moment of the abort.
    bool sawTransfer = false;
    if (phase == Phase::Transfer) {
      const int64_t at = int64_t(rng() % uint32_t(std::max<int64_t>(1, total - 4 * chunk)));
      if (op == Op::CreateIso) {
        // A file takes the data at once: watch the count without serving
        // the main thread (the session cannot end meanwhile, its write-done
        // waits for it).
        const uint64_t until = platform::TickCountMs() + 20000;
        while (recording::BytesWritten() <= at && recording::BytesWritten() < total && platform::TickCountMs() < until)
          std::this_thread::yield();
      } else {
        platform::PumpMessagesUntil(
            [&] {
              Call("Position");
              return recording::BytesWritten() > at || Finishes() > mark;
            },
            60000);
      }
      sawTransfer = recording::BytesWritten() > 0 && recording::BytesWritten() < total;
    } else if (phase == Phase::Closing) {
      platform::PumpMessagesUntil(
          [&] {
            Call("Position");
            return finalizingRaised.load() || Finishes() > mark;
          },
          60000);
      const unsigned extraMs = rng() % 300;
      platform::PumpMessagesUntil([] { return false; }, extraMs);
    }
    const int64_t writtenAtAbort = recording::BytesWritten();
    const bool closingAtAbort = finalizingRaised.load();
    const bool endedBeforeAbort = Finishes() > mark;
    EXPECT_EQ(Call("AbortOperation", {0}).ToText(), "Произведено прерывание текущей операции с компакт-диском;");
    // What was written once the abort was raised: an image file's writer
    // waits for no one, so between the count above and the call it may
    // have written on. The writer looks at the abort before every chunk.
    const int64_t writtenAfterAbort = recording::BytesWritten();
    // What is left of the session (the flush, the close) need not take the
    // drive's real time.
    Set("knob.pace", "0");

    const Outcome o = Finish(mark, errorMark);
    ASSERT_TRUE(o.ended) << "no write-done after the abort";
    EXPECT_EQ(Finishes(), mark + 1) << "one write-done line per session";
    ASSERT_EQ(errors.size(), errorMark + 1) << "one write-done event per session";
    const bool aborted = o.error == device_text::kOperationAborted;
    EXPECT_TRUE(aborted || o.error.empty()) << o.error;
    EXPECT_EQ(o.lastLog, aborted ? "Запись завершена - с ошибками." : "Запись завершена - без ошибок.");

    // Which phase the abort met, as the engine saw it.
    std::string hit;
    if (endedBeforeAbort) {
      hit = "after the end";
    } else if (closingAtAbort) {
      hit = "closing";
      // An abort while the drive closes the session has no effect.
      EXPECT_FALSE(aborted) << "an abort during closing ended the session with an error";
    } else if (writtenAtAbort == 0) {
      hit = "start";
    } else if (writtenAtAbort < total - 2 * chunk || sawTransfer) {
      hit = "transfer";
    } else {
      hit = "last chunks";
    }
    if ((hit == "start" || hit == "transfer") && writtenAfterAbort < total - 2 * chunk) {
      EXPECT_TRUE(aborted) << "abort raised at " << writtenAfterAbort << " of " << total
                           << " bytes did not stop the burn";
    }
    ++tally[std::string(OpName(op)) + " at " + hit + (aborted ? ": aborted" : ": completed")];
    std::printf("round %2u %-9s medium %-2d aimed at %-8s hit %-13s %s after %.1f s\n", round, OpName(op), int(medium),
                PhaseName(phase), hit.c_str(), aborted ? "aborted" : "completed",
                double(platform::TickCountMs() - roundStart) / 1000);

    // What the session left.
    if (op == Op::CreateIso) {
      if (aborted) {
        EXPECT_FALSE(platform::FileExists(Sys(image))) << "an aborted image was left behind";
      } else {
        EXPECT_EQ(CompareSession(image, 0, BigFiles()), "");
      }
      RemoveTree(image);
    } else if (!aborted) {
      // A session reported good must be whole on the disc.
      const uint32_t start = op == Op::BurnIso ? 0 : uint32_t(module->burner->SessionStart);
      EXPECT_EQ(CompareSession(DiscImage(), start, BigFiles()), "") << "session at " << start;
    }
    ExpectIdle(baseline);
    if (HasFatalFailure()) return;

    // The next burn on the same disc succeeds and reads back.
    BurnAndReadBack(rng, round);
    ExpectIdle(baseline);
    if (HasFatalFailure()) return;
  }
  for (const auto& [what, n] : tally) std::printf("  %-40s %d\n", what.c_str(), n);
}

// An abort in the middle of the data on every kind of disc, then a burn on
// the same disc: it succeeds and reads back from its start block.
class AbortThenBurn : public AbortSoak, public ::testing::WithParamInterface<Medium> {};

TEST_P(AbortThenBurn, TheBurnAfterAnAbortedOneReadsBack) {
  InsertDisc(GetParam());
  Set("knob.pace", "5000");
  Set("knob.long_op_polls", "0");
  const size_t mark = Finishes(), errorMark = errors.size();
  Call("BurnDisc", {BigList(), "SOAK", device, "Max"});
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        Call("Position");
        return recording::BytesWritten() > 1500000;
      },
      60000));
  Call("AbortOperation", {0});
  const Outcome o = Finish(mark, errorMark);
  ASSERT_TRUE(o.ended);
  EXPECT_EQ(o.error, device_text::kOperationAborted);
  EXPECT_EQ(o.lastLog, "Запись завершена - с ошибками.");
  if (HasFailure())
    for (const vrec::LogEntry& e : Log()) std::printf("%s\n", vrec::CommandLog::Format(e).c_str());
  std::mt19937 rng{unsigned(GetParam())};
  rec->ClearLog();
  BurnAndReadBack(rng, 1);
  if (HasFailure())
    for (const vrec::LogEntry& e : Log()) std::printf("%s\n", vrec::CommandLog::Format(e).c_str());
}

INSTANTIATE_TEST_SUITE_P(Media, AbortThenBurn,
                         ::testing::Values(Medium::CdR, Medium::CdRw, Medium::DvdR, Medium::DvdPlusR, Medium::DvdPlusRw,
                                           Medium::DvdRam, Medium::DvdRwRestricted));

// An abort while the drive closes the session has no effect: the session
// ends well and reads back, whether a folder or an image file was burnt.
class AbortWhileClosing : public AbortThenBurn {};

TEST_P(AbortWhileClosing, HasNoEffect) {
  const std::string sourceImage = work + "/source.iso";
  {
    const size_t mark = Finishes(), errorMark = errors.size();
    Call("CreateISO", {BigList(), Sys(sourceImage)});
    ASSERT_EQ(Finish(mark, errorMark).error, "");
  }
  for (bool image : {false, true}) {
    SCOPED_TRACE(image ? "BurnISO" : "BurnDisc");
    InsertDisc(GetParam());
    Set("knob.pace", "5000");
    Set("knob.long_op_polls", "1");
    rec->ClearLog();
    finalizingRaised = false;
    const size_t mark = Finishes(), errorMark = errors.size();
    if (image) {
      Call("BurnISO", {Sys(sourceImage), "SOAK", device, "Max"});
    } else {
      Call("BurnDisc", {BigList(), "SOAK", device, "Max"});
    }
    ASSERT_TRUE(platform::PumpMessagesUntil(
        [&] {
          Call("Position");
          return finalizingRaised.load() || Finishes() > mark;
        },
        60000));
    ASSERT_EQ(Finishes(), mark) << "the burn ended before its closing";
    Call("AbortOperation", {0});
    Set("knob.pace", "0");
    const Outcome o = Finish(mark, errorMark);
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.lastLog, "Запись завершена - без ошибок.");
    const uint32_t start = image ? 0 : uint32_t(module->burner->SessionStart);
    EXPECT_EQ(CompareSession(DiscImage(), start, BigFiles()), "");
    if (HasFailure())
      for (const vrec::LogEntry& e : Log()) std::printf("%s\n", vrec::CommandLog::Format(e).c_str());
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Media, AbortWhileClosing, ::testing::Values(Medium::CdRw, Medium::DvdPlusR));
