// A test write never changes the disc. Where the drive and the medium can
// simulate (CD-R, CD-RW, DVD-R, sequential DVD-RW), the page carries the
// test-write bit and nothing is formatted, stamped, reserved or closed;
// anywhere else the burn is refused before any command that records, and
// the reason is told. Either way the disc image and the recorded layout are
// the same bytes as before.
#include "common/readiness_pauses.h"
#include "tools/vrec/state_file.h"
#include "vrec_fixture.h"

using namespace rectest;
using vrec::Medium;

namespace {

struct TestWriteCase {
  const char* name;
  Medium medium;
  bool priorBackup;  // a real backup first (a blank sequential DVD-RW would be formatted by it)
  bool driveCanTest;
  bool simulated;    // false: refused
};

std::ostream& operator<<(std::ostream& os, const TestWriteCase& c) { return os << c.name; }

const TestWriteCase kCases[] = {
    {"CdR", Medium::CdR, true, true, true},
    {"CdRw", Medium::CdRw, true, true, true},
    {"DvdR", Medium::DvdR, true, true, true},
    {"DvdRwSequential", Medium::DvdRwSequential, false, true, true},
    {"DvdRwRestricted", Medium::DvdRwRestricted, true, true, false},
    {"DvdPlusR", Medium::DvdPlusR, true, true, false},
    {"DvdPlusRw", Medium::DvdPlusRw, true, true, false},
    {"DvdRam", Medium::DvdRam, true, true, false},
    {"CdROnADriveWithoutTestWrite", Medium::CdR, true, false, false},
};

class TestWriteTest : public VrecBurnerTest, public ::testing::WithParamInterface<TestWriteCase> {
 protected:
  // The disc as the recorder keeps it: medium, status, sessions and tracks.
  std::string DiscLines() {
    std::string all, disc;
    rec->Inspect([&](const vrec::Drive& d) { all = vrec::SerializeState(d, d.settings); });
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("medium", 0) == 0 || line.rfind("disc.", 0) == 0 || line.rfind("session", 0) == 0 ||
          line.rfind("track", 0) == 0)
        disc += line + "\n";
    return disc;
  }
  script::ShortReadinessPauses pauses;
};

}  // namespace

TEST_P(TestWriteTest, TheDiscStaysAsItWas) {
  const TestWriteCase& c = GetParam();
  InsertDisc(c.medium);
  Set("knob.long_op_polls", "0");
  if (!c.driveCanTest) Set("fault.no_test_write", "1");
  MakeBurner();
  const SourceTree tree = MakeTree("src", {{"DATA/a.bin", 200000}, {"DATA/b.txt", 10}}, 0);
  if (c.priorBackup) {
    BurnTree(tree);
    ASSERT_EQ(doneErrors.back(), "");
  }
  const std::vector<uint8_t> imageBefore = ReadFileBytes(DiscImage());
  const std::string discBefore = DiscLines();

  burner->TestWrite = true;
  messages.clear();
  BurnTree(tree);

  EXPECT_EQ(ReadFileBytes(DiscImage()) == imageBefore, true) << "the disc image changed";
  EXPECT_EQ(DiscLines(), discBefore);
  // Nothing that records for good: no format, no close, no reservation, no
  // time stamp, no blanking.
  for (const vrec::LogEntry& e : Log()) {
    const uint8_t op = e.Opcode();
    EXPECT_TRUE(op != 0x04 && op != 0x5B && op != 0x53 && op != 0xBF && op != 0xA1) << vrec::CommandLog::Format(e);
  }
  auto said = [&](const std::string& text) {
    return std::find(messages.begin(), messages.end(), ">>> " + text) != messages.end();
  };
  if (c.simulated) {
    EXPECT_EQ(doneErrors.back(), "");
    EXPECT_TRUE(said("TEST/DUMMY WRITE"));
    EXPECT_FALSE(Commands(0x2A).empty());
    // The page in force while the data went out carries the test-write bit.
    uint8_t pageByte2 = 0;
    for (const vrec::LogEntry& e : Log()) {
      if (e.Opcode() == 0x2A) break;
      if (e.Opcode() == 0x55 && e.dataOut.size() > 10) pageByte2 = e.dataOut[8 + 2];
    }
    EXPECT_EQ(pageByte2 & 0x10, 0x10);
  } else {
    const std::string why = c.driveCanTest ? "TEST WRITE REFUSED: " + DiscTypeName(burner->GetDiscType()) +
                                                 " HAS NO TEST WRITE, NOTHING WAS WRITTEN"
                                           : "TEST WRITE REFUSED: THE DRIVE HAS NO TEST WRITE, NOTHING WAS WRITTEN";
    EXPECT_EQ(doneErrors.back(), why);
    EXPECT_TRUE(said(why));
    EXPECT_TRUE(Commands(0x2A).empty());
  }
  EXPECT_FALSE(recording::RecordingBusy());
}

INSTANTIATE_TEST_SUITE_P(EveryMedium, TestWriteTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TestWriteCase>& i) { return std::string(i.param.name); });
