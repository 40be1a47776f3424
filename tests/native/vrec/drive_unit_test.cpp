// The unit itself: no disc, tray, unknown commands, identification, mode
// sense layouts, buffer, and the faults a test can switch on.
#include <chrono>
#include <thread>

#include "scsi_helper.h"

static void SleepFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace vrec_test {
namespace {

using vrec::Medium;

class UnitTest : public RecorderTest {};

TEST_F(UnitTest, NoDiscGivesMediumNotPresent) {
  // HasSense takes the sense key, ASC and ASCQ in that order: 2/3A/01 is not ready, no medium,
  // tray closed.
  EXPECT_TRUE(HasSense(TestUnitReady(), 2, 0x3A, 0x01));
  EXPECT_TRUE(HasSense(DiscInfo(), 2, 0x3A, 0x01));
  // GET CONFIGURATION still answers on an empty drive. The current profile in bytes 6 and 7 is
  // then 0.
  Result config = Run({0x46, 0x02, 0, 0, 0, 0, 0, 0, 114, 0}, 114);
  ASSERT_TRUE(config.Good());
  EXPECT_EQ(Be16(&config.data[6]), 0);
  // The request allows 128 bytes but the unit has only 96 to give, so the size check shows that
  // data is cut to what was sent.
  Result inquiry = Run({0x12, 0, 0, 0, 0x80, 0}, 128);
  ASSERT_TRUE(inquiry.Good());
  EXPECT_EQ(inquiry.data.size(), 96u);
  EXPECT_EQ(inquiry.data[0], 0x05);
  EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 16), "ARKVREC ");
}

