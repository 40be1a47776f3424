// CD-R and CD-RW as a drive records them: blank disc, a closed session
// followed by the next one's gap, finalizing, blanking.
#include "scsi_helper.h"

namespace vrec_test {
namespace {

using vrec::Medium;

// Sends a virtual CD recorder the commands of a burn and checks the raw reply bytes and sense
// codes. A test inserts a disc, selects write parameters, writes, closes the session, and then
// reads the state back from the disc, track and TOC replies. The order matters: a write needs a
// usable parameters page and must start at the next writable address, and the page in force at the
// close decides whether another session may follow.
class CdTest : public RecorderTest {};

TEST_F(CdTest, BlankCdRHasStatusZeroAndTrackOneAtZero) {
  NewDisc(Medium::CdR);
  Result di = DiscInfo();
  ASSERT_TRUE(di.Good());
  EXPECT_EQ(di.data[2] & 0x03, 0);         // blank
  EXPECT_EQ((di.data[2] >> 2) & 0x03, 0);  // last session empty
  EXPECT_EQ(di.data[2] & 0x10, 0);         // not erasable
  // A blank disc still counts one session, the empty one, with track 1 as its first and last
  // track.
  EXPECT_EQ(di.data[4], 1);
  EXPECT_EQ(di.data[5], 1);
  EXPECT_EQ(di.data[6], 1);

  // 0xFF asks for the track still open for writing, which on a blank disc is track 1 as well.
  for (uint8_t track : {uint8_t(1), uint8_t(0xFF)}) {
    Result ti = TrackInfo(track);
    ASSERT_TRUE(ti.Good());
    EXPECT_EQ(ti.data[2], 1);
    EXPECT_EQ(ti.data[7] & 0x01, 1);  // NWA valid
    EXPECT_EQ(Be32(&ti.data[8]), 0u);
    EXPECT_EQ(Be32(&ti.data[12]), 0u);
    EXPECT_EQ(Be32(&ti.data[16]), 359847u);
    EXPECT_EQ(ti.data[6] & 0x40, 0x40);  // blank
  }

  Result atip = Toc(4, true);
  ASSERT_TRUE(atip.Good());
  EXPECT_EQ(atip.data[6] & 0xC0, 0x80);  // recordable, not rewritable
  // The latest lead-out start, 79:59:72 in minutes, seconds and frames. As a block address it is
  // (79 * 60 + 59) * 75 + 72 - 150 = 359847, the free blocks reported above.
  EXPECT_EQ(atip.data[12], 79);
  EXPECT_EQ(atip.data[13], 59);
  EXPECT_EQ(atip.data[14], 72);
  EXPECT_TRUE(HasSense(Toc(0), 5, 0x24, 0x00));  // nothing recorded: no TOC

  Result config = Run({0x46, 0x02, 0, 0, 0, 0, 0, 0, 114, 0}, 114);
  ASSERT_TRUE(config.Good());
  EXPECT_EQ(Be16(&config.data[6]), 0x0009);
}

TEST_F(CdTest, ClosedSessionLeavesAppendableDiscWithNextTrackAfterTheGap) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());  // TAO, next session allowed, mode 1
  WriteBlocks(0, 100);
  ASSERT_TRUE(Close(2).Good());

  Result di = DiscInfo();
  EXPECT_EQ(di.data[2] & 0x03, 1);         // appendable
  EXPECT_EQ((di.data[2] >> 2) & 0x03, 0);  // the new session is empty
  EXPECT_EQ(di.data[4], 2);                // so one complete session
  EXPECT_EQ(di.data[5], 2);
  EXPECT_EQ(di.data[6], 2);

  Result t1 = TrackInfo(1);
  EXPECT_EQ(Be32(&t1.data[8]), 0u);
  EXPECT_EQ(Be32(&t1.data[24]), 100u);
  EXPECT_EQ(t1.data[7] & 0x01, 0);  // closed: no NWA
  Result next = TrackInfo(0xFF);
  EXPECT_EQ(next.data[2], 2);
  // The first gap is 11,400 blocks: lead-out 6,750, next lead-in 4,500 and pregap 150. After 100
  // written blocks the next track starts at 11,500.
  EXPECT_EQ(Be32(&next.data[8]), 11500u);
  EXPECT_EQ(Be32(&next.data[12]), 11500u);
  EXPECT_EQ(Be32(&next.data[16]), 359847u - 11500u);

