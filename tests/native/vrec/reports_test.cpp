// What burning programs ask of the drive beyond recording: the full TOC of
// a CD, track information of incremental DVD tracks, event status,
// performance, DVD structures, block headers and stopping a background
// format.
#include "scsi_helper.h"

namespace vrec_test {
namespace {

using vrec::Medium;

class ReportsTest : public RecorderTest {
 protected:
  Result EventStatus(uint8_t classes) { return Run({0x4A, 0x01, 0, 0, classes, 0, 0, 0, 8, 0}, 8); }
  Result Performance(uint8_t type, uint8_t byte1 = 0) {
    return Run({0xAC, byte1, 0, 0, 0, 0, 0, 0, 0, 16, type, 0}, 8 + 16 * 16);
  }
  Result DvdStructure(uint8_t format) { return Run({0xAD, 0, 0, 0, 0, 0, 0, format, 0x08, 0x04, 0, 0}, 0x804); }
  // The 11-byte full TOC descriptor of `point` in `session`, or nothing.
  std::vector<uint8_t> FullTocPoint(const Result& toc, int session, uint8_t point) {
    for (size_t at = 4; at + 11 <= toc.data.size(); at += 11)
      if (toc.data[at] == session && toc.data[at + 3] == point)
        return std::vector<uint8_t>(toc.data.begin() + at, toc.data.begin() + at + 11);
    return {};
  }
};

TEST_F(ReportsTest, FullTocOfAnAppendableCdNamesEachSessionAndTheNextProgramArea) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());  // TAO, next session allowed
  WriteBlocks(0, 100);
  ASSERT_TRUE(Close(2).Good());
  WriteBlocks(11500, 20);
  ASSERT_TRUE(Close(2).Good());

  Result toc = Toc(2);
  ASSERT_TRUE(toc.Good());
  EXPECT_EQ(toc.data[2], 1);  // first and last complete session
  EXPECT_EQ(toc.data[3], 2);
  EXPECT_EQ((toc.data.size() - 4) % 11, 0u);
  struct Point { int session; uint8_t point; uint8_t m, s, f; };
  const Point expected[] = {
      {1, 0xA0, 1, 0x00, 0},   // first track 1, CD-ROM disc
      {1, 0xA1, 1, 0, 0},      // last track 1
      {1, 0xA2, 0, 3, 25},     // lead-out at 100 (+150)
      {1, 0x01, 0, 2, 0},      // track 1 at 0
      {2, 0xA0, 2, 0x00, 0},
      {2, 0xA2, 2, 35, 45},    // lead-out at 11520
      {2, 0x02, 2, 35, 25},    // track 2 at 11500
  };
  for (const Point& p : expected) {
    std::vector<uint8_t> d = FullTocPoint(toc, p.session, p.point);
    ASSERT_EQ(d.size(), 11u) << "point " << int(p.point) << " of session " << p.session;
    EXPECT_EQ(d[1], 0x14);
    EXPECT_EQ(d[8], p.m) << int(p.point);
    EXPECT_EQ(d[9], p.s) << int(p.point);
    EXPECT_EQ(d[10], p.f) << int(p.point);
  }
  // B0h: the next program area starts with the pre-gap of the next track.
  const uint32_t next = Be32(&TrackInfo(0xFF).data[8]);
  std::vector<uint8_t> b0 = FullTocPoint(toc, 2, 0xB0);
  ASSERT_EQ(b0.size(), 11u);
  EXPECT_EQ(b0[1], 0x54);
  EXPECT_EQ(b0[4] * 4500u + b0[5] * 75u + b0[6], next);  // LBA + 150 - 150
  EXPECT_EQ(b0[8], 79);                                   // outermost lead-out
  EXPECT_EQ(FullTocPoint(toc, 1, 0xC0).size(), 11u);

  // Finalized: no next program area.
  ASSERT_TRUE(ModeSelectPage05(0x01, 0x04).Good());
  ASSERT_TRUE(Close(2).Good());
  EXPECT_TRUE(FullTocPoint(Toc(2), 2, 0xB0).empty());
}

