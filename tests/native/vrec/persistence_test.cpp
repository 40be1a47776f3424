// The disc lives in its folder: state.txt and a sparse block image that
// survive the recorder, readable by anyone.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "scsi_helper.h"
#include "tools/vrec/block_store.h"

namespace vrec_test {
namespace {

using vrec::Medium;

class PersistenceTest : public RecorderTest {};

TEST_F(PersistenceTest, DiscSurvivesReopenAndIsAppendedToInTheNextRun) {
  NewDisc(Medium::CdR);
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());
  WriteBlocks(0, 100);
  ASSERT_TRUE(Close(2).Good());
  Reopen();
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 1);
  EXPECT_EQ(Be32(&TrackInfo(0xFF).data[12]), 11500u);
  Result block = Read(96, 1);
  ASSERT_TRUE(block.Good());
  EXPECT_EQ(Be32(&block.data[0]), 96u);
  // The page stays what the last run sent.
  WriteBlocks(11500, 10);
  Reopen();  // state saved while writing
  EXPECT_EQ(Be32(&TrackInfo(0xFF).data[12]), 11510u);

  // The image holds block N at N * 2048 and nothing between the sessions.
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/disc.img").c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), 11510ull * 2048);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, 1024ull * 1024);  // sparse
  std::ifstream img(dir_ + "/disc.img", std::ios::binary);
  img.seekg(11500ll * 2048);
  uint8_t head[4];
  img.read(reinterpret_cast<char*>(head), 4);
  EXPECT_EQ(Be32(head), 11500u);
}

TEST_F(PersistenceTest, StateTextIsEditableAndReadBackWhileOpen) {
  NewDisc(Medium::DvdPlusR);
  std::string text;
  ASSERT_TRUE(vrec::ReadWholeFile(dir_ + "/state.txt", &text));
  EXPECT_NE(text.find("medium = dvd+r"), std::string::npos);
  // Another process changes the scene: the open recorder follows.
  std::string changed = text;
  changed.replace(changed.find("medium = dvd+r"), 14, "medium = dvd-r");
  ASSERT_TRUE(vrec::WriteWholeFileAtomically(dir_ + "/state.txt", changed));
  Result config = Run({0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
  EXPECT_EQ(Be16(&config.data[6]), 0x0011);
}

// Two processes on one folder (a program and the Wine server that opens
// the unit for it): one that only looked at the drive saves nothing at its
// end, so the state another one wrote meanwhile stays.
TEST_F(PersistenceTest, ARecorderThatChangedNothingDoesNotSaveOverAnother) {
  NewDisc(Medium::CdR);
  std::string error;
  std::unique_ptr<vrec::Recorder> looker = vrec::Recorder::Open(dir_, &error);
  ASSERT_TRUE(looker) << error;
  looker->Inspect([](const vrec::Drive&) {});
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());
  WriteBlocks(0, 100);
  ASSERT_TRUE(Close(2).Good());
  rec_->Save();
  looker->Save();
  looker->TrySave();
  looker.reset();
  Reopen();
  EXPECT_EQ(Be32(&TrackInfo(0xFF).data[12]), 11500u) << "the closed session was lost";
}

TEST_F(PersistenceTest, EnvironmentOverridesAreNotWrittenBack) {
  NewDisc(Medium::CdR);
  setenv("VREC_FAULT_BUSY_COMMANDS", "1", 1);
  Reopen();
  unsetenv("VREC_FAULT_BUSY_COMMANDS");
  EXPECT_EQ(TestUnitReady().reply.status, vrec::ScsiStatus::Busy);
  EXPECT_TRUE(TestUnitReady().Good());
  std::string text;
  ASSERT_TRUE(vrec::ReadWholeFile(dir_ + "/state.txt", &text));
  EXPECT_NE(text.find("fault.busy_commands = 0"), std::string::npos);
}

TEST_F(PersistenceTest, CommandLogRecordsPagesAndFoldsWrites) {
  NewDisc(Medium::CdR);
  rec_->ClearLog();
  ASSERT_TRUE(ModeSelectPage05(0x01, 0xC4).Good());
  WriteBlocks(0, 64);
  EXPECT_TRUE(HasSense(Write(0, 1), 5, 0x21, 0x02));
  ASSERT_TRUE(Close(2).Good());
  const std::vector<vrec::LogEntry> log = rec_->Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].Opcode(), 0x55);
  ASSERT_EQ(log[0].dataOut.size(), 60u);
  EXPECT_EQ(log[0].dataOut[8 + 2], 0x01);
  EXPECT_EQ(log[1].Opcode(), 0x2A);
  EXPECT_EQ(log[1].repeat, 4u);
  EXPECT_EQ(log[1].blocks, 64u);
  EXPECT_FALSE(log[2].Good());
  EXPECT_EQ(log[3].cdb[2], 0x02);
  std::string text;
  ASSERT_TRUE(vrec::ReadWholeFile(dir_ + "/commands.log", &text));
  EXPECT_NE(text.find("WRITE(10) x4 lba=0 blocks=64"), std::string::npos);
  EXPECT_NE(text.find("CHECK 5/21/02"), std::string::npos);
  EXPECT_NE(text.find("CLOSE TRACK/SESSION cdb=5B 00 02"), std::string::npos);
}

