// The write thread and the starters at their edges, on the virtual
// recorder: a busy drive, a drive that goes away, a DVD+RW that must be
// formatted first, a CD whose session close meets a busy drive, sources
// that cannot be opened, image files, and the fixed parameter lists.
#include <cstring>

#include "common/readiness_pauses.h"
#include "recording/parameter_lists.h"
#include "vrec_fixture.h"

using namespace rectest;
using vrec::Medium;

namespace {

class EngineEdgeTest : public VrecBurnerTest {
 protected:
  void Sources(size_t big = 400000) {
    tree.root = work + "/src";
    mkdir(tree.root.c_str(), 0755);
    tree.Add("DATA/a.bin", big, 1);
    tree.Add("DATA/b.txt", 3000, 2);
  }
  bool StartBurn() {
    Compile({Sys(tree.root + "/DATA")});
    recording::MeasureDiscSession(*burner);
    return recording::BurnCompilation(*burner);
  }
  SourceTree tree;
};

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

}  // namespace

TEST(ParameterLists, BytesAsTheDrivesExpectThem) {
  using namespace recording;
  const std::vector<uint8_t> plusRw = {0x00, 0x82, 0x00, 0x08, 0x00, 0x23, 0x05, 0x40, 0x98, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> ram = {0x00, 0x82, 0x00, 0x08, 0x00, 0x22, 0x21, 0x20, 0x00, 0x00, 0x08, 0x00};
  const std::vector<uint8_t> seq = {0x00, 0xA2, 0x00, 0x08, 0x00, 0x00, 0x03, 0xE8, 0x54, 0x00, 0x00, 0x10};
  const std::vector<uint8_t> grow = {0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x4C, 0x00, 0x00, 0x10};
  const std::vector<uint8_t> fallback = {0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x54, 0x00, 0x00, 0x10};
  EXPECT_EQ(Bytes(&kDvdPlusRwFormat, 12), plusRw);
  EXPECT_EQ(Bytes(&kDvdRamFormat, 12), ram);
  EXPECT_EQ(Bytes(&kDvdRwSequentialQuick, 12), seq);
  EXPECT_EQ(Bytes(&kDvdRwRestrictedGrow, 12), grow);
  EXPECT_EQ(Bytes(&kDvdRwQuickFallback, 12), fallback);
  const std::vector<uint8_t> streaming = {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x23, 0x12, 0x7F, 0, 0, 0xAB, 0xBD,
                                          0, 0, 0x03, 0xE8, 0, 0, 0x05, 0x8A, 0, 0, 0x03, 0xE8};
  EXPECT_EQ(Bytes(&kDvdMinusRStreaming, 28), streaming);
}

// A drive that answers BUSY many times in the middle of the data: the
// writes are asked again and the burn succeeds.
TEST_F(EngineEdgeTest, BusyDriveForManyTriesThenReady) {
  InsertDisc(Medium::DvdRam);
  Set("knob.long_op_polls", "0");
  MakeBurner();
  Sources(3 * 1048576);
  Set("knob.pace", "4000");
  ASSERT_TRUE(StartBurn());
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return recording::BytesWritten() > 100000; }, 30000));
  Set("fault.busy_commands", "40");
  ASSERT_TRUE(WaitWriteDone());
  EXPECT_EQ(doneErrors.back(), "");
  size_t busy = 0;
  for (const vrec::LogEntry& e : Commands(0x2A)) busy += e.reply.status == vrec::ScsiStatus::Busy;
  EXPECT_GT(busy, 0u);
  EXPECT_EQ(CompareSession(DiscImage(), 0, tree.files), "");
}

// A unit that disappears mid-burn gives no sense at all: that is a failed
// write, not a busy drive, and the session ends at once with the error.
TEST_F(EngineEdgeTest, ADriveThatGoesAwayEndsTheSessionWithAnError) {
  InsertDisc(Medium::CdR);
  MakeBurner();
  Sources(3 * 1048576);
  Set("knob.pace", "3000");
  ASSERT_TRUE(StartBurn());
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return recording::BytesWritten() > 100000; }, 30000));
  Set("fault.vanish_after", "2");
  ASSERT_TRUE(WaitWriteDone(1, 60000));
  EXPECT_EQ(doneErrors.back().rfind("WRITER ERROR [", 0), 0u) << doneErrors.back();
}

