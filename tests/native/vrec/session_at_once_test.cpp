// Session at once on CD: the cue sheet lays out the session, the host
// writes it from the first pre-gap on, and the last block closes it.
#include "scsi_helper.h"

namespace vrec_test {
namespace {

using vrec::Medium;

// A cue sheet entry: CTL/ADR, track, index, data form, SCMS, M, S, F.
std::vector<uint8_t> Entry(uint8_t tno, uint8_t index, uint8_t form, int64_t lba, uint8_t ctlAdr = 0x41) {
  const vrec::Msf a = vrec::MsfFromLba(lba);
  return {ctlAdr, tno, index, form, 0, a.m, a.s, a.f};
}

class SessionAtOnceTest : public RecorderTest {
 protected:
  Result Cue(const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> sheet;
    for (const auto& e : entries) sheet.insert(sheet.end(), e.begin(), e.end());
    const uint32_t n = uint32_t(sheet.size());
    return Run({0x5D, 0, 0, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0}, 0, sheet);
  }
  // One data track of `blocks` at `start` with its 150-block pre-gap sent by the host.
  Result OneTrack(int64_t start, int64_t blocks) {
    return Cue({Entry(0x00, 0, 0x14, -150), Entry(0x01, 0, 0x10, start - 150), Entry(0x01, 1, 0x10, start),
                Entry(0xAA, 1, 0x14, start + blocks)});
  }
  // Writes blocks [from, to) in commands of 16; negative addresses as the drive takes them.
  void WriteRange(int64_t from, int64_t to) {
    for (int64_t at = from; at < to; at += 16) {
      const uint16_t n = uint16_t(std::min<int64_t>(16, to - at));
      ASSERT_TRUE(Write(uint32_t(at), n).Good()) << "write at " << at;
    }
  }
};

TEST_F(SessionAtOnceTest, CueSheetThenOneRunRecordsAndClosesTheSession) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x02, 0xC4).Good());  // session at once, next session allowed
  EXPECT_TRUE(HasSense(Write(-150, 16), 5, 0x2C, 0x00));  // no cue sheet yet
  ASSERT_TRUE(OneTrack(0, 100).Good());
  EXPECT_TRUE(HasSense(Write(0, 16), 5, 0x21, 0x02));  // the run starts with the pre-gap
  WriteRange(-150, 0);
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 0);  // nothing closed yet
  WriteRange(0, 96);
  EXPECT_TRUE(HasSense(Write(96, 16), 5, 0x21, 0x00));  // beyond the lead-out
  WriteRange(96, 100);

  Result di = DiscInfo();
  EXPECT_EQ(di.data[2] & 0x03, 1);  // appendable: the page allowed another session
  Result t1 = TrackInfo(1);
  EXPECT_EQ(Be32(&t1.data[8]), 0u);
  EXPECT_EQ(Be32(&t1.data[24]), 100u);
  EXPECT_EQ(Be32(&TrackInfo(0xFF).data[8]), 11500u);
  Result block = Read(48, 1);
  ASSERT_TRUE(block.Good());
  EXPECT_EQ(Be32(&block.data[0]), 48u);  // the data of the command that started at 48
  EXPECT_TRUE(HasSense(Read(100, 1), 5, 0x21, 0x00));

  // The next session at once goes after the gap; without multi-session the disc is finalized.
  ASSERT_TRUE(ModeSelectPage05(0x02, 0x04).Good());
  EXPECT_TRUE(HasSense(OneTrack(11400, 20), 5, 0x26, 0x00));  // not where the drive said
  ASSERT_TRUE(OneTrack(11500, 20).Good());
  WriteRange(11350, 11520);
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 2);
  EXPECT_EQ(Toc(1).data[3], 2);
}

TEST_F(SessionAtOnceTest, RefusedCueSheets) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());
  EXPECT_TRUE(HasSense(OneTrack(0, 100), 5, 0x2C, 0x00));  // track at once page
  ASSERT_TRUE(ModeSelectPage05(0x02, 0xC4).Good());
  // Audio and raw data are not recorded at once.
  EXPECT_TRUE(HasSense(Cue({Entry(0x01, 1, 0x00, 0, 0x01), Entry(0xAA, 1, 0x01, 100, 0x01)}), 5, 0x26, 0x00));
  EXPECT_TRUE(HasSense(Cue({Entry(0x01, 1, 0x11, 0), Entry(0xAA, 1, 0x14, 100)}), 5, 0x26, 0x00));
  EXPECT_TRUE(HasSense(Cue({Entry(0x01, 1, 0x10, 0)}), 5, 0x26, 0x00));  // no lead-out
  EXPECT_TRUE(HasSense(OneTrack(0, 400000), 5, 0x21, 0x00));             // beyond the disc
  NewDisc(Medium::DvdR);
  EXPECT_TRUE(HasSense(OneTrack(0, 100), 5, 0x30, 0x05));
}

TEST_F(SessionAtOnceTest, TwoTracksAndAGeneratedPregap) {
  NewDisc(Medium::CdRw);
  ASSERT_TRUE(ModeSelectPage05(0x02, 0xC4).Good());
  // Track 1 without a pre-gap from the host; track 2's pre-gap made by the drive.
  ASSERT_TRUE(Cue({Entry(0x01, 0, 0x14, -150), Entry(0x01, 1, 0x10, 0), Entry(0x02, 0, 0x14, 50),
                   Entry(0x02, 1, 0x10, 200), Entry(0xAA, 1, 0x14, 260)})
                  .Good());
  WriteRange(0, 50);
  WriteRange(200, 260);
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 1);
  EXPECT_EQ(Be32(&TrackInfo(2).data[8]), 200u);
  EXPECT_EQ(Be32(&TrackInfo(2).data[24]), 60u);
  EXPECT_TRUE(Read(210, 1).Good());
  EXPECT_TRUE(HasSense(Read(100, 1), 5, 0x21, 0x00));
}

}  // namespace
}  // namespace vrec_test
