// Every medium: a first burn and an appended second burn of a folder and a
// file. Both sessions are on the disc image; the newest is read back by
// isoinfo and xorriso at its start block and compares equal byte for byte;
// overwritable media carry the newest header at block 0. The recorder's
// command log shows the write parameters, the reservation and streaming on
// DVD-R, the close commands with their numbers, and the drive restored.
#include "vrec_fixture.h"

using namespace rectest;
using vrec::Medium;

namespace {

struct MediumCase {
  Medium medium;
  const char* name;
  uint16_t discType;
  bool overwritable;  // the header goes to block 0
  uint8_t pageByte2;  // write parameters page while the data goes out (BUFE as the drive allows)
  uint8_t pageByte3;
};

std::ostream& operator<<(std::ostream& os, const MediumCase& c) { return os << c.name; }

// Page bytes 2 and 3 as sent for the transfer (FinalizeDisc held on) on a
// drive with underrun protection and UnderrunProtection on.
const MediumCase kMedia[] = {
    {Medium::CdR, "CdR", dtCDR, false, 0x41, 0x04},
    {Medium::CdRw, "CdRw", dtCDRW, false, 0x41, 0x04},
    {Medium::DvdR, "DvdR", dtDVDR, false, 0x60, 0xE5},
    {Medium::DvdRwSequential, "DvdRwSequential", dtDVDRWSequential, true, 0x20, 0xC5},
    {Medium::DvdRwRestricted, "DvdRwRestricted", dtDVDRWRestricted, true, 0x20, 0xC5},
    {Medium::DvdPlusR, "DvdPlusR", dtDVDPlusR, false, 0x62, 0xC4},
    {Medium::DvdPlusRw, "DvdPlusRw", dtDVDPlusRW, true, 0x62, 0x04},
    {Medium::DvdRam, "DvdRam", dtDVDRAM, true, 0, 0},
};

class MediaTest : public VrecBurnerTest, public ::testing::WithParamInterface<MediumCase> {
 protected:
  SourceTree MakeSources(const std::string& name, uint32_t seed) {
    return MakeTree(name, {{"DATA/a.bin", 150000 + seed}, {"DATA/sub/one.txt", 1}, {"DATA/big.bin", 5 * 65536 + 333},
                           {"REPORT.TXT", 4000 + seed}}, seed);
  }

  // CLOSE TRACK/SESSION commands as (immed, function, track) triples.
  std::vector<std::array<int, 3>> Closes() {
    std::vector<std::array<int, 3>> r;
    for (const vrec::LogEntry& e : Commands(0x5B)) r.push_back({e.cdb[1] & 1, e.cdb[2] & 7, e.cdb[5]});
    return r;
  }
};

}  // namespace

