// The closing of a session and what comes before it: a session an aborted
// burn left open is closed so that the next backup still fits after it
// (FinalizeDisc finalizes only with the new session), a close that outlasts
// its command time limit is judged by the disc once the drive is ready,
// and a DVD-R is written at the speed chosen.
#include "common/readiness_pauses.h"
#include "device/device_timing.h"
#include "device/texts.h"
#include "recording/speed_text.h"
#include "vrec_fixture.h"

using namespace rectest;
using vrec::Medium;

namespace {

class ClosingTest : public VrecBurnerTest {
 protected:
  SourceTree MakeSources(const std::string& name, uint32_t seed, size_t big) {
    return MakeTree(name, {{"DATA/big.bin", big}, {"DATA/small.txt", 300 + seed}}, seed);
  }
  bool Start(const SourceTree& t) {
    rec->ClearLog();
    Compile({Sys(t.root + "/DATA")});
    recording::MeasureDiscSession(*burner);
    return recording::BurnCompilation(*burner);
  }
  script::ShortReadinessPauses pauses;
};

struct AbandonCase {
  const char* name;
  Medium medium;
  bool finalize;
};

std::ostream& operator<<(std::ostream& os, const AbandonCase& c) { return os << c.name; }

const AbandonCase kAbandonCases[] = {
    {"CdR", Medium::CdR, false},       {"CdRFinalize", Medium::CdR, true},
    {"CdRw", Medium::CdRw, false},     {"CdRwFinalize", Medium::CdRw, true},
    {"DvdPlusR", Medium::DvdPlusR, false}, {"DvdPlusRFinalize", Medium::DvdPlusR, true},
};

class AbandonedSessionTest : public ClosingTest, public ::testing::WithParamInterface<AbandonCase> {};

}  // namespace

TEST_P(AbandonedSessionTest, AbortThenBurnTheNewSessionIsTheLast) {
  const AbandonCase& c = GetParam();
  InsertDisc(c.medium);
  Set("knob.long_op_polls", "0");
  Set("knob.pace", "3000");
  MakeBurner();
  burner->FinalizeDisc = c.finalize;

  ASSERT_TRUE(Start(MakeSources("aborted", 1, 3 * 1048576)));
  ASSERT_TRUE(platform::PumpMessagesUntil([] { return recording::BytesWritten() > 400000; }, 60000));
  recording::AbortWriting();
  ASSERT_TRUE(WaitWriteDone(1));
  ASSERT_EQ(doneErrors[0], "OPERATION ABORTED BY USER");
  ASSERT_TRUE(recording::Engine().ActiveWriter->WaitUntilEnded(10000));
  EXPECT_EQ(DiscState().LastSessionState(), vrec::SessionState::Incomplete);

  Set("knob.pace", "0");
  const SourceTree next = MakeSources("next", 20, 200000);
  const uint32_t start = BurnTree(next);
  ASSERT_EQ(doneErrors.back(), "");
  EXPECT_GT(start, 0u);
  EXPECT_EQ(CompareSession(DiscImage(), start, next.files), "") << "at " << start;
  EXPECT_EQ(CompareSessionXorriso(DiscImage(), start, next.files), "") << "at " << start;
  const vrec::Disc d = DiscState();
  // The abandoned session and the new one, both closed; the disc complete
  // only when FinalizeDisc asked for it, and then after the new session.
  int closed = 0;
  for (const vrec::Session& s : d.sessions) closed += s.closed ? 1 : 0;
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(d.Status(), c.finalize ? vrec::DiscStatus::Complete : vrec::DiscStatus::Appendable);
}

INSTANTIATE_TEST_SUITE_P(FinalizeDiscOffAndOn, AbandonedSessionTest, ::testing::ValuesIn(kAbandonCases),
                         [](const ::testing::TestParamInfo<AbandonCase>& i) { return std::string(i.param.name); });

