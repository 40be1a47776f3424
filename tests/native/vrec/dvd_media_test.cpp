// DVD media: sequential DVD-R with reservations, formatting DVD+RW,
// random-writable media, profiles and features.
#include "scsi_helper.h"

namespace vrec_test {
namespace {

using vrec::Medium;

class DvdTest : public RecorderTest {
 protected:
  // Sends FORMAT UNIT with a 4-byte list header and one 8-byte format descriptor. In the default
  // byte 1, 10h announces the list and 01h is the format code.
  Result Format(const std::vector<uint8_t>& list, uint8_t byte1 = 0x11) {
    return Run({0x04, byte1, 0, 0, 0, 0}, 0, list);
  }
  Result FormatCapacities() { return Run({0x23, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0}, 0xF8); }
};

// 82h in the header includes the immediate bit, so callers must poll for the end. The descriptor
// asks for 00230540h = 2295104 blocks, and 98h is format type 26h shifted left by 2.
const std::vector<uint8_t> kPlusRwFormat = {0x00, 0x82, 0x00, 0x08, 0x00, 0x23, 0x05, 0x40,
                                            0x98, 0x00, 0x00, 0x00};

TEST_F(DvdTest, DvdPlusRwFormattedWithType26ReportsItsCapacity) {
  NewDisc(Medium::DvdPlusRw);
  Result before = FormatCapacities();
  ASSERT_TRUE(before.Good());
  // A 4-byte header comes first, then the current capacity in bytes 4 to 11, with its state in the
  // low two bits of byte 8. The formats on offer start at byte 12, each with its type in its fifth
  // byte.
  EXPECT_EQ(Be32(&before.data[4]), 2295104u);
  EXPECT_EQ(before.data[8] & 0x03, 0x01);  // unformatted
  EXPECT_EQ(before.data[12 + 4], 0x98);    // format type 26h offered
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 0);

  ASSERT_TRUE(Format(kPlusRwFormat).Good());
  EXPECT_EQ(PollUntilReady(vrec::sense::kFormatInProgress), 2);
  Result after = FormatCapacities();
  EXPECT_EQ(Be32(&after.data[4]), 2295104u);
  EXPECT_EQ(after.data[8] & 0x03, 0x02);  // formatted
  Result di = DiscInfo();
  EXPECT_EQ(di.data[2], 0x10 | 0x0C | 0x02);  // erasable, complete
  EXPECT_EQ(di.data[7] & 0x03, 0x02);         // background format running
  Result ti = TrackInfo(1);
  EXPECT_EQ(Be32(&ti.data[24]), 2295104u);
  // Random writes anywhere inside the formatted area.
  EXPECT_TRUE(Write(1000, 16).Good());
  EXPECT_TRUE(Write(0, 32).Good());
  EXPECT_TRUE(Read(1000, 16).Good());
  // Starts inside the formatted area but ends at 2295116, 12 blocks past its end, so the whole
  // write is refused.
  EXPECT_TRUE(HasSense(Write(2295100, 16), 5, 0x21, 0x00));
  ASSERT_TRUE(Close(3, 0xFF).Good());
  // The low two bits of byte 7 go from 2, running, to 3, complete, once the close is done.
  EXPECT_EQ(DiscInfo().data[7] & 0x03, 0x03);
}

TEST_F(DvdTest, UnformattedDvdPlusRwStartsFormattingOnTheFirstWriteUnlessTheDriveRefuses) {
  NewDisc(Medium::DvdPlusRw);
  Set("fault.plusrw_needs_format", "1");
  // The refused write must leave the disc unformatted, or the second write would not show that a
  // first write starts the format by itself.
  EXPECT_TRUE(HasSense(Write(0, 32), 2, 0x30, 0x10));
  Set("fault.plusrw_needs_format", "0");
  EXPECT_TRUE(Write(0, 32).Good());
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 2);
}