  Result toc = Toc(0);
  ASSERT_TRUE(toc.Good());
  // The length leaves out its own two bytes: 2 more header bytes and two 8-byte entries, track 1
  // and the lead-out 0xAA. The empty track 2 is not listed.
  ASSERT_EQ(Be16(&toc.data[0]), 2 + 8 * 2);
  EXPECT_EQ(toc.data[4 + 2], 1);
  EXPECT_EQ(Be32(&toc.data[4 + 4]), 0u);
  EXPECT_EQ(toc.data[12 + 2], 0xAA);
  EXPECT_EQ(Be32(&toc.data[12 + 4]), 100u);
  Result sessions = Toc(1);
  EXPECT_EQ(sessions.data[3], 1);

  Result block = Read(32, 1);
  ASSERT_TRUE(block.Good());
  EXPECT_EQ(Be32(&block.data[0]), 32u);  // written by the command that started at 32
  EXPECT_EQ(block.data[100], 0x5A);
  EXPECT_TRUE(HasSense(Read(100, 1), 5, 0x21, 0x00));

  // The second session goes where the drive said; the third 6,900 after it.
  EXPECT_TRUE(HasSense(Write(100, 1), 5, 0x21, 0x02));
  WriteBlocks(11500, 20);
  ASSERT_TRUE(Close(2).Good());
  // Later lead-outs take 2,250 blocks, so this gap is 2,250 + 4,500 + 150 = 6,900, counted from
  // the session's end at 11,500 + 20.
  EXPECT_EQ(Be32(&TrackInfo(0xFF).data[8]), 11520u + 6900u);
  EXPECT_EQ(Toc(1).data[3], 2);
  EXPECT_EQ(Be32(&Toc(1).data[8]), 11500u);
}

TEST_F(CdTest, FinalizedDiscIsCompleteAndRefusesWrites) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0x04).Good());  // no next session
  WriteBlocks(0, 300);
  ASSERT_TRUE(Close(2).Good());
  Result di = DiscInfo();
  EXPECT_EQ(di.data[2] & 0x03, 2);
  EXPECT_EQ((di.data[2] >> 2) & 0x03, 3);
  EXPECT_EQ(di.data[4], 1);
  EXPECT_TRUE(HasSense(Write(300, 1), 5, 0x21, 0x02));
  EXPECT_TRUE(HasSense(TrackInfo(0xFF), 5, 0x24, 0x00));  // no incomplete track any more
  Result cap = Run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  // The capacity reply holds the last block's address, not the count, so 300 blocks give 299.
  EXPECT_EQ(Be32(&cap.data[0]), 299u);
}

TEST_F(CdTest, AppendableDiscIsFinalizedByClosingTheEmptySession) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());
  WriteBlocks(0, 50);
  ASSERT_TRUE(Close(2).Good());
  ASSERT_TRUE(ModeSelectPage05(0x01, 0x04).Good());
  // Nothing was written since the first close. This one ends the empty session under a page that
  // allows no next one, so the disc becomes complete and the session count is 1.
  ASSERT_TRUE(Close(2).Good());
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 2);
  EXPECT_EQ(DiscInfo().data[4], 1);
}

TEST_F(CdTest, BlankingACdRwReturnsItToBlank) {
  NewDisc(Medium::CdRw);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());
  WriteBlocks(0, 64);
  ASSERT_TRUE(Close(2).Good());
  // Compares the whole byte, so the last-session bits must be 0 as well.
  EXPECT_EQ(DiscInfo().data[2], 0x10 | 0x01);  // erasable, appendable

  ASSERT_TRUE(Blank(1, true).Good());
  EXPECT_EQ(PollUntilReady(vrec::sense::kFormatInProgress), 2);
  Result di = DiscInfo();
  EXPECT_EQ(di.data[2], 0x10);  // erasable, blank, empty session
  EXPECT_EQ(Be32(&TrackInfo(1).data[12]), 0u);
  EXPECT_TRUE(HasSense(Read(0, 1), 5, 0x21, 0x00));
}

TEST_F(CdTest, BlankIsRefusedOnCdR) {
  NewDisc(Medium::CdR);
  EXPECT_TRUE(HasSense(Blank(0, false), 5, 0x30, 0x00));
}