// A DVD+RW that answers the first write (the session's first data at
// block 0) with ASC 30h is formatted (type 26h) and the write is repeated.
TEST_F(EngineEdgeTest, UnformattedDvdPlusRwIsFormattedAtTheFirstWrite) {
  InsertDisc(Medium::DvdPlusRw);
  Set("fault.plusrw_needs_format", "true");
  MakeBurner();
  Sources();
  rec->ClearLog();
  ASSERT_TRUE(StartBurn());
  ASSERT_TRUE(WaitWriteDone());
  EXPECT_EQ(doneErrors.back(), "");
  const auto formats = Commands(0x04);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].dataOut.size() >= 9 ? formats[0].dataOut[8] : 0, 0x98);
  const auto writes = Commands(0x2A);
  ASSERT_GE(writes.size(), 2u);
  EXPECT_FALSE(writes[0].Good());  // the first write, refused
  EXPECT_EQ(writes[0].firstLba, 0u);
  EXPECT_TRUE(writes[1].Good());  // asked again once the disc is formatted
  EXPECT_EQ(writes[1].firstLba, 0u);
  EXPECT_EQ(CompareSession(DiscImage(), 0, tree.files), "");
}

// A DVD+RW whose format (after the first write met ASC 30h) never ends:
// the wait has a bound, the burn ends with the drive's answer, nothing
// more is written.
TEST_F(EngineEdgeTest, ADvdPlusRwFormatThatNeverEndsEndsTheBurn) {
  InsertDisc(Medium::DvdPlusRw);
  Set("fault.plusrw_needs_format", "true");
  Set("knob.long_op_polls", "1000000");
  recording::Engine().Timing.formatPollLimit = 10;
  MakeBurner();
  Sources();
  rec->ClearLog();
  ASSERT_TRUE(StartBurn());
  ASSERT_TRUE(WaitWriteDone(1, 20000)) << "the format wait did not end";
  EXPECT_EQ(doneErrors.back().rfind("WRITER ERROR [NOT READY", 0), 0u) << doneErrors.back();
  EXPECT_EQ(Commands(0x04).size(), 1u);
  EXPECT_EQ(Commands(0x2A).size(), 1u);  // the refused first write only
  EXPECT_TRUE(Commands(0x5B).empty());
}

// A CD whose session close meets a not-ready drive many times: the close
// is sent again until it succeeds.
TEST_F(EngineEdgeTest, CdSessionCloseRetriedWhileTheDriveIsNotReady) {
  // The first closes answer LONG WRITE IN PROGRESS, whenever they come:
  // the answers belong to the CLOSE commands themselves, not to a moment
  // that a busy machine may let pass before the close is sent.
  script::ShortReadinessPauses pauses;
  InsertDisc(Medium::CdR);
  MakeBurner();
  Sources();
  Set("fault.sense_script", "5B:02/04/08x3");
  ASSERT_TRUE(StartBurn());
  ASSERT_TRUE(WaitWriteDone());
  EXPECT_EQ(doneErrors.back(), "");
  const auto closes = Commands(0x5B);
  size_t refused = 0;
  for (const vrec::LogEntry& e : closes) refused += e.Good() ? 0 : 1;
  EXPECT_EQ(refused, 3u);
  ASSERT_GE(closes.size(), refused + 1);
  EXPECT_TRUE(closes.back().Good());
  EXPECT_EQ(DiscState().Status(), vrec::DiscStatus::Appendable);
}

