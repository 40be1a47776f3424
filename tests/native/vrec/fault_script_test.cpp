// Scripted sense sequences and the tray that opens mid-burn, as raw CDBs
// see them; the script's text form and its persistence.
#include "scsi_helper.h"

namespace vrec_test {
namespace {

using vrec::Medium;

class FaultScriptTest : public RecorderTest {
 protected:
  std::string Script() {
    std::string text;
    rec_->Inspect([&](const vrec::Drive& d) { text = vrec::GetSetting(d.settings, "fault.sense_script"); });
    return text;
  }
  Result Sync() { return Run({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }
};

TEST_F(FaultScriptTest, StepsAnswerTheirOpcodeAfterTheSkipForTheirCount) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0x04).Good());  // track at once, data
  Set("fault.sense_script", "2A@2:03/0C/00, 35:02/04/08x3, 5B:busy");
  EXPECT_EQ(Script(), "2A@2:03/0C/00,35:02/04/08x3,5B:busy");

  EXPECT_TRUE(Write(0, 16).Good());
  EXPECT_TRUE(Write(16, 16).Good());
  Result failed = Write(32, 16);
  EXPECT_TRUE(HasSense(failed, 3, 0x0C, 0x00));
  EXPECT_EQ(failed.reply.information, 32);
  EXPECT_TRUE(Write(32, 16).Good());  // the failed one recorded nothing: the address is still free
  EXPECT_EQ(Script(), "35:02/04/08x3,5B:busy");

  EXPECT_TRUE(TestUnitReady().Good());  // other opcodes are not touched
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(HasSense(Sync(), 2, 0x04, 0x08)) << i;
  EXPECT_TRUE(Sync().Good());
  EXPECT_EQ(Close(2).reply.status, vrec::ScsiStatus::Busy);
  EXPECT_TRUE(Close(2).Good());
  EXPECT_EQ(Script(), "none");
}

TEST_F(FaultScriptTest, ForEverStepsAndTheFirstDueStepAnswers) {
  NewDisc(Medium::DvdPlusRw);
  Set("fault.sense_script", "55:05/24/00x*,BB@1:06/28/00,BB:05/24/00");
  std::vector<uint8_t> page(8 + 52, 0);
  page[8] = 0x05;
  page[9] = 0x32;
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(HasSense(Run({0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(page.size()), 0}, 0, page), 5, 0x24, 0));
  const Result speed = Run({0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(HasSense(speed, 5, 0x24, 0x00));  // the first SET CD SPEED: only the second step is due
  EXPECT_TRUE(HasSense(Run({0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}), 6, 0x28, 0x00));
  EXPECT_TRUE(Run({0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}).Good());
  EXPECT_EQ(Script(), "55:05/24/00x*");
}

TEST_F(FaultScriptTest, BadTextsAreRefusedAndTheScriptSurvivesAReopen) {
  vrec::Settings s;
  for (const char* bad : {"2A", "2A:03/0C", "2AB:03/0C/00", "2A@x:03/0C/00", "2A:13/0C/00", "2A:03/0C/00x0",
                          "2A:03/0C/00,", "zz:busy", "2A:slow"})
    EXPECT_FALSE(vrec::SetSetting(s, "fault.sense_script", bad, nullptr)) << bad;
  EXPECT_TRUE(vrec::SetSetting(s, "fault.sense_script", "none", nullptr));
  EXPECT_TRUE(s.senseScript.Empty());

  NewDisc(Medium::DvdR);
  Set("fault.sense_script", "51@1:02/04/08x2");
  EXPECT_TRUE(DiscInfo().Good());
  Reopen();  // another process, the same folder
  EXPECT_EQ(Script(), "51:02/04/08x2");
  EXPECT_TRUE(HasSense(DiscInfo(), 2, 0x04, 0x08));
}

// The tray opens after N commands as the button opens it: a prevented
// removal does not hold it, medium commands answer TRAY OPEN, and the disc
// keeps what was written before.
TEST_F(FaultScriptTest, TrayOpensMidBurnAndTheDiscKeepsItsBlocks) {
  NewDisc(Medium::DvdPlusR);
  ASSERT_TRUE(Run({0x1E, 0, 0, 0, 1, 0}).Good());  // prevent removal
  Set("fault.tray_open_after", "3");
  EXPECT_TRUE(Write(0, 16).Good());
  EXPECT_TRUE(Write(16, 16).Good());
  EXPECT_TRUE(Write(32, 16).Good());
  EXPECT_TRUE(HasSense(Write(48, 16), 2, 0x3A, 0x02));
  EXPECT_TRUE(HasSense(Run({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 2, 0x3A, 0x02));
  EXPECT_TRUE(HasSense(TestUnitReady(), 2, 0x3A, 0x02));
  ASSERT_TRUE(Run({0x1B, 0, 0, 0, 0x03, 0}).Good());  // load
  EXPECT_EQ(PollUntilReady(vrec::sense::kBecomingReady), 1);
  Result back = Read(16, 16);
  ASSERT_TRUE(back.Good());
  EXPECT_EQ(Be32(back.data.data()), 16u);
  EXPECT_TRUE(Write(48, 16).Good());  // the next writable address is where it was
}

}  // namespace
}  // namespace vrec_test