TEST_F(CdTest, WriteNeedsAUsableWriteParametersPage) {
  NewDisc(Medium::CdR);
  // The power-on page has raw 2352-byte blocks.
  EXPECT_TRUE(HasSense(Write(0, 1), 5, 0x64, 0x00));
  // Session-at-once without a cue sheet.
  ASSERT_TRUE(ModeSelectPage05(0x02, 0xC4).Good());
  EXPECT_TRUE(HasSense(Write(0, 1), 5, 0x2C, 0x00));
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());
  EXPECT_TRUE(Write(0, 1).Good());
  // Valid addresses end at 359846. This write starts past the end and the next one runs over it;
  // the write to 5 is in range but not at the next writable address, 1, and so gets a different
  // sense.
  EXPECT_TRUE(HasSense(Write(359847, 1), 5, 0x21, 0x00));
  EXPECT_TRUE(HasSense(Write(359846, 2), 5, 0x21, 0x00));
  EXPECT_TRUE(HasSense(Write(5, 1), 5, 0x21, 0x02));
}

TEST_F(CdTest, TestWriteRecordsNothing) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x11, 0x04).Good());  // test write, TAO
  WriteBlocks(0, 32);
  // The 32 simulated blocks moved the address on, so block 0 is refused until the close drops the
  // simulation.
  EXPECT_TRUE(HasSense(Write(0, 1), 5, 0x21, 0x02));  // the simulation keeps its own NWA
  ASSERT_TRUE(Close(2).Good());
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 0);
  EXPECT_EQ(Be32(&TrackInfo(1).data[12]), 0u);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0x04).Good());
  EXPECT_TRUE(Write(0, 1).Good());  // the real recording starts at 0
}

TEST_F(CdTest, ImmediateCloseReportsLongWriteInProgress) {
  NewDisc(Medium::CdR);
  Set("knob.long_op_polls", "3");
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());
  WriteBlocks(0, 10);
  ASSERT_TRUE(Close(2, 0, true).Good());
  EXPECT_TRUE(HasSense(DiscInfo(), 2, 0x04, 0x08));
  Result sense = Run({0x03, 0, 0, 0, 18, 0}, 18);  // progress while it runs
  ASSERT_TRUE(sense.Good());
  // The request itself succeeds with sense key 0; the running operation shows in the additional
  // codes, and the top bit of byte 15 marks the progress value as valid.
  EXPECT_EQ(sense.data[2], 0);
  EXPECT_EQ(sense.data[12], 0x04);
  EXPECT_EQ(sense.data[13], 0x08);
  EXPECT_EQ(sense.data[15] & 0x80, 0x80);
  EXPECT_EQ(PollUntilReady(vrec::sense::kLongWriteInProgress), 1);
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 1);
}

TEST_F(CdTest, SetCdSpeedSnapsToTheDriveList) {
  NewDisc(Medium::CdR);
  // A speed between two steps goes down to the lower one: 5000 lies between 4234 and 5645 and
  // gives 4234. Below the slowest step the drive takes the slowest; 0 and values above the fastest
  // give the fastest.
  struct Case { uint16_t asked, got; } cases[] = {
      {0xFFFF, 8467}, {0, 8467}, {5000, 4234}, {5645, 5645}, {100, 2822}, {60000, 8467}};
  for (const Case& c : cases) {
    ASSERT_TRUE(Run({0xBB, 0, 0xFF, 0xFF, uint8_t(c.asked >> 8), uint8_t(c.asked), 0, 0, 0, 0, 0, 0}).Good());
    Result page = Run({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255);
    ASSERT_TRUE(page.Good());
    // The mode page follows an 8-byte header, as the request asked for no block descriptors.
    const uint8_t* p = &page.data[8];
    ASSERT_EQ(p[0], 0x2A);
    EXPECT_EQ(Be16(p + 20), c.got) << "asked " << c.asked;
    EXPECT_EQ(Be16(p + 28), c.got);
    EXPECT_EQ(Be16(p + 18), 8467);
    ASSERT_EQ(Be16(p + 30), 5);  // 48x 40x 32x 24x 16x
    EXPECT_EQ(Be16(p + 32 + 2), 8467);
    // Speed entries are 4 bytes each from offset 32, with the speed in the last two, so the fifth
    // is at 32 + 16 + 2 = 50.
    EXPECT_EQ(Be16(p + 32 + 4 * 4 + 2), 2822);
  }
}

}  // namespace
}  // namespace vrec_test
