// The double-layer DVDs and BD on the recorder: burns read back byte for
// byte by isoinfo and xorriso from their start blocks, a second session
// appended where the medium takes one, the commands each medium gets
// (the reservation of DVD-R DL, the close functions, no write parameters
// page on BD, the format of a blank BD-RE), the erase of a BD-RE and the
// refusals: no erase of a write-once disc, no test write.
#include "device/texts.h"
#include "recording/disc_sessions.h"
#include "recording/erase.h"
#include "recording/verification.h"
#include "vrec_fixture.h"

using namespace rectest;
using vrec::Medium;

namespace {

using Closes = std::vector<std::array<int, 3>>;

struct NewMediumCase {
  Medium medium;
  const char* name;
  uint16_t discType;
  const char* typeName;
  uint32_t capacity;     // blocks of the blank disc, as the drive gives them
  bool secondSession;    // the medium takes a session after the first
  bool overwritable;     // the newest header goes to block 0
  Closes firstCloses;    // (immed, function, number) of the first burn
  Closes secondCloses;
};

std::ostream& operator<<(std::ostream& os, const NewMediumCase& c) { return os << c.name; }

const NewMediumCase kNewMedia[] = {
    {Medium::DvdPlusRDl, "DvdPlusRDl", dtDVDPlusRDL, "DVD+R DL", vrec::kDvdPlusDlBlocks, true, false,
     {{0, 1, 1}, {0, 2, 255}}, {{0, 1, 2}, {0, 2, 255}}},
    // The recorder's DVD-R DL holds one session: closing it closes the disc.
    {Medium::DvdRDl, "DvdRDl", dtDVDRDL, "DVD-R DL", vrec::kDvdMinusDlBlocks, false, false, {{0, 1, 1}, {0, 2, 0}}, {}},
    {Medium::BdR, "BdR", dtBDR, "BD-R", vrec::kBdBlocks, true, false, {{0, 1, 1}, {0, 2, 0}}, {{0, 1, 2}, {0, 2, 0}}},
    {Medium::BdRe, "BdRe", dtBDRE, "BD-RE", vrec::kBdReDefaultBlocks, true, true, {}, {}},
};

class NewMediaTest : public VrecBurnerTest, public ::testing::WithParamInterface<NewMediumCase> {
 protected:
  void TearDown() override {
    recording::Verification().AfterWrite = false;
    VrecBurnerTest::TearDown();
  }
  void Insert(Medium m) {
    Set("drive.kind", "bd-writer");
    InsertDisc(m);
    Set("knob.long_op_polls", "0");
    MakeBurner();
  }
  SourceTree MakeSources(const std::string& name, uint32_t seed) {
    return MakeTree(name, {{"DATA/a.bin", 150000 + seed}, {"DATA/sub/one.txt", 1}, {"DATA/big.bin", 5 * 65536 + 333},
                           {"REPORT.TXT", 4000 + seed}}, seed);
  }
  Closes CloseCommands() {
    Closes r;
    for (const vrec::LogEntry& e : Commands(0x5B)) r.push_back({e.cdb[1] & 1, e.cdb[2] & 7, e.cdb[5]});
    return r;
  }
  // MODE SELECT commands sent before the first WRITE(10).
  size_t PagesBeforeData() {
    size_t pages = 0;
    for (const vrec::LogEntry& e : Log()) {
      if (e.Opcode() == 0x2A) break;
      if (e.Opcode() == 0x55) ++pages;
    }
    return pages;
  }
};

}  // namespace

