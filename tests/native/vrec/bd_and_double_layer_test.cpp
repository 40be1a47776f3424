// Double-layer DVDs and BD: identification, recording, formatting, layer
// structures and speeds of dvd+r-dl, dvd-r-dl, bd-r and bd-re.
#include <optional>

#include "scsi_helper.h"

namespace vrec_test {
namespace {

using vrec::Medium;

struct FeatureView {
  bool current = false;
  std::vector<uint8_t> data;
};

class NewMediaTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    Set("drive.kind", "bd-writer");
  }
  uint16_t CurrentProfile() {
    Result r = Run({0x46, 0x01, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
    EXPECT_TRUE(r.Good());
    return r.data.size() >= 8 ? uint16_t(Be16(&r.data[6])) : 0;
  }
  // The feature as GET CONFIGURATION (RT 0, every feature) lists it.
  std::optional<FeatureView> Feature(uint16_t code) {
    Result r = Run({0x46, 0x00, 0, 0, 0, 0, 0, 0x10, 0x00, 0}, 0x1000);
    EXPECT_TRUE(r.Good());
    for (size_t at = 8; at + 4 <= r.data.size();) {
      const uint16_t c = uint16_t(Be16(&r.data[at]));
      const size_t len = r.data[at + 3];
      if (c == code) {
        FeatureView f;
        f.current = (r.data[at + 2] & 0x01) != 0;
        f.data.assign(r.data.begin() + long(at + 4), r.data.begin() + long(at + 4 + len));
        return f;
      }
      at += 4 + len;
    }
    return std::nullopt;
  }
  Result FormatCapacities() { return Run({0x23, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0}, 0x100); }
  Result Format(uint32_t blocks, uint8_t type, uint8_t subtype = 0, uint32_t parameter = 0) {
    std::vector<uint8_t> list(12, 0);
    list[1] = 0x02;  // immediate
    list[3] = 8;
    vrec::PutBe32(&list[4], blocks);
    list[8] = uint8_t(type << 2 | subtype);
    vrec::PutBe24(&list[9], parameter);
    return Run({0x04, 0x11, 0, 0, 0, 0}, 0, list);
  }
  Result Structure(uint8_t mediaType, uint8_t format, uint8_t layer = 0) {
    return Run({0xAD, mediaType, 0, 0, 0, 0, layer, format, 0x08, 0x04, 0, 0}, 0x804);
  }
  Result SendLayerBoundary(uint32_t layer0) {
    std::vector<uint8_t> s(12, 0);
    vrec::PutBe16(&s[0], 10);
    vrec::PutBe32(&s[8], layer0);
    return Run({0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}, 0, s);
  }
  uint32_t Capacity() {
    Result r = Run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    return r.Good() ? Be32(&r.data[0]) + 1 : 0;
  }
};

// What a blank disc of each new medium says about itself.
struct Identity {
  Medium medium;
  uint16_t profile;
  uint32_t capacity;
  bool erasable;
  uint16_t feature;  // current with this disc in the drive
};

const Identity kIdentities[] = {
    {Medium::DvdPlusRDl, 0x002B, 4173824, false, 0x003B},
    {Medium::DvdRDl, 0x0015, 4171712, false, 0x002F},
    {Medium::BdR, 0x0041, 12219392, false, 0x0041},
    {Medium::BdRe, 0x0043, 12219392, true, 0x0040},
};

TEST_F(NewMediaTest, EachBlankDiscNamesItsProfileCapacityAndFeatures) {
  for (const Identity& id : kIdentities) {
    SCOPED_TRACE(vrec::NameOf(id.medium));
    NewDisc(id.medium);
    EXPECT_EQ(CurrentProfile(), id.profile);
    const std::optional<FeatureView> profiles = Feature(0x0000);
    ASSERT_TRUE(profiles);
    bool listedCurrent = false;
    for (size_t i = 0; i + 4 <= profiles->data.size(); i += 4)
      listedCurrent = listedCurrent || (Be16(&profiles->data[i]) == id.profile && (profiles->data[i + 2] & 1));
    EXPECT_TRUE(listedCurrent);
    const std::optional<FeatureView> f = Feature(id.feature);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->current);
    Result di = DiscInfo();
    ASSERT_TRUE(di.Good());
    EXPECT_EQ(di.data[2] & 0x03, 0);  // blank
    EXPECT_EQ((di.data[2] & 0x10) != 0, id.erasable);
    Result ti = TrackInfo(1);
    ASSERT_TRUE(ti.Good());
    EXPECT_EQ(Be32(&ti.data[16]), id.capacity);  // free blocks
    EXPECT_EQ(Be32(&ti.data[24]), id.capacity);  // track size
    EXPECT_EQ(ti.data[7] & 0x01, 0x01);          // next writable address valid
  }
}

TEST_F(NewMediaTest, ADvdWriterKnowsDoubleLayerButNotBd) {
  Set("drive.kind", "dvd-writer");
  NewDisc(Medium::DvdPlusRDl);
  EXPECT_EQ(CurrentProfile(), 0x002B);
  EXPECT_TRUE(Write(0, 16).Good());
  for (Medium m : {Medium::BdR, Medium::BdRe}) {
    SCOPED_TRACE(vrec::NameOf(m));
    NewDisc(m);
    EXPECT_EQ(CurrentProfile(), 0x0000);
    EXPECT_TRUE(HasSense(TestUnitReady(), 2, 0x30, 0x00));
    EXPECT_TRUE(HasSense(Write(0, 32), 2, 0x30, 0x00));
    EXPECT_FALSE(Feature(0x0040));  // no BD read feature at all
  }
}

// Sequential media: a session is closed, the next starts after the gap at
// a whole ECC block (DVD) or cluster (BD), the last one is finalized. A
// DVD-R DL holds one session: closing it finalizes the disc.
struct SequentialCase {
  Medium medium;
  uint32_t unit;      // blocks of an ECC block or cluster
  uint32_t firstGap;  // after the first closed session
  uint8_t finalize;   // close function that finalizes
  bool multiSession;
};

const SequentialCase kSequential[] = {
    {Medium::DvdPlusRDl, 16, vrec::kDvdFirstSessionGap, 5, true},
    {Medium::DvdPlusRDl, 16, vrec::kDvdFirstSessionGap, 6, true},
    {Medium::DvdRDl, 16, vrec::kDvdFirstSessionGap, 5, false},
    {Medium::BdR, 32, vrec::kBdSessionGap, 5, true},
    {Medium::BdR, 32, vrec::kBdSessionGap, 6, true},
};

TEST_F(NewMediaTest, SequentialMediaCloseSessionsAndFinalize) {
  for (const SequentialCase& c : kSequential) {
    SCOPED_TRACE(std::string(vrec::NameOf(c.medium)) + " finalized by " + std::to_string(c.finalize));
    NewDisc(c.medium);
    // Incremental, multi-session: the page a DVD-R DL needs; the others ignore it.
    ASSERT_TRUE(ModeSelectPage05(0x60, 0xC5, 0x08, 0x10, 16).Good());
    EXPECT_TRUE(HasSense(Write(16, 16), 5, 0x21, 0x02));  // not the next writable address
    WriteBlocks(0, 100);
    ASSERT_TRUE(Close(1, 1).Good());
    ASSERT_TRUE(Close(2, 0).Good());
    const uint32_t first = (100 + c.unit - 1) / c.unit * c.unit;
    EXPECT_EQ(Be32(&TrackInfo(1).data[24]), first);
    Result di = DiscInfo();
    if (!c.multiSession) {
      EXPECT_EQ(di.data[2] & 0x03, 2);  // complete
      EXPECT_TRUE(HasSense(Write(first + c.firstGap, 16), 5, 0x21, 0x02));
      continue;
    }
    EXPECT_EQ(di.data[2] & 0x03, 1);   // appendable
    EXPECT_EQ(di.data[2] & 0x0C, 0);   // the new session is empty
    const uint32_t second = Be32(&TrackInfo(2).data[8]);
    EXPECT_EQ(second, (first + c.firstGap + c.unit - 1) / c.unit * c.unit);
    EXPECT_EQ(Be32(&di.data[16]), second);  // next session's start
    WriteBlocks(second, 40);
    EXPECT_TRUE(Read(second, 40).Good());
    EXPECT_TRUE(HasSense(Read(second + 40, 1), 5, 0x21, 0x00));
    ASSERT_TRUE(Close(1, 2).Good());
    ASSERT_TRUE(Close(c.finalize, 0).Good());
    di = DiscInfo();
    EXPECT_EQ(di.data[2] & 0x03, 2);  // complete
    EXPECT_EQ(di.data[4], 2);          // two sessions, nothing open after them
    EXPECT_TRUE(HasSense(Write(Be32(&TrackInfo(2).data[8]) + 64, 16), 5, 0x21, 0x02));
  }
}

// Written at once into a reservation, a DVD-R DL closes itself when the
// cache is flushed after its last block (the host sends no close then);
// incremental writing waits for the host's close.
TEST_F(NewMediaTest, DvdRDlAtOnceIsCompleteWhenItsReservationIsFlushed) {
  struct AtOnceCase { uint8_t writeType; uint16_t written; bool complete; };
  const AtOnceCase cases[] = {{0x42, 332, true}, {0x42, 300, false}, {0x60, 332, false}};
  for (const AtOnceCase& c : cases) {
    SCOPED_TRACE("page byte 2 " + std::to_string(c.writeType) + ", " + std::to_string(c.written) + " blocks");
    NewDisc(Medium::DvdRDl);
    ASSERT_TRUE(ModeSelectPage05(c.writeType, 0x05, 0x08, c.writeType == 0x60 ? 0x10 : 0, 0).Good());
    ASSERT_TRUE(Run({0x53, 0, 0, 0, 0, 0, 0, 0x01, 0x4C, 0}).Good());  // reserve 332 blocks
    WriteBlocks(0, c.written);
    ASSERT_TRUE(Run({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    Result di = DiscInfo();
    EXPECT_EQ(di.data[2] & 0x03, c.complete ? 2 : 1);
    if (c.complete) {
      EXPECT_TRUE(Close(1, 1).Good());  // nothing left to close
      EXPECT_TRUE(Close(2, 0).Good());
      EXPECT_EQ(DiscInfo().data[2] & 0x03, 2);
      EXPECT_TRUE(Read(0, 332).Good());
    }
  }
}

TEST_F(NewMediaTest, WriteOnceMediaAreNeverErasedAndTakeNoTestWrite) {
  for (Medium m : {Medium::DvdPlusRDl, Medium::DvdRDl, Medium::BdR, Medium::BdRe}) {
    SCOPED_TRACE(vrec::NameOf(m));
    NewDisc(m);
    // Test write (page byte 2 bit 4) is refused rather than recorded for real.
    EXPECT_TRUE(HasSense(ModeSelectPage05(0x70, 0xC5, 0x08, 0x10, 16), 5, 0x26, 0x00));
    Result page = Run({0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 60, 0}, 60);
    ASSERT_TRUE(page.Good());
    EXPECT_EQ(page.data[8 + 2] & 0x10, 0);
    ASSERT_TRUE(ModeSelectPage05(0x60, 0xC5, 0x08, 0x10, 16).Good());
    if (m == Medium::BdRe) ASSERT_TRUE(Format(0, 0x30, 3).Good());
    PollUntilReady(vrec::sense::kFormatInProgress);
    WriteBlocks(0, 32);
    // BLANK applies to none of them (a BD-RE is erased by formatting it).
    EXPECT_TRUE(HasSense(Blank(1, false), 5, 0x30, 0x00));
    EXPECT_TRUE(HasSense(Blank(0, false), 5, 0x30, 0x00));
    EXPECT_TRUE(Read(0, 32).Good());
  }
  // A single-layer DVD-R still takes it.
  NewDisc(Medium::DvdR);
  EXPECT_TRUE(ModeSelectPage05(0x70, 0xC5, 0x08, 0x10, 16).Good());
}

TEST_F(NewMediaTest, BdReIsBlankUntilFormattedAndOnlyAFullCertificationErasesIt) {
  NewDisc(Medium::BdRe);
  EXPECT_TRUE(HasSense(Write(0, 32), 2, 0x30, 0x10));  // medium not formatted
  Result caps = FormatCapacities();
  ASSERT_TRUE(caps.Good());
  ASSERT_EQ(caps.data[3], 6 * 8);
  EXPECT_EQ(Be32(&caps.data[4]), 12219392u);
  EXPECT_EQ(caps.data[8] & 0x03, 0x01);  // unformatted
  struct Offered { uint32_t blocks; uint8_t type; uint32_t parameter; };
  const Offered offered[] = {{11826176, 0x00, 0x3000}, {11826176, 0x30, 0x3000}, {11564032, 0x30, 0x5000},
                             {12088320, 0x30, 0x1000}, {12219392, 0x31, 0x800}};
  for (size_t i = 0; i < 5; ++i) {
    const uint8_t* e = &caps.data[12 + 8 * i];
    EXPECT_EQ(Be32(e), offered[i].blocks) << i;
    EXPECT_EQ(e[4] >> 2, offered[i].type) << i;
    EXPECT_EQ(vrec::Be24(e + 5), offered[i].parameter) << i;
  }
  EXPECT_TRUE(HasSense(Format(12000000, 0x30, 3), 5, 0x26, 0x00));  // not a size on offer
  EXPECT_TRUE(HasSense(Format(11826176, 0x26), 5, 0x26, 0x00));     // a DVD+RW format type
  ASSERT_TRUE(Format(0, 0x30, 3).Good());
  PollUntilReady(vrec::sense::kFormatInProgress);
  caps = FormatCapacities();
  EXPECT_EQ(Be32(&caps.data[4]), 11826176u);
  EXPECT_EQ(caps.data[8] & 0x03, 0x02);  // formatted
  Result di = DiscInfo();
  EXPECT_EQ(di.data[2] & 0x13, 0x12);  // erasable, complete
  const std::optional<FeatureView> rw = Feature(0x0020);
  ASSERT_TRUE(rw);
  EXPECT_TRUE(rw->current);
  EXPECT_EQ(Be32(&rw->data[0]), 11826175u);  // last LBA
  EXPECT_EQ(Be16(&rw->data[8]), 32u);        // blocking: one cluster
  // Random writes anywhere in the formatted area, none past it.
  ASSERT_TRUE(Write(5000, 32, 0x77).Good());
  ASSERT_TRUE(Write(0, 32, 0x66).Good());
  EXPECT_TRUE(HasSense(Write(11826176 - 16, 32), 5, 0x21, 0x00));
  EXPECT_EQ(Read(5000, 32).data.at(100), 0x77);
  // Formatting again without a full certification is no erase: the old
  // blocks read back as they were, whatever the new size.
  struct Reformat { uint8_t type, subtype; uint32_t capacity; bool erases; };
  const Reformat reformats[] = {{0x31, 0, 12219392, false}, {0x30, 0, 11826176, false},
                                {0x30, 3, 12088320, false}, {0x00, 0, 11826176, false},
                                {0x30, 2, 11826176, true}, {0x00, 2, 11826176, true}};
  for (const Reformat& f : reformats) {
    SCOPED_TRACE("format " + std::to_string(f.type) + " subtype " + std::to_string(f.subtype));
    ASSERT_TRUE(Write(5000, 32, 0x77).Good());
    ASSERT_TRUE(Format(f.type == 0x30 && f.capacity != 11826176 ? f.capacity : 0, f.type, f.subtype).Good());
    PollUntilReady(vrec::sense::kFormatInProgress);
    EXPECT_EQ(Be32(&FormatCapacities().data[4]), f.capacity);
    Result after = Read(5000, 32);
    ASSERT_TRUE(after.Good());
    EXPECT_EQ(after.data.at(100), f.erases ? 0x00 : 0x77);
  }
}

TEST_F(NewMediaTest, BdRTakesSparesOnceWhileBlankAndNoPseudoOverwrite) {
  NewDisc(Medium::BdR);
  Result caps = FormatCapacities();
  ASSERT_TRUE(caps.Good());
  ASSERT_EQ(caps.data[3], 4 * 8);
  EXPECT_EQ(caps.data[12 + 4] >> 2, 0x32);
  EXPECT_TRUE(HasSense(Format(12088320, 0x32, 0), 5, 0x26, 0x00));  // SRM with pseudo-overwrite
  EXPECT_TRUE(HasSense(Format(12088320, 0x32, 2), 5, 0x26, 0x00));  // random recording
  EXPECT_TRUE(HasSense(Format(12088320, 0x30, 1), 5, 0x26, 0x00));  // a BD-RE type
  ASSERT_TRUE(Format(12088320, 0x32, 1).Good());
  PollUntilReady(vrec::sense::kFormatInProgress);
  EXPECT_EQ(Be32(&TrackInfo(1).data[16]), 12088320u);
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 0);  // still blank
  EXPECT_TRUE(HasSense(Format(11826176, 0x32, 1), 5, 0x30, 0x06));  // only once
  Reopen();
  EXPECT_EQ(Be32(&TrackInfo(1).data[16]), 12088320u);  // kept in the folder
}

TEST_F(NewMediaTest, DoubleLayerStructuresLeaveTheBreakToTheDriveUntilTheHostSetsIt) {
  for (Medium m : {Medium::DvdPlusRDl, Medium::DvdRDl}) {
    SCOPED_TRACE(vrec::NameOf(m));
    NewDisc(m);
    const uint32_t half = m == Medium::DvdPlusRDl ? 2086912 : 2085856;
    Result pfi = Structure(0, 0x00);
    ASSERT_TRUE(pfi.Good());
    EXPECT_EQ(pfi.data[4 + 2] & 0x60, 0x20);  // two layers
    EXPECT_EQ(pfi.data[4 + 2] & 0x10, 0x10);  // opposite track path
    EXPECT_EQ(Be32(&pfi.data[4 + 12]), 0x030000u + half - 1);  // end of layer 0
    EXPECT_TRUE(Structure(0, 0x00, 1).Good());
    EXPECT_TRUE(HasSense(Structure(0, 0x00, 2), 5, 0x24, 0x00));
    Result lbi = Structure(0, 0x20);
    ASSERT_TRUE(lbi.Good());
    EXPECT_EQ(lbi.data[4] & 0x80, 0x00);  // can still be set
    EXPECT_EQ(Be32(&lbi.data[8]), half);
    EXPECT_TRUE(HasSense(SendLayerBoundary(half + 16), 5, 0x26, 0x00));  // beyond half the disc
    EXPECT_TRUE(HasSense(SendLayerBoundary(1000), 5, 0x26, 0x00));       // not whole ECC blocks
    ASSERT_TRUE(SendLayerBoundary(1024000).Good());
    Reopen();
    EXPECT_EQ(Be32(&Structure(0, 0x20).data[8]), 1024000u);
    ASSERT_TRUE(ModeSelectPage05(0x60, 0xC5, 0x08, 0x10, 16).Good());
    WriteBlocks(0, 16);
    lbi = Structure(0, 0x20);
    EXPECT_EQ(lbi.data[4] & 0x80, 0x80);  // no longer
    EXPECT_TRUE(HasSense(SendLayerBoundary(2048000), 5, 0x2C, 0x00));
  }
  NewDisc(Medium::DvdPlusR);
  EXPECT_TRUE(HasSense(Structure(0, 0x20), 5, 0x24, 0x00));  // one layer: no boundary
}

TEST_F(NewMediaTest, BdDiscStructuresAreReadWithTheBdMediaType) {
  for (Medium m : {Medium::BdR, Medium::BdRe}) {
    SCOPED_TRACE(vrec::NameOf(m));
    NewDisc(m);
    Result di = Structure(1, 0x00);
    ASSERT_TRUE(di.Good());
    EXPECT_EQ(std::string(di.data.begin() + 4, di.data.begin() + 6), "DI");
    EXPECT_EQ(std::string(di.data.begin() + 12, di.data.begin() + 15), m == Medium::BdR ? "BDR" : "BDW");
    EXPECT_TRUE(HasSense(Structure(0, 0x00), 5, 0x30, 0x02));  // not a DVD
    EXPECT_TRUE(HasSense(Structure(1, 0x11), 5, 0x24, 0x00));
  }
  NewDisc(Medium::DvdPlusR);
  EXPECT_TRUE(HasSense(Structure(1, 0x00), 5, 0x30, 0x02));
}

TEST_F(NewMediaTest, BdSpeedsCountInBdTimes) {
  struct SpeedCase { Medium medium; std::vector<uint32_t> speeds; };
  const SpeedCase cases[] = {
      {Medium::BdR, {53940, 35960, 26970, 17980, 8990}},  // 12x 8x 6x 4x 2x of 4,495 kB/s
      {Medium::BdRe, {8990, 4495}},
      {Medium::DvdPlusRDl, {11080, 8310, 5540, 3324}},    // 8x 6x 4x 2.4x of 1,385 kB/s
      {Medium::DvdRDl, {11080, 8310, 5540}},
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(vrec::NameOf(c.medium));
    NewDisc(c.medium);
    Result perf = Run({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0x03, 0}, 8 + 16 * 16);
    ASSERT_TRUE(perf.Good());
    ASSERT_EQ(perf.data.size(), 8 + 16 * c.speeds.size());
    for (size_t i = 0; i < c.speeds.size(); ++i) EXPECT_EQ(Be32(&perf.data[8 + 16 * i + 12]), c.speeds[i]);
  }
  // SET STREAMING at 2x of BD settles on 8,990 kB/s.
  NewDisc(Medium::BdR);
  std::vector<uint8_t> perf(28, 0);
  vrec::PutBe32(&perf[8], 12219391);
  vrec::PutBe32(&perf[12], 35960);
  vrec::PutBe32(&perf[16], 1000);
  vrec::PutBe32(&perf[20], 8990);
  vrec::PutBe32(&perf[24], 1000);
  ASSERT_TRUE(Run({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, 0, perf).Good());
  Result page = Run({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255);
  EXPECT_EQ(Be16(&page.data[8 + 28]), 8990u);
}

}  // namespace
}  // namespace vrec_test