TEST_F(ReportsTest, IncompleteDvdRTrackIsAVariablePacketTrack) {
  for (Medium m : {Medium::DvdR, Medium::DvdRwSequential}) {
    NewDisc(m);
    Result ti = TrackInfo(0xFF);
    ASSERT_TRUE(ti.Good());
    EXPECT_EQ(ti.data[6] & 0x20, 0x20) << "Packet/Inc";
    EXPECT_EQ(ti.data[6] & 0x10, 0x00) << "FP";
  }
}

TEST_F(ReportsTest, EventStatusReportsTheMediumAndTheTray) {
  NewDisc(Medium::CdR);
  Result media = EventStatus(0x10);
  ASSERT_TRUE(media.Good());
  EXPECT_EQ(media.data[2], 4);            // media class
  EXPECT_EQ(media.data[3] & 0x10, 0x10);  // among the supported classes
  EXPECT_EQ(media.data[5], 0x02);         // present, tray closed
  ASSERT_TRUE(Run({0x1B, 0, 0, 0, 0x02, 0}).Good());  // eject
  EXPECT_EQ(EventStatus(0x10).data[5], 0x01);
  // The lowest requested class answers; an asynchronous request is refused.
  EXPECT_EQ(EventStatus(0x14).data[2], 2);
  EXPECT_EQ(EventStatus(0x01).data[2] & 0x80, 0x80);  // no event of an unsupported class
  EXPECT_TRUE(HasSense(Run({0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8), 5, 0x24, 0x00));
}

TEST_F(ReportsTest, PerformanceListsTheWriteSpeedsOfTheMedium) {
  NewDisc(Medium::DvdPlusRw);
  Result speeds = Performance(0x03);
  ASSERT_TRUE(speeds.Good());
  ASSERT_EQ(Be32(&speeds.data[0]), 4u + 3 * 16);  // 8x, 4x, 2.4x
  EXPECT_EQ(Be32(&speeds.data[8 + 12]), 11080u);
  EXPECT_EQ(Be32(&speeds.data[8 + 4]), 2295104u);
  Result write = Performance(0x00, 0x04);
  ASSERT_TRUE(write.Good());
  EXPECT_EQ(write.data[4] & 0x02, 0x02);
  EXPECT_EQ(Be32(&write.data[8 + 4]), 11080u);
  EXPECT_TRUE(HasSense(Performance(0x00, 0x01), 5, 0x24, 0x00));  // no exceptions
  EXPECT_TRUE(HasSense(Performance(0x05), 5, 0x24, 0x00));
}

TEST_F(ReportsTest, DvdStructuresFollowTheMedium) {
  struct Case { Medium m; uint8_t book; uint8_t layer; uint8_t extraFormat; };
  const Case cases[] = {
      {Medium::DvdR, 0x2, 0x2, 0x0E},
      {Medium::DvdRwSequential, 0x3, 0x4, 0x0E},
      {Medium::DvdPlusRw, 0x9, 0x4, 0x11},
      {Medium::DvdPlusR, 0xA, 0x2, 0x11},
  };
  for (const Case& c : cases) {
    NewDisc(c.m);
    Result physical = DvdStructure(0x00);
    ASSERT_TRUE(physical.Good()) << int(c.m);
    EXPECT_EQ(Be16(&physical.data[0]), 2048u + 2);
    EXPECT_EQ(physical.data[4] >> 4, c.book) << int(c.m);
    EXPECT_EQ(physical.data[6] & 0x0F, c.layer) << int(c.m);
    EXPECT_EQ(Be32(&physical.data[8]), 0x030000u);
    EXPECT_TRUE(DvdStructure(0x01).Good());
    EXPECT_TRUE(DvdStructure(c.extraFormat).Good()) << int(c.m);
    const uint8_t other = c.extraFormat == 0x0E ? 0x11 : 0x0E;
    EXPECT_TRUE(HasSense(DvdStructure(other), 5, 0x24, 0x00)) << int(c.m);
  }
  NewDisc(Medium::CdR);
  EXPECT_TRUE(HasSense(DvdStructure(0x00), 5, 0x30, 0x02));
}

TEST_F(ReportsTest, ReadHeaderNamesModeOneAtTheAddress) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());
  WriteBlocks(0, 20);
  Result header = Run({0x44, 0x02, 0, 0, 0, 16, 0, 0, 8, 0}, 8);
  ASSERT_TRUE(header.Good());
  EXPECT_EQ(header.data[0], 0x01);
  EXPECT_EQ(header.data[6], 2);   // 00:02:16
  EXPECT_EQ(header.data[7], 16);
  EXPECT_TRUE(HasSense(Run({0x44, 0, 0, 0, 0, 40, 0, 0, 8, 0}, 8), 5, 0x21, 0x00));
}