TEST_F(UnitTest, UnknownOpcodesAreInvalid) {
  for (uint8_t opcode : {0x08, 0x2B, 0x42, 0xA4, 0xA8, 0xFF})
    EXPECT_TRUE(HasSense(Run({opcode, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 5, 0x20, 0x00)) << int(opcode);
}

TEST_F(UnitTest, TrayEjectAndLoadWithLockAndBecomingReady) {
  NewDisc(Medium::CdR);
  // Set before the tray moves, because the count applies to the load further down. The last line
  // then expects exactly these two polls to fail.
  Set("knob.ready_polls_after_load", "2");
  ASSERT_TRUE(Run({0x1E, 0, 0, 0, 1, 0}).Good());  // prevent removal
  // Byte 4 of START STOP UNIT is 02h to eject and 03h to load. While removal is prevented the
  // eject is refused with 5/53/02, and the tray stays shut.
  EXPECT_TRUE(HasSense(Run({0x1B, 0, 0, 0, 0x02, 0}), 5, 0x53, 0x02));
  ASSERT_TRUE(Run({0x1E, 0, 0, 0, 0, 0}).Good());
  ASSERT_TRUE(Run({0x1B, 0, 0, 0, 0x02, 0}).Good());
  EXPECT_TRUE(HasSense(TestUnitReady(), 2, 0x3A, 0x02));
  ASSERT_TRUE(Run({0x1B, 0, 0, 0, 0x03, 0}).Good());
  EXPECT_EQ(PollUntilReady(vrec::sense::kBecomingReady), 2);
}

TEST_F(UnitTest, ModeSenseWithAndWithoutBlockDescriptor) {
  NewDisc(Medium::CdR);
  // The mode header takes 8 bytes, so without a block descriptor the page code is at byte 8. An
  // 8-byte descriptor moves it to byte 16.
  Result plain = Run({0x5A, 0, 0x05, 0, 0, 0, 0, 0x02, 0x00, 0}, 512);
  ASSERT_TRUE(plain.Good());
  EXPECT_EQ(plain.data[8], 0x05);
  EXPECT_EQ(plain.data[9], 0x32);
  Set("knob.block_descriptor", "1");
  Result withDescriptor = Run({0x5A, 0, 0x05, 0, 0, 0, 0, 0x02, 0x00, 0}, 512);
  EXPECT_EQ(Be16(&withDescriptor.data[6]), 8);
  EXPECT_EQ(withDescriptor.data[16], 0x05);
  // 08h in byte 1 is DBD. It brings the page back to byte 8 although the knob still asks for a
  // descriptor.
  Result dbd = Run({0x5A, 0x08, 0x05, 0, 0, 0, 0, 0x02, 0x00, 0}, 512);
  EXPECT_EQ(dbd.data[8], 0x05);
  EXPECT_TRUE(HasSense(Run({0x5A, 0, 0x30, 0, 0, 0, 0, 0, 128, 0}, 128), 5, 0x24, 0x00));
  Set("knob.vendor_page_30", "1");
  // Page 30h is read at byte 16 because the descriptor knob is still on and this request leaves
  // DBD clear.
  EXPECT_EQ(Run({0x5A, 0, 0x30, 0, 0, 0, 0, 0, 128, 0}, 128).data[16], 0x30);
  // The write parameters page sent is the one sensed back.
  ASSERT_TRUE(ModeSelectPage05(0x41, 0xC4, 0x08).Good());
  Result back = Run({0x5A, 0x08, 0x05, 0, 0, 0, 0, 0x02, 0x00, 0}, 512);
  EXPECT_EQ(back.data[10], 0x41);
  EXPECT_EQ(back.data[11], 0xC4);
  EXPECT_EQ(back.data[12], 0x08);
}

TEST_F(UnitTest, BufferFillsWithWritesAndEmptiesOnFlush) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());
  Result before = Run({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  ASSERT_TRUE(before.Good());
  // Bytes 4 to 7 hold the buffer's length and bytes 8 to 11 its free part. The two are equal while
  // nothing waits to be written.
  const uint32_t size = Be32(&before.data[4]);
  EXPECT_EQ(size, 2048u * 1024u);
  EXPECT_EQ(Be32(&before.data[8]), size);
  WriteBlocks(0, 512);  // 1 MiB arrives faster than a 48x CD takes it
  Result during = Run({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  EXPECT_LT(Be32(&during.data[8]), size);
  // SYNCHRONIZE CACHE without the immediate bit, so the buffer must be free again as soon as it
  // returns.
  ASSERT_TRUE(Run({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  EXPECT_EQ(Be32(&Run({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12).data[8]), size);
}

TEST_F(UnitTest, PacedBufferDrainsAtThePace) {
  NewDisc(Medium::DvdPlusR);
  Set("knob.pace", "20000");  // 20 MB/s
  WriteBlocks(0, 512);        // 1 MiB into a 2 MiB buffer
  Result full = Run({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  const uint32_t size = Be32(&full.data[4]);
  EXPECT_LT(Be32(&full.data[8]), size);
  // 200 ms at 20 MB/s drains about 4 MB, while 1 MiB needs only some 52 ms. No flush is sent:
  // elapsed time alone must empty the buffer.
  SleepFor(200);     // more than 1 MiB at the pace
  Result later = Run({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  EXPECT_EQ(Be32(&later.data[8]), size);
}

// The steps share one drive, so each fault must be used up or switched off before a later step
// needs the command it affects. The vanishing unit comes last because nothing answers after it.
TEST_F(UnitTest, FaultKnobs) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());

  Set("fault.busy_commands", "2");
  EXPECT_EQ(TestUnitReady().reply.status, vrec::ScsiStatus::Busy);
  EXPECT_EQ(TestUnitReady().reply.status, vrec::ScsiStatus::Busy);
  EXPECT_TRUE(TestUnitReady().Good());

  Set("fault.not_ready_polls", "1");
  EXPECT_TRUE(HasSense(TestUnitReady(), 2, 0x04, 0x00));
  EXPECT_TRUE(TestUnitReady().Good());

  Set("fault.medium_error_lba", "20");
  WriteBlocks(0, 16);
  // Blocks 16 to 31 include the bad block 20, and the information field names that block, not the
  // start of the write. Address 16 is written successfully further down, so the failed write must
  // not use it up.
  Result bad = Write(16, 16);
  EXPECT_TRUE(HasSense(bad, 3, 0x0C, 0x00));
  EXPECT_EQ(bad.reply.information, 20);
  uint8_t sense[vrec::kSenseLength];
  vrec::BuildSense(bad.reply, sense);
  // F0h is 70h, current error in fixed format, plus the valid bit 80h, which says that bytes 3 to
  // 6 hold the block address.
  EXPECT_EQ(sense[0], 0xF0);
  EXPECT_EQ(Be32(&sense[3]), 20u);
  Set("fault.medium_error_lba", "none");

  Set("fault.write_protect", "1");
  EXPECT_TRUE(HasSense(Write(16, 16), 7, 0x27, 0x00));
  Set("fault.write_protect", "0");

  Set("fault.no_get_configuration", "1");
  Set("fault.no_read_buffer_capacity", "1");
  EXPECT_TRUE(HasSense(Run({0x46, 2, 0, 0, 0, 0, 0, 0, 8, 0}, 8), 5, 0x20, 0x00));
  EXPECT_TRUE(HasSense(Run({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12), 5, 0x20, 0x00));

  // The opcode is given as hex text. With skip 1 and count 1 the first WRITE(10) passes, the
  // second hangs and the third passes. The third repeats address 32, so the hung write must leave
  // it free.
  Set("fault.hang_opcode", "2A");
  Set("fault.hang_skip", "1");
  Set("fault.hang_count", "1");
  EXPECT_TRUE(Write(16, 16).Good());
  EXPECT_EQ(Write(32, 16).reply.delivery, vrec::Delivery::NeverCompletes);
  EXPECT_TRUE(Write(32, 16).Good());

  // One more command is answered, then the unit is gone even for INQUIRY, which needs no disc.
  Set("fault.vanish_after", "1");
  EXPECT_TRUE(TestUnitReady().Good());
  EXPECT_EQ(TestUnitReady().reply.delivery, vrec::Delivery::UnitGone);
  EXPECT_EQ(Run({0x12, 0, 0, 0, 36, 0}, 36).reply.delivery, vrec::Delivery::UnitGone);
}

TEST_F(UnitTest, IdentityComesFromSettings) {
  Set("drive.vendor", "TDK");
  Set("drive.product", "CDRW321040X");
  Result inquiry = Run({0x12, 0, 0, 0, 36, 0}, 36);
  // Identity fields have fixed widths padded with spaces: 8 characters for the vendor and 16 for
  // the product, so the 11-character product gets 5 spaces.
  EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 32), "TDK     CDRW321040X     ");
  std::string error;
  vrec::Settings s;
  // Refused because the name exceeds the 8-character field. The next check refuses a key that does
  // not exist.
  EXPECT_FALSE(vrec::SetSetting(s, "drive.vendor", "TOO LONG VENDOR", &error));
  EXPECT_FALSE(vrec::SetSetting(s, "fault.nothing", "1", &error));
}

}  // namespace
}  // namespace vrec_test
