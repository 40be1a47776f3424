// Where a new session starts, asked of the virtual recorder through the
// device layer, and the layout made there: blank and appendable write-once
// discs, overwritable DVDs with an ISO 9660 volume from an earlier burn.
#include <fstream>
#include <iterator>

#include "image/image_fixture.h"
#include "recording/session_placement.h"
#include "tools/vrec/inprocess.h"

namespace {

class SessionPlacement : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    recorder_ = vrec::InstallInProcess(scratch_.Native() + "/vrec", &error);
    ASSERT_TRUE(recorder_) << error;
    recorder_->Modify([](vrec::Drive& d) { d.becomingReadyPolls = 0; });
    ASSERT_TRUE(burner_.InitASPI(false, "WNASPI32.DLL"));
    ASSERT_FALSE(burner_.DeviceList.empty());
    burner_.SetDevice(burner_.DeviceList[0]);
    ASSERT_TRUE(burner_.DeviceSelected());
  }
  void TearDown() override {
    burner_.DoneASPI();
    recorder_.reset();
    vrec::UninstallAll();
  }

  // An earlier session: an empty volume of 150 blocks made by the burner itself.
  std::string EarlierImage() {
    std::string path = scratch_.Native() + "/earlier.iso";
    {
      TBurner maker;
      maker.IdVolume = "Earlier";
      maker.BuildLayout();
      maker.PrepareImage();
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(maker.MetadataStream.Memory()), maker.MetadataStream.Size());
    }
    burner_.ResetCompilation();  // the tables are shared by every burner
    return path;
  }

  // A disc whose newest set (blocks 16 to 18, a volume of 300 blocks) is
  // shorter than an earlier one: that one's last supplementary descriptor
  // and terminator are still there after the new terminator.
  std::string ImageWithStaleDescriptorsAfterTheSet() {
    std::string earlier;
    {
      std::ifstream in(EarlierImage(), std::ios::binary);
      earlier.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string disc(300 * 2048, '\0');
    disc.replace(0, earlier.size(), earlier);
    disc.replace(19 * 2048, 2048, earlier, 17 * 2048, 2048);  // the old Joliet descriptor
    disc.replace(20 * 2048, 2048, earlier, 18 * 2048, 2048);  // the old terminator
    for (int block : {16, 17}) {
      char* d = &disc[size_t(block) * 2048];
      const uint32_t size = 300;
      for (int i = 0; i < 4; ++i) {
        d[80 + i] = char(size >> (8 * i));
        d[87 - i] = char(size >> (8 * i));
      }
    }
    std::string path = scratch_.Native() + "/stale.iso";
    std::ofstream(path, std::ios::binary).write(disc.data(), std::streamsize(disc.size()));
    return path;
  }

  void Insert(vrec::Medium medium, const std::string& image, bool appendable) {
    std::string error;
    ASSERT_TRUE(recorder_->NewDisc(medium, image, &error, appendable)) << error;
  }

  uint32_t RecorderNextWritable() {
    uint32_t nwa = 0;
    recorder_->Inspect([&](const vrec::Drive& d) { nwa = d.disc.NextWritableAddress(); });
    return nwa;
  }

  // The disc recording's layout: the drive is asked for the start.
  void LayOutForDisc() {
    burner_.AddFile(burner_.RootDir, Rec("NEW.DAT", 3000), "C:\\NEW.DAT");
    const recording::SessionPlace place = recording::SessionPlacementOnDisc(burner_);
    refusal_ = place.refusal;
    ASSERT_TRUE(burner_.BuildLayout(place.placement));
  }

  ScratchFolder scratch_;
  std::shared_ptr<vrec::Recorder> recorder_;
  TestBurner burner_;
  std::string refusal_;  // the placement's refusal text of the last layout
};