TEST_F(PersistenceTest, ZeroFillOfAnErasedDvdPlusRwKeepsTheImageSparse) {
  NewDisc(Medium::DvdPlusRw);
  ASSERT_TRUE(Write(0, 16, 0x11).Good());
  std::vector<uint8_t> zeros(65536, 0);
  for (uint32_t lba = 0; lba < 32 * 2000; lba += 32)
    ASSERT_TRUE(Run({0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, 32, 0}, 0,
                    zeros)
                    .Good());
  Result first = Read(0, 1);
  EXPECT_EQ(first.data[100], 0);  // the written block was overwritten with zeros
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/disc.img").c_str(), &st), 0);
  EXPECT_LE(uint64_t(st.st_size), 32ull * 2048);
  EXPECT_TRUE(Read(32 * 1999, 32).Good());
}

// Long reads of the file image come from a mapping of the file: they must
// see every later write, the file grown and cut short, and zeros past its end.
TEST(FileBlockStore, LongReadsFollowWritesGrowthAndTruncation) {
  const std::string dir = MakeTempDir();
  std::string error;
  std::unique_ptr<vrec::BlockStore> store = vrec::OpenFileBlockStore(dir + "/disc.img", &error);
  ASSERT_TRUE(store) << error;
  const size_t mib = 1 << 20;
  auto pattern = [](uint8_t seed, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 31 + i / 4096);
    return v;
  };
  const std::vector<uint8_t> a = pattern(1, mib), b = pattern(2, mib), c = pattern(3, 64 * 1024);
  std::vector<uint8_t> got(2 * mib);
  ASSERT_TRUE(store->Write(0, a.data(), mib));
  ASSERT_TRUE(store->Read(0, got.data(), mib));
  EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
  // Overwritten inside the mapped range, then grown past it.
  ASSERT_TRUE(store->Write(mib / 2, c.data(), c.size()));
  ASSERT_TRUE(store->Write(mib, b.data(), mib));
  ASSERT_TRUE(store->Read(0, got.data(), 2 * mib));
  EXPECT_TRUE(std::equal(c.begin(), c.end(), got.begin() + mib / 2));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), got.begin() + mib));
  // Cut short: the part past the new end reads as zeros, the rest as written.
  ASSERT_TRUE(store->Truncate(mib + mib / 4));
  std::fill(got.begin(), got.end(), 0xEE);
  ASSERT_TRUE(store->Read(mib, got.data(), mib));
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + mib / 4, got.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + mib / 4, got.begin() + mib, [](uint8_t v) { return v == 0; }));
  store.reset();
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