TEST_F(ReportsTest, CloseFunctionZeroStopsTheBackgroundFormatOfADvdPlusRw) {
  NewDisc(Medium::DvdPlusRw);
  ASSERT_TRUE(Write(0, 32).Good());  // starts the background format
  EXPECT_EQ(DiscInfo().data[7] & 0x03, 0x02);
  ASSERT_TRUE(Close(0).Good());
  EXPECT_EQ(DiscInfo().data[7] & 0x03, 0x01);  // stopped, not complete
  EXPECT_TRUE(HasSense(Close(1), 5, 0x24, 0x00));
  NewDisc(Medium::DvdR);
  EXPECT_TRUE(HasSense(Close(0), 5, 0x24, 0x00));
}

TEST_F(ReportsTest, ReadCdGivesModeOneUserDataWithHeaderAndSync) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());
  WriteBlocks(0, 20);
  // User data only: what READ(10) gives.
  Result user = Run({0xBE, 0x08, 0, 0, 0, 16, 0, 0, 2, 0x10, 0, 0}, 2 * 2048);
  ASSERT_TRUE(user.Good());
  ASSERT_EQ(user.data.size(), 4096u);
  EXPECT_EQ(user.data, Read(16, 2).data);
  // Sync, header (BCD 00:02:16, mode 1) and user data.
  Result full = Run({0xBE, 0x00, 0, 0, 0, 16, 0, 0, 1, 0xB0, 0, 0}, 2064);
  ASSERT_TRUE(full.Good());
  ASSERT_EQ(full.data.size(), 2064u);
  EXPECT_EQ(full.data[0], 0x00);
  EXPECT_EQ(full.data[1], 0xFF);
  EXPECT_EQ(full.data[11], 0x00);
  EXPECT_EQ(full.data[12], 0x00);
  EXPECT_EQ(full.data[13], 0x02);
  EXPECT_EQ(full.data[14], 0x16);
  EXPECT_EQ(full.data[15], 0x01);
  EXPECT_EQ(Be32(&full.data[16]), 16u);
  // READ CD MSF of 00:02:16 up to 00:02:18.
  Result msf = Run({0xB9, 0, 0, 0, 2, 16, 0, 2, 18, 0x10, 0, 0}, 4096);
  ASSERT_TRUE(msf.Good());
  EXPECT_EQ(msf.data, user.data);
  // Not given out: EDC/ECC, sub-channels; not recorded: audio; unwritten blocks.
  EXPECT_TRUE(HasSense(Run({0xBE, 0, 0, 0, 0, 16, 0, 0, 1, 0xB8, 0, 0}, 2352), 5, 0x24, 0x00));
  EXPECT_TRUE(HasSense(Run({0xBE, 0, 0, 0, 0, 16, 0, 0, 1, 0x10, 0x01, 0}, 2352), 5, 0x24, 0x00));
  EXPECT_TRUE(HasSense(Run({0xBE, 0x04, 0, 0, 0, 16, 0, 0, 1, 0x10, 0, 0}, 2352), 5, 0x64, 0x00));
  EXPECT_TRUE(HasSense(Run({0xBE, 0, 0, 0, 0, 30, 0, 0, 1, 0x10, 0, 0}, 2048), 5, 0x21, 0x00));
  NewDisc(Medium::DvdR);
  EXPECT_TRUE(HasSense(Run({0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, 2048), 5, 0x30, 0x02));
}

}  // namespace
}  // namespace vrec_test