TEST_F(SessionPlacement, BlankCdStartsAtBlockZero) {
  Insert(vrec::Medium::CdR, "", false);
  LayOutForDisc();
  EXPECT_EQ(CurrentDiscType.load(), dtCDR);
  EXPECT_EQ(burner_.SessionStart, 0);
  EXPECT_EQ(burner_.FirstFileLocation, 150);
  EXPECT_FALSE(burner_.HasMessage(">>> ERROR GETTING NEXT WRITABLE ADDRESS", 0));
}

TEST_F(SessionPlacement, AppendableCdContinuesAtTheNextWritableAddress) {
  Insert(vrec::Medium::CdR, EarlierImage(), true);
  uint32_t nwa = RecorderNextWritable();
  ASSERT_GT(nwa, 150u);
  LayOutForDisc();
  EXPECT_EQ(burner_.SessionStart, int64_t(nwa));
  EXPECT_EQ(burner_.PadBlocks, 0);
  EXPECT_EQ(burner_.IsoLPathTable, int64_t(nwa) + 19);
  EXPECT_EQ(burner_.VolumeEnd, burner_.FirstFileLocation + 2);
  ASSERT_TRUE(burner_.PrepareImage());
  EXPECT_EQ(burner_.MetadataStream.Memory()[16 * 2048], 1);
  EXPECT_TRUE(burner_.DoDebug);
}

TEST_F(SessionPlacement, AppendableDvdMinusR) {
  Insert(vrec::Medium::DvdR, EarlierImage(), true);
  uint32_t nwa = RecorderNextWritable();
  LayOutForDisc();
  EXPECT_EQ(CurrentDiscType.load(), dtDVDR);
  EXPECT_EQ(burner_.SessionStart, int64_t(nwa));
}

TEST_F(SessionPlacement, OverwritableDvdFollowsTheExistingVolume) {
  Insert(vrec::Medium::DvdPlusRw, EarlierImage(), false);
  LayOutForDisc();
  EXPECT_EQ(CurrentDiscType.load(), dtDVDPlusRW);
  EXPECT_EQ(burner_.SessionStart, 150);  // the earlier volume's space size
  EXPECT_EQ(burner_.IsoLPathTable, 169);
}

TEST_F(SessionPlacement, OverwritableDvdFollowsTheNewestVolumeNotAStaleDescriptor) {
  Insert(vrec::Medium::DvdPlusRw, ImageWithStaleDescriptorsAfterTheSet(), false);
  LayOutForDisc();
  EXPECT_EQ(burner_.SessionStart, 300);  // 150 would write over the newest backup
}

TEST_F(SessionPlacement, OverwritableDvdWithoutVolumeStartsAtZero) {
  Insert(vrec::Medium::DvdPlusRw, "", false);
  LayOutForDisc();
  EXPECT_EQ(burner_.SessionStart, 0);
}

TEST_F(SessionPlacement, AnAddressNoDiscHasStartsAtBlockZero) {
  Insert(vrec::Medium::CdR, EarlierImage(), true);
  recorder_->Modify([](vrec::Drive& d) { d.settings.trackNwa = 0xFF000001; });
  LayOutForDisc();
  EXPECT_EQ(burner_.SessionStart, 0);
  EXPECT_EQ(burner_.FirstFileLocation, 150);
  EXPECT_FALSE(burner_.HasMessage(">>> ERROR GETTING NEXT WRITABLE ADDRESS", 0));

  recorder_->Modify([](vrec::Drive& d) { d.settings.trackNwa = 0xFF000000; });  // the last block taken
  LayOutForDisc();
  EXPECT_EQ(burner_.SessionStart, 0xFF000000ll);
}

TEST_F(SessionPlacement, NoDiscGivesTheMessageAndBlockZero) {
  recorder_->Modify([](vrec::Drive& d) { d.RemoveDisc(); });
  LayOutForDisc();
  EXPECT_TRUE(burner_.HasMessage(">>> ERROR GETTING NEXT WRITABLE ADDRESS", 0));
  EXPECT_EQ(burner_.SessionStart, 0);
}

}  // namespace
