// Backups appended on overwritable media (DVD+RW, restricted-overwrite
// DVD-RW, DVD-RAM) keep every earlier one readable, as on write-once media;
// the header at block 0 shows the newest. The later sessions read at their
// own start; the first one, laid out from block 0 where the header now is,
// has its descriptors in the second session's system area and reads 16
// blocks before that session. Also when it was an image burnt at block 0.
#include "common/readiness_pauses.h"
#include "vrec_fixture.h"

using namespace rectest;
using vrec::Medium;

namespace {

struct OverwriteCase {
  const char* name;
  Medium medium;
  bool firstAtBlockZero;  // the disc already holds a session laid out from block 0
};

std::ostream& operator<<(std::ostream& os, const OverwriteCase& c) { return os << c.name; }

const OverwriteCase kCases[] = {
    {"DvdPlusRw", Medium::DvdPlusRw, false},
    {"DvdRwRestricted", Medium::DvdRwRestricted, false},
    {"DvdRam", Medium::DvdRam, false},
    {"DvdPlusRwFirstSessionAtBlockZero", Medium::DvdPlusRw, true},
    {"DvdRwRestrictedFirstSessionAtBlockZero", Medium::DvdRwRestricted, true},
    {"DvdRamFirstSessionAtBlockZero", Medium::DvdRam, true},
};

class OverwritableSessionsTest : public VrecBurnerTest, public ::testing::WithParamInterface<OverwriteCase> {
 protected:
  SourceTree MakeSources(const std::string& name, uint32_t seed) {
    return MakeTree(name, {{"DATA/a.bin", 90000 + seed}, {"DATA/sub/one.txt", 5}, {"NOTE.TXT", 2000 + seed}}, seed);
  }
  // The old way: an image laid out from block 0 burnt as it is.
  void BurnAtBlockZero(const SourceTree& t) {
    Compile({Sys(t.root + "/DATA"), Sys(t.root + "/NOTE.TXT")});
    burner->BuildLayout();
    const std::string iso = work + "/first.iso";
    recording::SaveISOImage(*burner, Sys(iso));
    ASSERT_TRUE(WaitWriteDone(doneErrors.size() + 1));
    ASSERT_EQ(doneErrors.back(), "");
    ASSERT_TRUE(recording::Engine().ActiveWriter->WaitUntilEnded(10000));
    ASSERT_TRUE(recording::BurnISOImage(*burner, Sys(iso)));
    ASSERT_TRUE(WaitWriteDone(doneErrors.size() + 1));
    ASSERT_EQ(doneErrors.back(), "");
    ASSERT_TRUE(recording::Engine().ActiveWriter->WaitUntilEnded(10000));
  }
  void ExpectReadable(uint32_t start, const SourceTree& t, const std::string& what) {
    EXPECT_EQ(CompareSession(DiscImage(), start, t.files), "") << what << " at " << start;
    EXPECT_EQ(CompareSessionXorriso(DiscImage(), start, t.files), "") << what << " at " << start;
  }
  script::ShortReadinessPauses pauses;
};

}  // namespace

TEST_P(OverwritableSessionsTest, EveryBackupReadsBackAtItsStartAndTheNewestAtBlockZero) {
  const OverwriteCase& c = GetParam();
  InsertDisc(c.medium);
  Set("knob.long_op_polls", "0");
  MakeBurner();

  std::vector<SourceTree> trees;
  std::vector<uint32_t> starts;
  if (c.firstAtBlockZero) {
    trees.push_back(MakeSources("old", 3));
    BurnAtBlockZero(trees.back());
    starts.push_back(0);
    ExpectReadable(0, trees[0], "the old backup");
  }
  while (trees.size() < 3) {
    trees.push_back(MakeSources("s" + std::to_string(trees.size()), 10 + 40 * uint32_t(trees.size())));
    messages.clear();
    starts.push_back(BurnTree(trees.back()));
    ASSERT_EQ(doneErrors.back(), "") << "backup " << trees.size();
    if (starts.size() == 1) {
      EXPECT_EQ(starts[0], 0u);
    } else {
      EXPECT_GT(starts.back(), starts[starts.size() - 2]);
    }
    // The newest at block 0, every one at its start.
    ExpectReadable(0, trees.back(), "the newest backup");
    for (size_t i = 0; i < trees.size(); ++i) {
      // A session laid out from block 0 is read where its descriptors went.
      const uint32_t at = i == 0 && trees.size() > 1 ? starts[1] - 16 : starts[i];
      ExpectReadable(at, trees[i], "backup " + std::to_string(i + 1));
    }
    if (trees.size() == 2) {
      const std::string kept = ">>> THE SESSION AT BLOCK 0 STAYS READABLE FROM BLOCK " + std::to_string(starts[1] - 16);
      EXPECT_NE(std::find(messages.begin(), messages.end(), kept), messages.end());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOverwritableMedium, OverwritableSessionsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OverwriteCase>& i) { return std::string(i.param.name); });
