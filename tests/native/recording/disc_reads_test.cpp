// A burn on an overwritable disc (DVD+RW, DVD-RAM, restricted-overwrite
// DVD-RW) decides from what the disc holds: where the new session goes,
// which descriptors of a first session must be kept, whether a DVD-RW may
// be formatted. When a read it depends on fails, or the drive's next
// writable address cannot be taken, the burn ends before anything is
// recorded: no WRITE(10), no FORMAT UNIT, the disc byte for byte as it
// was, every earlier backup readable, and the text names the read and the
// drive's sense. A drive that is only becoming ready is waited for.
#include "common/readiness_pauses.h"
#include "vrec_fixture.h"

using namespace rectest;
using vrec::Medium;

namespace {

struct Fault {
  const char* name;
  int earlier;                                            // backups on the disc before the burn
  std::vector<std::pair<const char*, const char*>> knobs;  // recorder settings of the fault
  const char* text;                                       // how the burn's text starts
};

const Fault kReadFaults[] = {
    {"MediumErrorOnEveryRead", 2, {{"fault.sense_script", "28:03/11/00x*"}},
     "READ(10) OF BLOCK 16 FAILED: MEDIUM ERROR (UNRECOVERED READ ERROR);"},
    {"DriveStillBecomingReady", 2, {{"fault.sense_script", "28:02/04/01x*"}},
     "READ(10) OF BLOCK 16 FAILED: NOT READY (LOGICAL UNIT IS IN PROCESS OF BECOMING READY);"},
    {"BadBlock16", 2, {{"fault.read_error_lba", "16"}},
     "READ(10) OF BLOCK 16 FAILED: MEDIUM ERROR (UNRECOVERED READ ERROR);"},
    // The second backup: the first one's descriptors at block 16 must be
    // kept, and a read of them fails after a good one.
    {"SecondBackupReadFailsAfterAGoodOne", 1, {{"fault.sense_script", "28@1:03/11/00x*"}},
     "READ(10) OF BLOCK 16 FAILED: MEDIUM ERROR (UNRECOVERED READ ERROR);"},
    {"SecondBackupFirstDescriptorsUnread", 1, {{"fault.read_error_lba", "17"}},
     "READ(10) OF BLOCK 17 FAILED: MEDIUM ERROR (UNRECOVERED READ ERROR);"},
    {"NoAnswer", 2, {{"fault.sense_script", "28:busyx*"}}, "READ(10) OF BLOCK 16 FAILED: TARGET BUSY;"},
};

const Fault kAddressFaults[] = {
    {"NextWritableAddressNotValid", 2, {{"fault.track_nwa", "500"}},
     "THE DRIVE GIVES NEXT WRITABLE ADDRESS 500 MARKED NOT VALID:"},
    {"NextWritableAddressInsideTheVolume", 2, {{"fault.track_nwa", "40"}, {"fault.track_nwa_valid", "1"}},
     "THE DRIVE GIVES NEXT WRITABLE ADDRESS 40 INSIDE THE SESSIONS ON THE DISC (BLOCKS 0 TO "},
};

struct MediumCase {
  const char* name;
  Medium medium;
};
std::ostream& operator<<(std::ostream& os, const MediumCase& c) { return os << c.name; }
std::ostream& operator<<(std::ostream& os, const Fault& c) { return os << c.name; }
const MediumCase kMedia[] = {
    {"DvdPlusRw", Medium::DvdPlusRw},
    {"DvdRam", Medium::DvdRam},
    {"DvdRwRestricted", Medium::DvdRwRestricted},
};

class DiscReadsTest : public VrecBurnerTest {
 protected:
  SourceTree MakeSources(const std::string& name, uint32_t seed) {
    return MakeTree(name, {{"DATA/a.bin", 70000 + seed}, {"DATA/sub/one.txt", 5}, {"NOTE.TXT", 1500 + seed}}, seed);
  }

  // A disc of the medium with `count` good backups; their starts.
  void BurnBackups(Medium medium, int count) {
    InsertDisc(medium);
    Set("knob.long_op_polls", "0");
    MakeBurner();
    for (int i = 0; i < count; ++i) {
      trees.push_back(MakeSources("b" + std::to_string(i), 20 + 30 * uint32_t(i)));
      starts.push_back(BurnTree(trees.back()));
      ASSERT_EQ(doneErrors.back(), "") << "backup " << i + 1;
    }
  }

  // Every earlier backup at its own start (the first, laid out from block
  // 0, where the second one keeps its descriptors), the newest at block 0.
  void ExpectBackupsReadable() {
    for (size_t i = 0; i < trees.size(); ++i) {
      const uint32_t at = i == 0 && trees.size() > 1 ? starts[1] - 16 : starts[i];
      EXPECT_EQ(CompareSession(DiscImage(), at, trees[i].files), "") << "backup " << i + 1 << " at " << at;
      EXPECT_EQ(CompareSessionXorriso(DiscImage(), at, trees[i].files), "") << "backup " << i + 1 << " at " << at;
    }
    EXPECT_EQ(CompareSession(DiscImage(), 0, trees.back().files), "") << "the newest backup at block 0";
  }

