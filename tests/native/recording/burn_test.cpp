// Burns through the write thread on the virtual recorder: the image that
// reaches the disc, the commands the drive receives, and the endings.
#include "vrec_fixture.h"

using namespace rectest;

namespace {

class BurnTest : public VrecBurnerTest {
 protected:
  // One folder DATA with a subfolder and a file REPORT.TXT beside it.
  void MakeSources(uint32_t seed) {
    tree.root = work + "/src" + std::to_string(seed);
    mkdir(tree.root.c_str(), 0755);
    tree.Add("DATA/a.bin", 100000, seed + 1);
    tree.Add("DATA/sub/b.txt", 1, seed + 2);
    tree.Add("DATA/sub/empty", 0, seed + 3);
    tree.Add("DATA/c.bin", 3 * 65536 + 5, seed + 4);
    tree.Add("REPORT.TXT", 4000, seed + 5);
  }
  void Burn() {
    Compile({Sys(tree.root + "/DATA"), Sys(tree.root + "/REPORT.TXT")});
    recording::MeasureDiscSession(*burner);
    ASSERT_TRUE(recording::BurnCompilation(*burner));
    ASSERT_TRUE(WaitWriteDone(doneErrors.size() + 1));
  }
  SourceTree tree;
};

}  // namespace

TEST_F(BurnTest, CdRFirstBurnReadsBackEqual) {
  InsertDisc(vrec::Medium::CdR);
  MakeBurner();
  MakeSources(10);
  Burn();
  EXPECT_EQ(doneErrors.back(), "");
  EXPECT_EQ(CompareSession(DiscImage(), 0, tree.files), "");
  EXPECT_EQ(CompareSessionXorriso(DiscImage(), 0, tree.files), "");
  for (const vrec::LogEntry& e : Log()) std::printf("%s\n", vrec::CommandLog::Format(e).c_str());
}