TEST_F(DvdTest, DvdRWriteOffTheNextWritableAddressFails) {
  NewDisc(Medium::DvdR);
  Result config = Run({0x46, 0x02, 0, 0x2F, 0, 0, 0, 0, 114, 0}, 114);
  EXPECT_EQ(Be16(&config.data[6]), 0x0011);
  EXPECT_EQ(Be16(&config.data[8]), 0x002F);
  EXPECT_EQ(config.data[10] & 0x01, 0x01);  // current

  // 60h is BUFE (40h) plus LS_V (20h) with write type 0, incremental. The link size is 10h, 16
  // blocks.
  ASSERT_TRUE(ModeSelectPage05(0x60, 0xE5, 0x08, 0x10, 16).Good());  // incremental, BUFE, LS_V
  // Two different refusals: 21/02 for an address on the disc that is not the next writable one,
  // here 0, and 21/00 for an address beyond the disc. After the first good write the next address
  // is 16, so block 0 gets 21/02 as well.
  EXPECT_TRUE(HasSense(Write(16, 16), 5, 0x21, 0x02));
  EXPECT_TRUE(HasSense(Write(2298496, 16), 5, 0x21, 0x00));
  EXPECT_TRUE(Write(0, 16).Good());
  EXPECT_TRUE(HasSense(Write(0, 16), 5, 0x21, 0x02));
  EXPECT_TRUE(Write(16, 16).Good());
  // A DVD-R does not take track-at-once at all, nor another link size.
  EXPECT_TRUE(HasSense(ModeSelectPage05(0x01, 0x04), 5, 0x26, 0x00));
  EXPECT_TRUE(HasSense(ModeSelectPage05(0x60, 0xE5, 0x08, 7, 16), 5, 0x26, 0x00));
}

TEST_F(DvdTest, DvdRReservedTrackThenBorderCloseLeavesNextBorder) {
  NewDisc(Medium::DvdR);
  ASSERT_TRUE(ModeSelectPage05(0x60, 0xE5, 0x08, 0x10, 16).Good());
  ASSERT_TRUE(Run({0x53, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0}).Good());  // reserve 256 blocks
  Result t1 = TrackInfo(1);
  // 80h in byte 6 marks a reserved track. Its size is in bytes 24 to 27, and track 2 starts right
  // behind it at 256.
  EXPECT_EQ(t1.data[6] & 0x80, 0x80);
  EXPECT_EQ(Be32(&t1.data[24]), 256u);
  EXPECT_EQ(Be32(&TrackInfo(2).data[8]), 256u);
  WriteBlocks(0, 200);
  // Blocks 200 to 263 would cross the end of the reservation at 256, although 200 itself is the
  // next writable address.
  EXPECT_TRUE(HasSense(Write(200, 64), 5, 0x21, 0x00));  // past the reservation
  ASSERT_TRUE(Close(1, 1).Good());
  ASSERT_TRUE(Close(1, 2).Good());  // the empty incomplete track: nothing to do
  ASSERT_TRUE(Close(2, 3).Good());
  Result di = DiscInfo();
  EXPECT_EQ(di.data[2] & 0x03, 1);
  // Two sessions: the closed one and the empty one opened behind it, which makes the disc
  // appendable.
  EXPECT_EQ(di.data[4], 2);
  EXPECT_EQ(Be32(&TrackInfo(1).data[24]), 256u);  // padded to the reservation
  EXPECT_EQ(Be32(&TrackInfo(0xFF).data[8]), 256u + vrec::kDvdFirstSessionGap);
}

TEST_F(DvdTest, DvdPlusRClosesTrackAndSessionAndStaysAppendable) {
  NewDisc(Medium::DvdPlusR);
  // DVD+R has no write types: a disc-at-once page asks for no reservation.
  ASSERT_TRUE(ModeSelectPage05(0x62, 0xC5, 0x08, 0x10, 16).Good());
  // 100 blocks do not fill whole ECC blocks of 16, so closing the track rounds it up to 7 * 16 =
  // 112. The next session's start is counted from 112, not from 100.
  WriteBlocks(0, 100);
  ASSERT_TRUE(Close(1, 1).Good());
  ASSERT_TRUE(Close(2, 0xFF).Good());
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 1);
  EXPECT_EQ(Be32(&TrackInfo(1).data[24]), 112u);  // whole ECC blocks
  EXPECT_EQ(Be32(&TrackInfo(2).data[8]), 112u + vrec::kDvdFirstSessionGap);
  ASSERT_TRUE(Close(5, 0).Good());
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 2);
}