// A long read leaves the drive mapping pages ahead of it. Cutting the file
// short, growing it again, or closing the store while it does must neither
// fault on a mapping that is gone nor show bytes that are no longer there.
TEST(FileBlockStore, LongReadsStaySoundWhileTheStoreMapsAhead) {
  const std::string dir = MakeTempDir();
  const size_t mib = 1 << 20, file = 24 * mib;
  std::vector<uint8_t> data(file), got(mib), run(6 * mib);
  for (size_t i = 0; i < file; ++i) data[i] = uint8_t(i * 13 + i / 4096);
  for (int round = 0; round < 40; ++round) {
    std::string error;
    std::unique_ptr<vrec::BlockStore> store = vrec::OpenFileBlockStore(dir + "/disc.img", &error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->Write(0, data.data(), file));
    // Long reads back to back, then a cut at once, while the pages past
    // them are being mapped.
    for (size_t at = 0; at < run.size(); at += mib) ASSERT_TRUE(store->Read(at, run.data() + at, mib));
    const size_t cut = size_t(round % 4) * mib + mib / 2;
    ASSERT_TRUE(store->Truncate(cut));
    ASSERT_TRUE(std::equal(run.begin(), run.end(), data.begin())) << "round " << round;
    ASSERT_TRUE(store->Read(0, got.data(), mib));
    const size_t kept = std::min(cut, mib);
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + kept, data.begin())) << "round " << round;
    ASSERT_TRUE(std::all_of(got.begin() + kept, got.end(), [](uint8_t v) { return v == 0; })) << "round " << round;
    // Grown again past the cut: the long reads see the new bytes.
    ASSERT_TRUE(store->Write(cut, data.data() + cut, file - cut));
    for (size_t at = 0; at + mib <= file; at += 5 * mib) {
      ASSERT_TRUE(store->Read(at, got.data(), mib));
      ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin() + at)) << "round " << round << " at " << at;
    }
    if (round % 2) ASSERT_TRUE(store->Truncate(0));
    ASSERT_TRUE(store->Read(0, got.data(), mib));
    store.reset();  // closed right after a read, while it may still map ahead
  }
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

// The thread that maps ahead leaves once it has nothing to map, as a
// drive's request worker does: a burn and its check end with no thread of
// the drive left behind. The next long read starts another.
TEST(FileBlockStore, TheMappingThreadLeavesWhenIdleAndComesBackForTheNextRead) {
  const auto threads = [] {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
      closedir(d);
    }
    return n;
  };
  const auto threadsComeDownTo = [&](size_t count) {
    for (int i = 0; i < 1000 && threads() > count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return threads() <= count;
  };
  const std::string dir = MakeTempDir();
  const size_t mib = 1 << 20, file = 8 * mib;
  std::vector<uint8_t> data(file), got(mib);
  for (size_t i = 0; i < file; ++i) data[i] = uint8_t(i * 7 + i / 4096);
  std::string error;
  std::unique_ptr<vrec::BlockStore> store = vrec::OpenFileBlockStore(dir + "/disc.img", &error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->Write(0, data.data(), file));
  const size_t before = threads();
  for (int round = 0; round < 3; ++round) {
    const size_t at = size_t(round) * 2 * mib;
    ASSERT_TRUE(store->Read(at, got.data(), mib));
    ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin() + at)) << "round " << round;
    EXPECT_TRUE(threadsComeDownTo(before)) << "round " << round << ": " << threads() << " threads, " << before
                                           << " before the read";
  }
  store.reset();
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(PersistenceTest, PressedDiscFromAnImageFile) {
  const std::string image = dir_ + "/src.iso";
  {
    std::ofstream f(image, std::ios::binary);
    std::vector<char> data(2048 * 20, 'Q');
    f.write(data.data(), data.size() - 100);
  }
  std::string error;
  ASSERT_TRUE(rec_->NewDisc(Medium::CdRom, image, &error)) << error;
  rec_->Modify([](vrec::Drive& d) { d.becomingReadyPolls = 0; });
  EXPECT_EQ(DiscInfo().data[2] & 0x03, 2);
  Result last = Read(19, 1);
  ASSERT_TRUE(last.Good());
  EXPECT_EQ(last.data[0], 'Q');
  EXPECT_EQ(last.data[2047], 0);
  EXPECT_TRUE(HasSense(Read(20, 1), 5, 0x21, 0x00));
  EXPECT_TRUE(HasSense(Toc(4, true), 5, 0x24, 0x00));  // pressed: no ATIP
  EXPECT_TRUE(HasSense(Write(20, 1), 5, 0x30, 0x05));
}

}  // namespace
}  // namespace vrec_test
