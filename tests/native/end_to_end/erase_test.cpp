// EraseDisc as a script uses it: the command each medium gets, the erase
// state and progress while the thread runs, the log line at the end, and
// the answers when nothing can be erased.
#include "recording/erase.h"
#include "service_fixture.h"

using namespace e2e;
using vrec::Medium;

namespace {

class EraseTest : public ServiceTest {
 protected:
  // A disc with one burnt session, so there is something to erase.
  void BurntDisc(Medium m) {
    InsertDisc(m);
    if (!module) MakeModule();
    SourceTree t;
    t.root = work + "/src";
    mkdir(t.root.c_str(), 0755);
    t.Add("a.bin", 200000, 1);
    const size_t mark = Finishes();
    Call("BurnDisc", {Sys(t.root + "/a.bin"), "OLD", device, "Max"});
    ASSERT_TRUE(WaitFinished(mark));
    ASSERT_EQ(LastLog(), "Запись завершена - без ошибок.");
    rec->ClearLog();
  }

  // EraseDisc(mode) and its end, with what a polling script saw.
  void Erase(const Variant& mode) {
    const size_t mark = Finishes();
    EXPECT_EQ(Call("EraseDisc", {mode}).ToText(), "Условия проверены;");
    sawErasing = false;
    positions.clear();
    ASSERT_TRUE(platform::PumpMessagesUntil(
        [&] {
          const int p = Call("Position").ToInteger();
          if (Get("IsEraseNow").ToBoolean()) {
            sawErasing = true;
            positions.push_back(p);
          }
          return Finishes() > mark;
        },
        90000));
    EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
    EXPECT_FALSE(Get("IsEraseNow").ToBoolean());
  }
  std::vector<vrec::LogEntry> Blanks() { return Commands(0xA1); }
  std::vector<vrec::LogEntry> Formats() { return Commands(0x04); }
  // Zero writes as (first block, blocks) of every WRITE(10) run.
  size_t WrittenBlocks() { return CountWrites(); }

  bool sawErasing = false;
  std::vector<int> positions;
};

}  // namespace

// CD-RW: minimal blank with the immediate bit (11h), full blank (10h); the
// estimate is 150 s for the minimal one, and Position follows it.
TEST_F(EraseTest, CdRwMinimalAndFullBlank) {
  BurntDisc(Medium::CdRw);
  Set("knob.long_op_polls", "6");
  Erase(1);
  ASSERT_EQ(Blanks().size(), 1u);
  EXPECT_EQ(Blanks()[0].cdb[1], 0x11);
  EXPECT_TRUE(sawErasing);
  ASSERT_TRUE(recording::Engine().ActiveEraser);
  EXPECT_EQ(recording::Engine().ActiveEraser->EstimatedSeconds, 150);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(DiscState().Status(), vrec::DiscStatus::Blank);
  // The start message uses the erase's own speed format.
  bool sawStart = false;
  for (const std::string& m : messages) sawStart |= m.rfind(">>> STARTING ERASE PROCESS ON CD-RW AT ", 0) == 0;
  EXPECT_TRUE(sawStart);

  BurntDisc(Medium::CdRw);
  Erase("0");  // a text 0 equals the number 0
  ASSERT_EQ(Blanks().size(), 1u);
  EXPECT_EQ(Blanks()[0].cdb[1], 0x10);
  ASSERT_TRUE(recording::Engine().ActiveEraser);
  EXPECT_EQ(recording::Engine().ActiveEraser->EstimatedSeconds, 4500);
  EXPECT_EQ(DiscState().Status(), vrec::DiscStatus::Blank);
}

// A burnt DVD-RW (restricted overwrite after the quick format of the burn)
// is blanked quickly, as the DVD-RW estimate says.
TEST_F(EraseTest, DvdRwBlank) {
  BurntDisc(Medium::DvdRwSequential);
  Erase(1);
  ASSERT_EQ(Blanks().size(), 1u);
  EXPECT_EQ(Blanks()[0].cdb[1], 0x11);
  ASSERT_TRUE(recording::Engine().ActiveEraser);
  EXPECT_EQ(recording::Engine().ActiveEraser->EstimatedSeconds, 600);
  EXPECT_TRUE(sawErasing);
  EXPECT_EQ(DiscState().Status(), vrec::DiscStatus::Blank);
}

// DVD+RW: FORMAT UNIT with format type 26h, then zero writes over the
// start of the disc (2,080 blocks for the minimal erase), then close
// function 3.
TEST_F(EraseTest, DvdPlusRwFormatZeroWritesAndClose) {
  BurntDisc(Medium::DvdPlusRw);
  Erase(1);
  ASSERT_EQ(Formats().size(), 1u);
  EXPECT_EQ(Formats()[0].cdb[1], 0x11);
  EXPECT_EQ(Formats()[0].dataOut.size() >= 12 ? Formats()[0].dataOut[8] : 0, 0x98);
  EXPECT_EQ(WrittenBlocks(), 2080u);
  const auto closes = Commands(0x5B);
  ASSERT_FALSE(closes.empty());
  EXPECT_EQ(closes.back().cdb[2] & 7, 3);
  // Block 16 no longer holds a volume descriptor.
  const std::vector<uint8_t> image = ReadFileBytes(DiscImage());
  ASSERT_GE(image.size(), 17u * 2048);
  EXPECT_NE(std::string(image.begin() + 16 * 2048 + 1, image.begin() + 16 * 2048 + 6), "CD001");
}

// DVD-RAM: the quick erase writes zeros (eleven 32-block writes from block
// 0 at the start, sixty-five more in the thread); any other mode formats.
TEST_F(EraseTest, DvdRamQuickAndFull) {
  BurntDisc(Medium::DvdRam);
  Erase(1);
  EXPECT_TRUE(Formats().empty());
  EXPECT_TRUE(Blanks().empty());
  EXPECT_EQ(WrittenBlocks(), (11u + 65u) * 32u);

  BurntDisc(Medium::DvdRam);
  Erase(0);
  ASSERT_EQ(Formats().size(), 1u);
  const std::vector<uint8_t> expected = {0x00, 0x82, 0x00, 0x08, 0x00, 0x22, 0x21, 0x20, 0x00, 0x00, 0x08, 0x00};
  EXPECT_EQ(Formats()[0].dataOut, expected);
}

// Mode 3 checks the conditions and erases nothing; without the transport,
// and on a disc that cannot be erased, the answer says so.
TEST_F(EraseTest, AnswersWhenNothingIsErased) {
  BurntDisc(Medium::CdRw);
  EXPECT_EQ(Call("EraseDisc", {3}).ToText(), "Условия проверены;");
  platform::ProcessPendingMessages();
  EXPECT_TRUE(Blanks().empty());
  EXPECT_FALSE(Get("IsEraseNow").ToBoolean());
  // Nothing runs, so nothing is left polling: the last burn's figures do
  // not turn into a finalizing state.
  EXPECT_FALSE(module->progressTimer.Enabled());
  platform::PumpMessagesUntil([] { return false; }, 2500);
  EXPECT_EQ(Int("IsFinalizingTrackNow"), 0);

  InsertDisc(Medium::CdR);
  EXPECT_EQ(Call("EraseDisc", {1}).ToText(), "Диск нестираемый.\r\nВозможно в приводе отсутствует диск.");
  EXPECT_TRUE(Blanks().empty());

  Call("DeInitializeASPI");
  EXPECT_EQ(Call("EraseDisc", {1}).ToText(), "Ошибка при инициализации уровня ASPI.");
}