TEST_F(DvdTest, DvdRwBlankAndFormatSwitchTheRecordingMode) {
  NewDisc(Medium::DvdRwSequential);
  // Header byte 02h is the immediate bit. Format type 15h is shifted left by 2, and the last two
  // bytes give the ECC block size of 16.
  std::vector<uint8_t> quick = {0, 0x02, 0, 8, 0, 0, 0, 0, 0x15 << 2, 0, 0, 16};
  ASSERT_TRUE(Format(quick).Good());
  PollUntilReady(vrec::sense::kFormatInProgress);
  Result config = Run({0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
  // Profile 13h is restricted overwrite and 14h is sequential recording: the format switches to
  // the first, the blank back to the second.
  EXPECT_EQ(Be16(&config.data[6]), 0x0013);
  // Block 500 is accepted with nothing written before it. A sequential disc would insist on its
  // next writable address.
  EXPECT_TRUE(Write(500, 16).Good());
  ASSERT_TRUE(Blank(0, false).Good());
  config = Run({0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
  EXPECT_EQ(Be16(&config.data[6]), 0x0014);
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 0);
  std::vector<uint8_t> grow = {0, 0x00, 0, 8, 0, 0, 0, 0, 0x13 << 2, 0, 0, 16};
  EXPECT_TRUE(HasSense(Format(grow), 5, 0x26, 0x00));  // only a restricted-overwrite disc grows
}

TEST_F(DvdTest, DvdRwQuickGrowNeedsACompleteBorderAndQuickFormatErasesSessions) {
  NewDisc(Medium::DvdRwSequential);
  // 03E8h asks for 1000 blocks, 0 to 999, so the write at 1000 below lands directly behind the
  // formatted area.
  std::vector<uint8_t> quick = {0, 0x02, 0, 8, 0, 0, 0x03, 0xE8, 0x15 << 2, 0, 0, 16};
  std::vector<uint8_t> grow = {0, 0x02, 0, 8, 0, 0, 0, 0, 0x13 << 2, 0, 0, 16};
  ASSERT_TRUE(Format(quick).Good());
  PollUntilReady(vrec::sense::kFormatInProgress);
  // Intermediate border: data may follow the formatted area, no grow yet.
  EXPECT_TRUE(Write(1000, 32).Good());
  EXPECT_TRUE(HasSense(Format(grow), 5, 0x26, 0x00));
  // Closing the border is what makes the grow possible: the list refused just above is accepted
  // after it.
  ASSERT_TRUE(Close(2, 0).Good());
  PollUntilReady(vrec::sense::kLongWriteInProgress);
  ASSERT_TRUE(Format(grow).Good());
  PollUntilReady(vrec::sense::kFormatInProgress);
  // Byte 4 is checked because the first four bytes of a test block hold its address and the fill
  // starts after them. The at() call throws if the read returned too little, instead of reading
  // outside the data.
  EXPECT_EQ(Read(1000, 32).data.at(4), 0x5A);  // the grow keeps the data

  // A sequential disc with a session loses it to a quick format.
  ASSERT_TRUE(Blank(0, false).Good());
  PollUntilReady(vrec::sense::kFormatInProgress);
  ASSERT_TRUE(ModeSelectPage05(0x20, 0xC5, 0x08, 0x10, 0).Good());
  ASSERT_TRUE(Write(0, 32).Good());
  ASSERT_TRUE(Close(2, 0).Good());
  PollUntilReady(vrec::sense::kLongWriteInProgress);
  ASSERT_TRUE(Format(quick).Good());
  PollUntilReady(vrec::sense::kFormatInProgress);
  // The read must succeed and return zeros. Blocks 0 to 31 lie within the 1000 just formatted, so
  // they are readable even though their old content is gone.
  const Result after = Read(0, 32);
  ASSERT_TRUE(after.Good());
  EXPECT_EQ(after.data.at(4), 0x00);  // the 5Ah of the session are gone
}

TEST_F(DvdTest, DvdRamIsFormattedAndTakesNoClosing) {
  NewDisc(Medium::DvdRam);
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 2);
  // Block 160 is written first on a fresh disc: DVD-RAM starts out formatted and has no next
  // writable address to follow.
  EXPECT_TRUE(Write(32 * 5, 32).Good());
  EXPECT_TRUE(HasSense(Blank(1, false), 5, 0x30, 0x00));
  // A full format, type 0, of 00222120h = 2236704 blocks. Its last bytes, 0800h, are the block
  // size of 2048.
  std::vector<uint8_t> full = {0, 0x82, 0, 8, 0x00, 0x22, 0x21, 0x20, 0, 0, 0x08, 0};
  ASSERT_TRUE(Format(full).Good());
  PollUntilReady(vrec::sense::kFormatInProgress);
  EXPECT_EQ(Be32(&FormatCapacities().data[4]), 2236704u);
}

TEST_F(DvdTest, WriteSpeedsFollowTheMedium) {
  NewDisc(Medium::DvdPlusR);
  ASSERT_TRUE(Run({0xBB, 0, 0xFF, 0xFF, 0x2B, 0x48, 0, 0, 0, 0, 0, 0}).Good());  // 11080 = 8x
  Result page = Run({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255);
  // With DBD set the page follows the 8-byte header directly. Offset 18 is the highest write
  // speed, 22160 kB/s, offset 20 the chosen one, and offset 30 the number of speeds listed.
  const uint8_t* p = &page.data[8];
  EXPECT_EQ(Be16(p + 18), 22160);
  EXPECT_EQ(Be16(p + 20), 11080);
  EXPECT_EQ(Be16(p + 30), 5);
  // SET STREAMING asks for 1418 kB/s: the slowest listed speed.
  std::vector<uint8_t> perf(28, 0);
  vrec::PutBe32(&perf[8], 0x0023127F);
  vrec::PutBe32(&perf[12], 43965);
  vrec::PutBe32(&perf[16], 1000);
  // Sizes are in kB and times in ms, so 1418 over 1000 is 1418 kB/s. That is below the slowest
  // listed speed, and the drive settles on 3324.
  vrec::PutBe32(&perf[20], 1418);
  vrec::PutBe32(&perf[24], 1000);
  ASSERT_TRUE(Run({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, 0, perf).Good());
  page = Run({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255);
  EXPECT_EQ(Be16(&page.data[8 + 20]), 3324);
  // The descriptor takes 28 bytes. A list of 20 is refused for its length, 5/1A/00.
  EXPECT_TRUE(HasSense(Run({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 0, std::vector<uint8_t>(20)), 5, 0x1A, 0x00));
}

TEST_F(DvdTest, DvdRTimeStampIsChecked) {
  NewDisc(Medium::DvdR);
  std::vector<uint8_t> stamp(22, 0);
  // The length field does not count its own two bytes: 22 - 2 = 20. The 14 digits of the time fill
  // bytes 8 to 21.
  vrec::PutBe16(&stamp[0], 20);
  const char* when = "20240131235959";
  std::copy(when, when + 14, stamp.begin() + 8);
  EXPECT_TRUE(Run({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, 0, stamp).Good());
  // Byte 10 is the third digit of the year. One character that is not a digit is enough to have
  // the list refused.
  stamp[10] = 'x';
  EXPECT_TRUE(HasSense(Run({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, 0, stamp), 5, 0x26, 0x00));
}

}  // namespace
}  // namespace vrec_test