TEST_P(NewMediaTest, BurnsReadBackAndASecondSessionFollows) {
  const NewMediumCase& c = GetParam();
  Insert(c.medium);
  EXPECT_EQ(burner->GetDiscType(), c.discType);
  EXPECT_EQ(DiscTypeName(c.discType), c.typeName);
  EXPECT_EQ(burner->GetDiscCapacityBlocks(), c.capacity);
  EXPECT_EQ(burner->GetDiscFreeBlocks(), c.capacity);

  const SourceTree first = MakeSources("first", 10);
  const uint32_t start1 = BurnTree(first);
  ASSERT_EQ(doneErrors.back(), "");
  EXPECT_EQ(start1, 0u);
  EXPECT_EQ(CompareSession(DiscImage(), 0, first.files), "");
  EXPECT_EQ(CompareSessionXorriso(DiscImage(), 0, first.files), "");
  EXPECT_EQ(CloseCommands(), c.firstCloses);

  // BD takes no write parameters page; the double-layer DVDs get theirs.
  EXPECT_EQ(PagesBeforeData() == 0, IsBluRay(c.discType));
  // A blank BD-RE is formatted before its first write: the format with
  // the default spare areas, over the blocks the drive offers for it.
  const auto formats = Commands(0x04);
  if (c.discType == dtBDRE) {
    ASSERT_EQ(formats.size(), 1u);
    ASSERT_EQ(formats[0].dataOut.size(), 12u);
    EXPECT_EQ(formats[0].cdb[1], 0x11);
    EXPECT_EQ(formats[0].dataOut[8] >> 2, 0x30);
    EXPECT_EQ(vrec::Be32(&formats[0].dataOut[4]), vrec::kBdReDefaultBlocks);
  } else {
    EXPECT_TRUE(formats.empty());
  }
  // DVD-R DL reserves its track and streams over both layers; the others
  // neither reserve nor stream. Nobody sets the layer break.
  if (c.discType == dtDVDRDL) {
    const auto reserve = Commands(0x53);
    ASSERT_EQ(reserve.size(), 1u);
    EXPECT_EQ(vrec::Be32(&reserve[0].cdb[5]) % 32, 0u);
    const auto streaming = Commands(0xB6);
    ASSERT_EQ(streaming.size(), 1u);
    ASSERT_GE(streaming[0].dataOut.size(), 12u);
    EXPECT_EQ(vrec::Be32(&streaming[0].dataOut[8]), vrec::kDvdMinusDlBlocks - 1);
  } else {
    EXPECT_TRUE(Commands(0x53).empty());
    EXPECT_TRUE(Commands(0xB6).empty());
  }
  for (const vrec::LogEntry& e : Commands(0xBF)) EXPECT_NE(e.cdb[7], 0x20) << "layer break set";

  if (!c.secondSession) {
    EXPECT_EQ(burner->GetDiscStatus(), 2);
    EXPECT_EQ(burner->GetDiscFreeBlocks(), 0u);
    return;
  }
  EXPECT_EQ(recording::SessionsOnDisc(*burner), 1);
  // The second session is checked after it is written: every block read
  // back and compared, on BD-RE the header at block 0 too.
  const SourceTree second = MakeSources("second", 50);
  recording::Verification().AfterWrite = true;
  const uint32_t start2 = BurnTree(second);
  recording::Verification().AfterWrite = false;
  ASSERT_EQ(doneErrors.back(), "");
  size_t readsAfterData = 0;
  bool afterData = false;
  for (const vrec::LogEntry& e : Log()) {
    if (e.Opcode() == 0x2A) afterData = true;
    if (afterData && e.Opcode() == 0x28 && e.Good()) ++readsAfterData;
  }
  EXPECT_GT(readsAfterData, 0u) << "no read back after the write";
  EXPECT_GT(start2, 0u);
  EXPECT_EQ(CompareSession(DiscImage(), start2, second.files), "") << "session at " << start2;
  EXPECT_EQ(CompareSessionXorriso(DiscImage(), start2, second.files), "") << "session at " << start2;
  EXPECT_EQ(CompareSession(DiscImage(), 0, c.overwritable ? second.files : first.files), "");
  EXPECT_EQ(CloseCommands(), c.secondCloses);
  EXPECT_TRUE(Commands(0x04).empty()) << "a formatted BD-RE is formatted again";
  EXPECT_EQ(recording::SessionsOnDisc(*burner), 2);
  // The space left is the disc's less what the sessions took.
  EXPECT_LT(burner->GetDiscFreeBlocks(), c.capacity - start2);
}