// One of the first files cannot be opened: the starter reports it through
// OnWriteDone, returns False, ProcessedFile names the file, and no WRITE
// is sent.
TEST_F(EngineEdgeTest, StarterReportsASourceThatCannotBeOpened) {
  InsertDisc(Medium::CdR);
  MakeBurner();
  Sources();
  Compile({Sys(tree.root + "/DATA")});
  recording::MeasureDiscSession(*burner);
  ASSERT_EQ(unlink((tree.root + "/DATA/a.bin").c_str()), 0);
  rec->ClearLog();
  EXPECT_FALSE(recording::BurnCompilation(*burner));
  ASSERT_EQ(doneErrors.size(), 1u);
  const std::string gone = Sys(tree.root + "/DATA/a.bin");
  EXPECT_EQ(doneErrors[0], "CAN'T OPEN FILE \"" + gone + "\" OR FILE IS IN USES BY OTHER SOFTWARE");
  EXPECT_EQ(doneFiles[0], gone);
  EXPECT_TRUE(Commands(0x2A).empty());
  EXPECT_FALSE(recording::RecordingBusy());
}

// BurnISOImage: a 5,000-byte file is 3 blocks; a missing one is reported
// with no command sent but the disc type query. An abort raised while no
// session runs does not reach the next session.
TEST_F(EngineEdgeTest, BurnIsoImageSizesAndMissingFile) {
  InsertDisc(Medium::DvdPlusRw);
  MakeBurner();
  const std::string iso = work + "/five.iso";
  WriteFileBytes(iso, Pattern(5000, 3));
  recording::AbortWriting();
  ASSERT_TRUE(recording::BurnISOImage(*burner, Sys(iso)));
  EXPECT_EQ(burner->BlocksToWrite, 3);
  ASSERT_TRUE(WaitWriteDone());
  EXPECT_EQ(doneErrors.back(), "");
  const std::vector<uint8_t> disc = ReadFileBytes(DiscImage());
  ASSERT_GE(disc.size(), 5000u);
  EXPECT_TRUE(std::equal(disc.begin(), disc.begin() + 5000, Pattern(5000, 3).begin()));

  rec->ClearLog();
  EXPECT_FALSE(recording::BurnISOImage(*burner, Sys(work + "/none.iso")));
  ASSERT_EQ(doneErrors.size(), 2u);
  EXPECT_EQ(doneErrors[1], "CAN'T OPEN FILE \"" + Sys(work + "/none.iso") + "\" OR FILE IS IN USES BY OTHER SOFTWARE");
  for (const vrec::LogEntry& e : Log()) EXPECT_EQ(e.Opcode(), 0x46) << vrec::CommandLog::Format(e);
}

// SaveISOImage sends no device command; the file holds BlocksToWrite blocks.
TEST_F(EngineEdgeTest, SaveIsoImageSendsNoDeviceCommand) {
  InsertDisc(Medium::CdR);
  MakeBurner();
  Sources(2 * 1048576);
  Compile({Sys(tree.root + "/DATA")}, 600000, 20000);
  burner->BuildLayout();
  rec->ClearLog();
  const std::string iso = work + "/out.iso";
  recording::SaveISOImage(*burner, Sys(iso));
  ASSERT_TRUE(WaitWriteDone());
  EXPECT_EQ(doneErrors.back(), "");
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(int64_t(ReadFileBytes(iso).size()), burner->BlocksToWrite * 2048);
  EXPECT_EQ(CompareSessionXorriso(iso, 0, tree.files), "");

  // An image file that cannot be created.
  recording::SaveISOImage(*burner, Sys(work + "/no/such/dir/out.iso"));
  ASSERT_TRUE(WaitWriteDone(2));
  EXPECT_EQ(doneErrors.back(), "CAN'T CREATE FILE \"" + Sys(work + "/no/such/dir/out.iso") + "\"");
  EXPECT_TRUE(Log().empty());
}

// An abort sent the moment the starter returned is not lost to the write
// thread's start: the session ends with the abort's message, unclosed.
TEST_F(EngineEdgeTest, AnAbortRightAfterTheStartCounts) {
  InsertDisc(Medium::CdR);
  MakeBurner();
  Sources();
  rec->ClearLog();
  ASSERT_TRUE(StartBurn());
  recording::AbortWriting();
  ASSERT_TRUE(WaitWriteDone());
  EXPECT_EQ(doneErrors.back(), "OPERATION ABORTED BY USER");
  EXPECT_TRUE(Commands(0x5B).empty());
}