// DVD+R and DVD-R closes go without Immed: one that outlasts its command
// time limit gets no answer at all, while the drive goes on closing. The
// backup is good once the drive is ready and the disc shows the session
// closed.
TEST_F(ClosingTest, ACloseThatOutlastsItsTimeLimitIsNoFailedBackup) {
  for (Medium m : {Medium::DvdPlusR, Medium::DvdR}) {
    SCOPED_TRACE(vrec::NameOf(m));
    InsertDisc(m);
    Set("knob.long_op_polls", "0");
    // Command limits a hundredth (the close's 180 s is 1.8 s); the close
    // takes 3 s, well within the readiness wait after it (2.4 s more).
    device::Timing().divisor = 100;
    device::Timing().limitFloorMs = 1000;
    Set("knob.close_ms", "3000");
    if (!burner) MakeBurner();
    const SourceTree t = MakeSources(std::string("t") + vrec::NameOf(m), 5, 150000);
    const uint32_t start = BurnTree(t);
    device::Timing().divisor = 10;
    device::Timing().limitFloorMs = 180000;
    Set("knob.close_ms", "0");
    EXPECT_EQ(doneErrors.back(), "");
    bool unanswered = false;
    for (const vrec::LogEntry& e : Commands(0x5B)) unanswered = unanswered || e.reply.delivery == vrec::Delivery::NeverCompletes;
    EXPECT_TRUE(unanswered) << "the close was answered in time: the case tests nothing";
    EXPECT_EQ(DiscState().Status(), vrec::DiscStatus::Appendable);
    EXPECT_EQ(CompareSession(DiscImage(), start, t.files), "");
  }
}

// The finalize choice of a session is the one made when it started: a
// script that sets FinalizeDisc while a DVD+R burn runs (here: as the
// writer announces the closing) sets it for the next session, and this one
// closes as it began, both ways round.
TEST_F(ClosingTest, FinalizeDiscSetDuringADvdPlusRBurnIsForTheNextSession) {
  for (bool atStart : {false, true}) {
    SCOPED_TRACE(atStart ? "finalize at the start" : "no finalize at the start");
    InsertDisc(Medium::DvdPlusR);
    Set("knob.long_op_polls", "0");
    if (!burner) MakeBurner();
    burner->FinalizeDisc = atStart;
    TBurner* b = burner.get();
    burner->OnFinalizingTrack = [b, atStart](void*) { b->FinalizeDisc = !atStart; };
    BurnTree(MakeSources(atStart ? "on" : "off", 3, 100000));
    EXPECT_EQ(doneErrors.back(), "");
    EXPECT_EQ(DiscState().Status(), atStart ? vrec::DiscStatus::Complete : vrec::DiscStatus::Appendable);
  }
}

// The same for TestWrite: a real burn during which a script asks for a
// test write still closes the session it wrote.
TEST_F(ClosingTest, TestWriteSetDuringARealBurnStillClosesTheSession) {
  InsertDisc(Medium::CdR);
  Set("knob.long_op_polls", "0");
  MakeBurner();
  TBurner* b = burner.get();
  burner->OnFinalizingTrack = [b](void*) { b->TestWrite = true; };
  const SourceTree t = MakeSources("real", 4, 100000);
  const uint32_t start = BurnTree(t);
  EXPECT_EQ(doneErrors.back(), "");
  const vrec::Disc d = DiscState();
  ASSERT_FALSE(d.sessions.empty());
  EXPECT_TRUE(d.sessions[0].closed);
  EXPECT_EQ(d.Status(), vrec::DiscStatus::Appendable);
  EXPECT_EQ(CompareSession(DiscImage(), start, t.files), "");
}

// SET STREAMING carries the write speed chosen (the drive's fastest for
// "Max"), and the start message names the speed the drive took from it.
TEST_F(ClosingTest, DvdRWritesAtTheChosenSpeed) {
  struct SpeedCase {
    uint16_t chosen, descriptor, inEffect;
  };
  // DVD-R speeds of the drive: 16x 12x 8x 4x (22160, 16620, 11080, 5540 kB/s).
  for (const SpeedCase& s : {SpeedCase{11080, 11080, 11080}, SpeedCase{0, 22160, 22160}, SpeedCase{5000, 5000, 5540}}) {
    SCOPED_TRACE(s.chosen);
    InsertDisc(Medium::DvdR);
    Set("knob.long_op_polls", "0");
    if (!burner) MakeBurner();
    burner->SetWriteSpeed(s.chosen);
    messages.clear();
    BurnTree(MakeSources("s" + std::to_string(s.chosen), 9, 100000));
    ASSERT_EQ(doneErrors.back(), "");
    const auto streaming = Commands(0xB6);
    ASSERT_EQ(streaming.size(), 1u);
    ASSERT_EQ(streaming[0].dataOut.size(), 28u);
    EXPECT_EQ(vrec::Be32(&streaming[0].dataOut[20]), s.descriptor);
    const std::string start =
        ">>> " + device_text::StartingWriteProcessText("DVD-R", recording::WriteStartSpeedText(dtDVDR, s.inEffect));
    EXPECT_NE(std::find(messages.begin(), messages.end(), start), messages.end()) << start;
  }
}