// A test write would record for real on these media: it does not start,
// and the disc stays blank.
TEST_P(NewMediaTest, TestWriteIsRefusedAndNothingIsWritten) {
  const NewMediumCase& c = GetParam();
  Insert(c.medium);
  burner->TestWrite = true;
  const SourceTree tree = MakeSources("tried", 3);
  BurnTree(tree);
  ASSERT_FALSE(doneErrors.empty());
  EXPECT_EQ(doneErrors.back(), device_text::NoTestWriteOnMediumText(c.typeName));
  EXPECT_TRUE(Commands(0x2A).empty());
  EXPECT_TRUE(Commands(0x04).empty());
  EXPECT_TRUE(Commands(0x5B).empty());
  EXPECT_EQ(burner->GetDiscStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryNewMedium, NewMediaTest, ::testing::ValuesIn(kNewMedia),
                         [](const ::testing::TestParamInfo<NewMediumCase>& i) { return std::string(i.param.name); });

namespace {

class NewMediaEraseTest : public VrecBurnerTest {
 protected:
  void Insert(Medium m) {
    Set("drive.kind", "bd-writer");
    InsertDisc(m);
    Set("knob.long_op_polls", "0");
    MakeBurner();
  }
};

}  // namespace

// A BD-RE is formatted, written, then erased by a new format: the erase
// ends without an error, and the disc holds no backup any more (no volume
// at block 16, no session counted), where before it held one.
TEST_F(NewMediaEraseTest, BdReFormattedWrittenAndErased) {
  Insert(Medium::BdRe);
  const SourceTree tree = MakeTree("backup", {{"DATA/a.bin", 70000}, {"REPORT.TXT", 900}}, 7);
  BurnTree(tree);
  ASSERT_EQ(doneErrors.back(), "");
  ASSERT_EQ(recording::SessionsOnDisc(*burner), 1);
  ASSERT_TRUE(burner->FindISOVolumeSize().Found());

  rec->ClearLog();
  ASSERT_TRUE(recording::StartErase(*burner, 1));
  ASSERT_TRUE(WaitEraseDone());
  EXPECT_FALSE(eraseDone.back());
  const auto formats = Commands(0x04);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].dataOut[8] >> 2, 0x30);
  EXPECT_TRUE(Commands(0xA1).empty()) << "BLANK sent to a BD-RE";
  EXPECT_TRUE(burner->FindISOVolumeSize().NoVolume());
  EXPECT_EQ(recording::SessionsOnDisc(*burner), 0);
  EXPECT_NE(CompareSession(DiscImage(), 0, tree.files), "");  // nothing to read back any more

  // The erased disc takes a new backup at block 0 without another format
  // of its own.
  rec->ClearLog();
  const SourceTree again = MakeTree("again", {{"DATA/b.bin", 5000}}, 9);
  EXPECT_EQ(BurnTree(again), 0u);
  ASSERT_EQ(doneErrors.back(), "");
  EXPECT_EQ(CompareSession(DiscImage(), 0, again.files), "");
}

// The write-once double-layer DVDs and BD-R are never erased: StartErase
// refuses before it sends anything that records, with its line.
TEST_F(NewMediaEraseTest, WriteOnceMediaAreNotErased) {
  for (const auto& [medium, name] : std::vector<std::pair<Medium, std::string>>{
           {Medium::DvdPlusRDl, "DVD+R DL"}, {Medium::DvdRDl, "DVD-R DL"}, {Medium::BdR, "BD-R"}}) {
    SCOPED_TRACE(name);
    Insert(medium);
    messages.clear();
    rec->ClearLog();
    EXPECT_FALSE(recording::StartErase(*burner, 1));
    EXPECT_TRUE(Commands(0xA1).empty());
    EXPECT_TRUE(Commands(0x04).empty());
    EXPECT_TRUE(Commands(0x2A).empty());
    EXPECT_FALSE(burner->Erasing);
    bool named = false;
    for (const std::string& m : messages) named = named || m == ">>> " + device_text::WriteOnceNotErasedText(name);
    EXPECT_TRUE(named);
  }
}

// The abilities of the BD writer: the double-layer DVDs and BD, read and
// written, from the features the drive reports.
TEST_F(NewMediaEraseTest, TheBdWriterReportsItsAbilities) {
  Insert(Medium::BdR);
  const uint32_t m = burner->CapabilityMask();
  for (uint32_t bit : {cap::ReadDVDPlusRDL, cap::WriteDVDPlusRDL, cap::WriteDVDRDL, cap::ReadBDR, cap::ReadBDRE,
                       cap::WriteBDR, cap::WriteBDRE})
    EXPECT_NE(m & bit, 0u) << std::hex << bit;
}
