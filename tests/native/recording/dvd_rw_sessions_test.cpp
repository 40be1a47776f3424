// Three backups in a row on a DVD-RW: none of them may take the earlier
// ones away. A blank sequential disc is quick-formatted to restricted
// overwrite; the first session's border is left intermediate (no close) or
// completed. Where the drive refuses the format the disc stays sequential
// and is written like a DVD-R. Every session reads back byte for byte at
// its own start.
#include "common/readiness_pauses.h"
#include "vrec_fixture.h"

using namespace rectest;
using vrec::Medium;

namespace {

struct RwCase {
  const char* name;
  bool formatRefused;     // the drive refuses the first burn's format: the disc stays sequential
  bool firstBorderClosed;  // the first burn closes its session
};

std::ostream& operator<<(std::ostream& os, const RwCase& c) { return os << c.name; }

const RwCase kCases[] = {
    {"RestrictedFirstBorderIntermediate", false, false},
    {"RestrictedFirstBorderComplete", false, true},
    {"SequentialFirstSessionOpen", true, false},
    {"SequentialFirstSessionClosed", true, true},
};

class DvdRwSessionsTest : public VrecBurnerTest, public ::testing::WithParamInterface<RwCase> {
 protected:
  SourceTree MakeSources(const std::string& name, uint32_t seed) {
    return MakeTree(name, {{"DATA/a.bin", 120000 + seed}, {"DATA/sub/one.txt", 7}, {"NOTE.TXT", 3000 + seed}}, seed);
  }
  script::ShortReadinessPauses pauses;
  bool ImageHolds(const std::vector<uint8_t>& bytes) {
    const std::vector<uint8_t> image = ReadFileBytes(DiscImage());
    return std::search(image.begin(), image.end(), bytes.begin(), bytes.end()) != image.end();
  }
};

}  // namespace

TEST_P(DvdRwSessionsTest, ThreeBackupsInARowAllReadBack) {
  const RwCase& c = GetParam();
  InsertDisc(Medium::DvdRwSequential);
  Set("knob.long_op_polls", "0");
  if (c.formatRefused) Set("fault.sense_script", "04:05/26/00x2");
  MakeBurner();

  std::vector<SourceTree> trees;
  std::vector<uint32_t> starts;
  for (int i = 0; i < 3; ++i) {
    trees.push_back(MakeSources("s" + std::to_string(i), 10 + 40 * i));
    burner->FinalizeTrack = i > 0 || c.firstBorderClosed;
    starts.push_back(BurnTree(trees.back()));
    ASSERT_EQ(doneErrors.back(), "") << "burn " << i + 1;
    if (i == 0) {
      const vrec::Disc d = DiscState();
      EXPECT_EQ(d.medium, c.formatRefused ? Medium::DvdRwSequential : Medium::DvdRwRestricted);
      if (!c.formatRefused) {
        EXPECT_EQ(d.borderIntermediate, !c.firstBorderClosed);
      }
    }
    if (i > 0) {
      // No format that starts the disc over once it holds a backup.
      for (const vrec::LogEntry& e : Commands(0x04)) {
        if (e.Good()) {
          EXPECT_NE(e.dataOut.at(8) >> 2, 0x15) << "burn " << i + 1 << " sent a quick format";
        }
      }
      EXPECT_GT(starts[i], starts[i - 1]);
    }
  }
  for (int i = 0; i < 3; ++i) {
    // Every backup's files are still on the disc...
    for (const auto& [path, bytes] : trees[i].files) EXPECT_TRUE(ImageHolds(bytes)) << "backup " << i + 1 << " " << path;
    // ... and the later ones read back at their start.
    if (i > 0 || c.formatRefused) {
      EXPECT_EQ(CompareSession(DiscImage(), starts[i], trees[i].files), "") << "backup " << i + 1 << " at " << starts[i];
      EXPECT_EQ(CompareSessionXorriso(DiscImage(), starts[i], trees[i].files), "") << "backup " << i + 1;
    }
  }
  // A reader at block 0 sees the newest backup where block 0 takes a header,
  // and the first one on a sequential disc.
  EXPECT_EQ(CompareSession(DiscImage(), 0, trees[c.formatRefused ? 0 : 2].files), "");
}

INSTANTIATE_TEST_SUITE_P(EveryBorder, DvdRwSessionsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RwCase>& i) { return std::string(i.param.name); });