  // Burns one more backup under the fault and checks that it ended before
  // anything was recorded, with its text.
  void ExpectRefused(const Fault& f) {
    for (const auto& [key, value] : f.knobs) Set(key, value);
    const std::vector<uint8_t> before = ReadFileBytes(DiscImage());
    const SourceTree c = MakeSources("c", 99);
    messages.clear();
    const size_t done = doneErrors.size();
    BurnTree(c);
    ASSERT_EQ(doneErrors.size(), done + 1);
    EXPECT_EQ(doneErrors.back().rfind(f.text, 0), 0u) << doneErrors.back();
    EXPECT_NE(doneErrors.back().find("NOTHING WAS WRITTEN"), std::string::npos) << doneErrors.back();
    EXPECT_NE(std::find(messages.begin(), messages.end(), ">>> " + doneErrors.back()), messages.end());
    EXPECT_EQ(recording::BytesWritten(), 0);
    for (const vrec::LogEntry& e : Log()) {
      EXPECT_NE(e.Opcode(), 0x2A) << vrec::CommandLog::Format(e);
      EXPECT_NE(e.Opcode(), 0x04) << vrec::CommandLog::Format(e);
      EXPECT_NE(e.Opcode(), 0x5B) << vrec::CommandLog::Format(e);
    }
    for (const auto& [key, value] : f.knobs) Set(key, key == std::string("fault.sense_script") ? "none" : "-1");
    EXPECT_TRUE(ReadFileBytes(DiscImage()) == before) << "the disc changed";
    ExpectBackupsReadable();
  }

  script::ShortReadinessPauses pauses;
  std::vector<SourceTree> trees;
  std::vector<uint32_t> starts;
};

struct ReadFaultCase {
  MediumCase medium;
  Fault fault;
};
std::ostream& operator<<(std::ostream& os, const ReadFaultCase& c) { return os << c.medium.name << c.fault.name; }

std::vector<ReadFaultCase> ReadFaultCases() {
  std::vector<ReadFaultCase> cases;
  for (const MediumCase& m : kMedia)
    for (const Fault& f : kReadFaults) cases.push_back({m, f});
  return cases;
}

class ReadFaultTest : public DiscReadsTest, public ::testing::WithParamInterface<ReadFaultCase> {};
class AddressFaultTest : public DiscReadsTest, public ::testing::WithParamInterface<Fault> {};
class WaitedForTest : public DiscReadsTest, public ::testing::WithParamInterface<MediumCase> {};

}  // namespace

TEST_P(ReadFaultTest, AFailedReadStopsTheBurnBeforeAnythingIsRecorded) {
  const ReadFaultCase& c = GetParam();
  BurnBackups(c.medium.medium, c.fault.earlier);
  ExpectRefused(c.fault);
}

INSTANTIATE_TEST_SUITE_P(EveryOverwritableMedium, ReadFaultTest, ::testing::ValuesIn(ReadFaultCases()),
                         [](const ::testing::TestParamInfo<ReadFaultCase>& i) {
                           return std::string(i.param.medium.name) + i.param.fault.name;
                         });

TEST_P(AddressFaultTest, AnAddressThatIsNotValidOrInsideTheVolumeIsNeverWrittenAt) {
  BurnBackups(Medium::DvdRwRestricted, GetParam().earlier);
  ExpectRefused(GetParam());
}

INSTANTIATE_TEST_SUITE_P(RestrictedOverwrite, AddressFaultTest, ::testing::ValuesIn(kAddressFaults),
                         [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.name); });

// A valid next writable address at the end of the volume is where the new
// session goes; the burn and every backup are as without it.
TEST_F(DiscReadsTest, AValidAddressAfterTheVolumeIsTaken) {
  BurnBackups(Medium::DvdRwRestricted, 2);
  uint32_t end = 0;
  {
    const std::vector<uint8_t> image = ReadFileBytes(DiscImage());
    ASSERT_GE(image.size(), 17u * 2048);
    const uint8_t* size = &image[16 * 2048 + 80];  // the volume space size, little-endian
    end = uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 | uint32_t(size[3]) << 24;
  }
  const uint32_t nwa = (end + 31) / 32 * 32 + 32;
  Set("fault.track_nwa", std::to_string(nwa));
  Set("fault.track_nwa_valid", "1");
  trees.push_back(MakeSources("c", 99));
  starts.push_back(BurnTree(trees.back()));
  ASSERT_EQ(doneErrors.back(), "");
  EXPECT_EQ(starts.back(), nwa);
  ExpectBackupsReadable();
}

// A drive that answers the first read BECOMING READY is waited for, and
// the burn goes on after the backups as without the pause.
TEST_P(WaitedForTest, ADriveBecomingReadyOnceIsWaitedFor) {
  BurnBackups(GetParam().medium, 2);
  Set("fault.sense_script", "28:02/04/01");
  trees.push_back(MakeSources("c", 99));
  starts.push_back(BurnTree(trees.back()));
  ASSERT_EQ(doneErrors.back(), "");
  bool spent = false;
  rec->Inspect([&](const vrec::Drive& d) { spent = d.settings.senseScript.Empty(); });
  EXPECT_TRUE(spent) << "the read was not asked";
  EXPECT_GT(starts.back(), starts[1]);
  ExpectBackupsReadable();
}

INSTANTIATE_TEST_SUITE_P(EveryOverwritableMedium, WaitedForTest, ::testing::ValuesIn(kMedia),
                         [](const ::testing::TestParamInfo<MediumCase>& i) { return std::string(i.param.name); });