TEST_P(MediaTest, FirstAndAppendedBurnsReadBackFromTheirStartBlocks) {
  const MediumCase& c = GetParam();
  InsertDisc(c.medium);
  Set("knob.long_op_polls", "0");
  MakeBurner();

  const SourceTree first = MakeSources("first", 10);
  const uint32_t start1 = BurnTree(first);
  ASSERT_EQ(doneErrors.back(), "");
  EXPECT_EQ(start1, 0u);
  EXPECT_EQ(CompareSession(DiscImage(), 0, first.files), "");
  EXPECT_EQ(CompareSessionXorriso(DiscImage(), 0, first.files), "");
  EXPECT_GE(finalizing, 1);

  // The page sent before the data (the first MODE SELECT after the speed
  // was set) describes the medium; DVD-RAM gets none.
  bool afterSpeed = false, sawPage = false;
  for (const vrec::LogEntry& e : Log()) {
    if (e.Opcode() == 0xBB) afterSpeed = true;
    if (e.Opcode() == 0x2A) break;
    if (afterSpeed && e.Opcode() == 0x55 && !sawPage) {
      sawPage = true;
      ASSERT_GE(e.dataOut.size(), 12u);
      EXPECT_EQ(e.dataOut[8 + 2], c.pageByte2);
      EXPECT_EQ(e.dataOut[8 + 3], c.pageByte3);
    }
  }
  EXPECT_EQ(sawPage, c.discType != dtDVDRAM);

  const std::vector<uint8_t> firstFile = first.files.at("DATA/a.bin");

  const SourceTree second = MakeSources("second", 50);
  const uint32_t start2 = BurnTree(second);
  ASSERT_EQ(doneErrors.back(), "");
  EXPECT_GT(start2, 0u);
  EXPECT_EQ(CompareSession(DiscImage(), start2, second.files), "") << "session at " << start2;
  EXPECT_EQ(CompareSessionXorriso(DiscImage(), start2, second.files), "") << "session at " << start2;

  if (c.overwritable) {
    // A reader at block 0 sees the newest tree.
    EXPECT_EQ(CompareSession(DiscImage(), 0, second.files), "");
    EXPECT_EQ(CompareSessionXorriso(DiscImage(), 0, second.files), "");
  } else {
    EXPECT_EQ(CompareSession(DiscImage(), 0, first.files), "");
  }
  // Both sessions' data is on the disc image.
  const std::vector<uint8_t> image = ReadFileBytes(DiscImage());
  auto holds = [&](const std::vector<uint8_t>& bytes) {
    return std::search(image.begin(), image.end(), bytes.begin(), bytes.end()) != image.end();
  };
  EXPECT_TRUE(holds(firstFile));
  EXPECT_TRUE(holds(second.files.at("DATA/big.bin")));

  // The close commands of the second burn, with their numbers.
  const auto closes = Closes();
  switch (c.discType) {
    case dtDVDPlusR:
      EXPECT_EQ(closes, (std::vector<std::array<int, 3>>{{0, 1, 2}, {0, 2, 255}}));
      break;
    case dtDVDR:
      EXPECT_EQ(closes, (std::vector<std::array<int, 3>>{{0, 1, 2}, {0, 1, 3}, {0, 2, 4}}));
      break;
    case dtDVDRWRestricted:
    case dtDVDRWSequential:
      EXPECT_EQ(closes, (std::vector<std::array<int, 3>>{{1, 2, 0}}));
      break;
    case dtDVDPlusRW:
      EXPECT_EQ(closes, (std::vector<std::array<int, 3>>{{0, 3, 255}}));
      break;
    case dtDVDRAM:
      EXPECT_TRUE(closes.empty());
      break;
    default:
      ASSERT_FALSE(closes.empty());
      EXPECT_EQ(closes.back()[1], 2);  // close session
      break;
  }

  // DVD-R: streaming, time stamp and a reservation rounded to 32 blocks.
  if (c.discType == dtDVDR) {
    const auto streaming = Commands(0xB6);
    ASSERT_EQ(streaming.size(), 1u);
    EXPECT_EQ(streaming[0].dataOutLen, 28u);
    EXPECT_EQ(Commands(0xBF).size(), 1u);
    const auto reserve = Commands(0x53);
    ASSERT_EQ(reserve.size(), 1u);
    const uint32_t blocks = vrec::Be32(&reserve[0].cdb[5]);
    EXPECT_EQ(blocks % 32, 0u);
    EXPECT_GE(blocks, uint32_t(burner->ImageBlocksToWrite()));
  } else {
    EXPECT_TRUE(Commands(0x53).empty());
    EXPECT_TRUE(Commands(0xB6).empty());
  }

  // The drive restored last: CD-ROM parameters, read speed back, medium
  // unlocked, tray closed.
  const std::vector<vrec::LogEntry> log = Log();
  ASSERT_GE(log.size(), 6u);
  const std::vector<uint8_t> tail = {log[log.size() - 6].Opcode(), log[log.size() - 5].Opcode(),
                                     log[log.size() - 4].Opcode(), log[log.size() - 3].Opcode(),
                                     log[log.size() - 2].Opcode(), log[log.size() - 1].Opcode()};
  EXPECT_EQ(tail, (std::vector<uint8_t>{0xBB, 0x01, 0x1E, 0x1B, 0x01, 0x00}));
  const vrec::LogEntry& speed = log[log.size() - 6];
  EXPECT_EQ(vrec::Be16(&speed.cdb[4]), 2);
}

INSTANTIATE_TEST_SUITE_P(EveryMedium, MediaTest, ::testing::ValuesIn(kMedia),
                         [](const ::testing::TestParamInfo<MediumCase>& i) { return std::string(i.param.name); });
