// The block map of a session and the metadata blocks built for it.
#include "device/texts.h"
#include "image_fixture.h"

namespace {

const uint8_t* Block(const TBurner& b, int64_t absolute) {
  // MetadataStream holds the session from its first block on, so an absolute block number must
  // lose SessionStart before it is scaled to bytes. In a session that starts at 12000, block 12016
  // lies at byte 16 * 2048 = 32768. The pointer goes into the stream's own memory, so take it
  // again after the stream is rebuilt.
  return b.MetadataStream.Memory() + (absolute - b.SessionStart) * 2048;
}

TEST(Layout, BlankDiscOneFileWithJoliet) {
  TestBurner b;
  b.AddFile(b.RootDir, Rec("FILE.DAT", 3000), "C:\\FILE.DAT");
  ASSERT_TRUE(b.BuildLayout());
  EXPECT_EQ(b.SessionStart, 0);
  // Sixteen blocks of system area and three descriptors (16, 17, 18) come first, so the first path
  // table lies at 19. Each of the four tables and both root extents need one block here, which
  // ends the metadata at block 25.
  EXPECT_EQ(b.IsoLPathTable, 19);
  EXPECT_EQ(b.IsoMPathTable, 20);
  EXPECT_EQ(b.JolietLPathTable, 21);
  EXPECT_EQ(b.JolietMPathTable, 22);
  EXPECT_EQ(b.IsoDirArea, 23);
  EXPECT_EQ(b.JolietDirArea, 24);
  // The padding fills the gap up to block 150: 25 + 125 = 150.
  EXPECT_EQ(b.PadBlocks, 125);
  EXPECT_EQ(b.FirstFileLocation, 150);
  EXPECT_EQ(b.TotalFileBlocks, 2);
  // 3000 bytes need two blocks, so the volume ends at 150 + 2.
  EXPECT_EQ(b.VolumeEnd, 152);
  EXPECT_EQ(b.BlocksToWrite, 152);
  ASSERT_TRUE(b.PrepareImage());
  ASSERT_EQ(b.MetadataStream.Size(), 150 * 2048);
  EXPECT_EQ(Block(b, 16)[0], 1);
  EXPECT_EQ(Block(b, 17)[0], 2);
  EXPECT_EQ(Block(b, 18)[0], 255);
  for (int64_t blk = 0; blk < 16; ++blk)
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(Block(b, blk)[i], 0) << blk;
  for (int64_t blk = 25; blk < 150; ++blk)
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(Block(b, blk)[i], 0) << blk;
  EXPECT_TRUE(b.DoDebug);
  // The image header is the system area and the descriptors, the rest FFh.
  EXPECT_EQ(ImageHeaderLength, 19u * 2048);
  EXPECT_EQ(std::memcmp(ImageHeader, b.MetadataStream.Memory(), ImageHeaderLength), 0);
  EXPECT_EQ(ImageHeader[ImageHeaderLength], 0xFF);
  EXPECT_EQ(ImageHeader[kImageHeaderSize - 1], 0xFF);
}

TEST(Layout, BlankDiscOneFileWithoutJoliet) {
  TestBurner b;
  b.JolietFileSystem = false;
  b.AddFile(b.RootDir, Rec("FILE.DAT", 3000), "C:\\FILE.DAT");
  b.BuildLayout();
  // With no Joliet descriptor the terminator moves up to block 17, and two path tables and one
  // extent are left. The metadata then ends at 21, and the padding grows to 129 so that the files
  // still start at 150.
  EXPECT_EQ(b.IsoLPathTable, 18);
  EXPECT_EQ(b.IsoMPathTable, 19);
  EXPECT_EQ(b.IsoDirArea, 20);
  EXPECT_EQ(b.PadBlocks, 129);
  EXPECT_EQ(b.FirstFileLocation, 150);
  EXPECT_EQ(b.VolumeEnd, 152);
  b.PrepareImage();
  EXPECT_EQ(Block(b, 17)[0], 255);
  EXPECT_EQ(b.MetadataStream.Size(), 150 * 2048);
}

TEST(Layout, SecondSessionStartsAtThePlacement) {
  TestBurner b;
  b.AddFile(b.RootDir, Rec("FILE.DAT", 3000), "C:\\FILE.DAT");
  TSessionPlacement placement;
  placement.Start = 12000;
  ASSERT_TRUE(b.BuildLayout(placement));
  EXPECT_FALSE(b.DoDebug);
  EXPECT_EQ(b.SessionStart, 12000);
  EXPECT_EQ(b.IsoLPathTable, 12019);
  EXPECT_EQ(b.IsoDirArea, 12023);
  EXPECT_EQ(b.JolietDirArea, 12024);
  // A placed session gets no padding: its 25 metadata blocks end at 12025 and the first file
  // follows at once.
  EXPECT_EQ(b.PadBlocks, 0);
  EXPECT_EQ(b.FirstFileLocation, 12025);
  EXPECT_EQ(b.VolumeEnd, 12027);
  // VolumeEnd is an absolute block, while BlocksToWrite counts from the session start: 12027 -
  // 12000 = 27.
  EXPECT_EQ(b.BlocksToWrite, 27);
  b.PrepareImage();
  EXPECT_EQ(b.MetadataStream.Size(), 25 * 2048);
  EXPECT_EQ(Block(b, 12016)[0], 1);
  // Locations in the descriptors are absolute.
  const uint8_t* pvd = Block(b, 12016);
  // Two bytes are enough for these comparisons because the expected numbers are below 65536.
  // Offset 158 is the location field of the root record, which starts at 156.
  EXPECT_EQ(pvd[80] | pvd[81] << 8, 12027);
  EXPECT_EQ(pvd[140] | pvd[141] << 8, 12019);
  EXPECT_EQ(pvd[158] | pvd[159] << 8, 12023);
  // The file's record points at its absolute block.
  const uint8_t* fileRecord = Block(b, 12023) + 68;
  EXPECT_EQ(fileRecord[2] | fileRecord[3] << 8, 12025);
}

TEST(Layout, KeptDescriptorsFillTheSystemAreaOfTheirLayoutOnly) {
  TestBurner b;
  TSessionPlacement placement;
  placement.Start = 300;
  // The fill value differs from zero, so the kept blocks can be told from the otherwise empty
  // system area.
  placement.KeptDescriptors.assign(2 * 2048, 0x4B);
  ASSERT_TRUE(b.BuildLayout(placement));
  ASSERT_TRUE(b.PrepareImage());
  const uint8_t* area = b.MetadataStream.Memory();
  EXPECT_EQ(area[0], 0x4B);
  EXPECT_EQ(area[2 * 2048 - 1], 0x4B);
  // The rest of the system area stays zero after the two kept blocks.
  EXPECT_EQ(area[2 * 2048], 0);
  EXPECT_EQ(Block(b, 316)[0], 1);  // the new session's own descriptors follow
  // 284 is the session start less 16, so counting 16 blocks on from it leads to block 300, where
  // the kept descriptors lie.
  EXPECT_TRUE(b.HasMessage(">>> " + device_text::SessionKeptReadableText(284), 1));

  // A layout built with no placement must drop the kept descriptors of the one before, or they
  // would turn up in the system area of a first session.
  ASSERT_TRUE(b.BuildLayout());
  ASSERT_TRUE(b.PrepareImage());
  EXPECT_EQ(b.MetadataStream.Memory()[0], 0);
}

TEST(Layout, EmptyCompilation) {
  TestBurner b;
  b.BuildLayout();
  EXPECT_EQ(b.FirstFileLocation, 150);
  // With no file blocks the volume ends where the first file would have started.
  EXPECT_EQ(b.VolumeEnd, 150);
  EXPECT_EQ(b.TotalFileBlocks, 0);
  ASSERT_TRUE(b.PrepareImage());
  EXPECT_EQ(b.MetadataStream.Size(), 150 * 2048);
  const uint8_t* root = Block(b, 23);
  EXPECT_EQ(root[0], 34);
  EXPECT_EQ(root[34], 34);
  // The records "." and ".." take 34 bytes each, and a zero length byte at 68 ends the list.
  EXPECT_EQ(root[68], 0);
}

TEST(Layout, ImageBlocksToWriteWithPostGap) {
  TestBurner b;
  b.AddFile(b.RootDir, Rec("TEN.DAT", 10 * 2048), "C:\\TEN.DAT");
  b.BuildLayout();
  b.PrepareImage();
  ASSERT_EQ(b.BlocksToWrite, 160);
  // 150 + 10 = 160 blocks are raised to 300 when the post-gap is on. The 360 blocks further down
  // stay as they are, so 300 acts as a lower limit and is not an amount added.
  EXPECT_EQ(b.ImageBlocksToWrite(), 300);
  b.WritePostGap = false;
  EXPECT_EQ(b.ImageBlocksToWrite(), 160);
  b.WritePostGap = true;
  b.AddFile(b.RootDir, Rec("BIG.DAT", 200 * 2048), "C:\\BIG.DAT");
  // The block counts come from the layout, so it has to be built again after the new file: 150 +
  // 10 + 200 = 360.
  b.BuildLayout();
  EXPECT_EQ(b.ImageBlocksToWrite(), 360);
}

TEST(Layout, FilesLieInTableOrderOnBlockBoundaries) {
  TestBurner b;
  TFolderEntry* sub = b.MakeDir(b.RootDir, "SUB", 0x10);
  b.AddFile(sub, Rec("ONE.DAT", 1), "C:\\1");
  b.AddFile(b.RootDir, Rec("EMPTY.DAT", 0), "C:\\e");
  b.AddFile(b.RootDir, Rec("TWO.DAT", 2049), "C:\\2");
  b.AddFile(sub, Rec("THREE.DAT", 2048), "C:\\3");
  b.BuildLayout();
  // FileTable: SUB, ONE, EMPTY, TWO, THREE.
  EXPECT_EQ(FileTable[0]->IsoLocation, sub->IsoOffset);
  EXPECT_EQ(FileTable[0]->IsoSize, 2048);
  EXPECT_EQ(FileTable[1]->IsoLocation, 0u);
  // An empty file takes no block and stores location 0, so TWO follows ONE directly.
  EXPECT_EQ(FileTable[2]->IsoLocation, 0u);
  EXPECT_EQ(FileTable[2]->JolietSize, 0);
  EXPECT_EQ(FileTable[3]->IsoLocation, 1u);
  // Locations count from the first file block: ONE takes block 0, TWO with 2049 bytes takes 1 and
  // 2, and THREE starts at 3. Both trees point at the same data.
  EXPECT_EQ(FileTable[4]->IsoLocation, 3u);
  EXPECT_EQ(FileTable[4]->JolietLocation, 3u);
  EXPECT_EQ(b.TotalFileBlocks, 4);
  EXPECT_EQ(b.VolumeEnd, 154);
}

// 45 ISO records of 44 bytes after "." and ".." fill a block exactly.
TEST(Layout, RecordsEndingOnABlockBoundaryTakeNoExtraBlock) {
  TestBurner b;
  b.JolietFileSystem = false;
  for (int i = 0; i < 45; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.TX", i);  // 9 characters: 33 + 11 = 44
    b.AddFile(b.RootDir, Rec(name, 1, 0x20, name), "C:\\f");
  }
  b.BuildLayout();
  // 68 + 45 * 44 = 2048, so the size must not be rounded up to a second block.
  EXPECT_EQ(b.RootDir->IsoSize, 2048);
  b.PrepareImage();
  EXPECT_EQ(b.MetadataStream.Size(), 150 * 2048);
}

TEST(Layout, ARecordThatWouldCrossABoundaryStartsTheNextBlock) {
  TestBurner b;
  b.JolietFileSystem = false;
  for (int i = 0; i < 44; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.TX", i);
    b.AddFile(b.RootDir, Rec(name, 1, 0x20, name), "C:\\f");
  }
  b.AddFile(b.RootDir, Rec("FILE10.TXT", 1, 0x20, "FILE10.TXT"), "C:\\g");  // 33 + 12 + 1 = 46 > 44 left
  b.BuildLayout();
  // After 44 records the block is filled to 68 + 44 * 44 = 2004. The next record does not fit into
  // the rest, so the extent grows by a whole block and the gap stays zero.
  ASSERT_EQ(b.RootDir->IsoSize, 4096);
  b.PrepareImage();
  const uint8_t* extent = Block(b, b.IsoDirArea);
  EXPECT_EQ(extent[68 + 43 * 44], 44);  // the last record of the first block
  for (int i = 68 + 44 * 44; i < 2048; ++i) ASSERT_EQ(extent[i], 0) << i;
  EXPECT_EQ(extent[2048], 46);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(extent + 2048 + 33), 12), "FILE10.TXT;1");
  // "." and ".." give the whole extent.
  EXPECT_EQ(extent[10] | extent[11] << 8, 4096);
}

TEST(Layout, LayoutFollowsChangesOfTheTree) {
  TestBurner b;
  b.AddFile(b.RootDir, Rec("A.DAT", 5000), "C:\\a");
  b.BuildLayout();
  EXPECT_EQ(b.VolumeEnd, 153);
  b.AddFile(b.RootDir, Rec("B.DAT", 5000), "C:\\b");
  b.BuildLayout();
  // The layout is counted afresh from the whole tree: two files of three blocks each give 150 + 6.
  EXPECT_EQ(b.VolumeEnd, 156);
  ASSERT_TRUE(b.PrepareImage());
  b.ClearCompilation(100, 10);
  EXPECT_EQ(b.MetadataStream.Size(), 0);
}

TEST(Layout, PrepareImageFindsATreeChangedSinceTheLayout) {
  TestBurner b;
  b.BuildLayout();
  for (int i = 0; i < 100; ++i) b.AddFile(b.RootDir, Rec("F" + std::to_string(i) + ".DAT", 10), "C:\\f");
  // The layout allowed one block for the empty root, but the records of 100 files need more.
  // PrepareImage compares the built size with the planned one and refuses, since the locations
  // already handed out would no longer fit.
  EXPECT_FALSE(b.PrepareImage());
  EXPECT_TRUE(b.HasMessage(">>> METADATA SIZE DIFFERS FROM THE LAYOUT", 3));
}

TEST(Layout, BlocksOf) {
  EXPECT_EQ(BlocksOf(0), 0);
  EXPECT_EQ(BlocksOf(1), 1);
  EXPECT_EQ(BlocksOf(2048), 1);
  EXPECT_EQ(BlocksOf(2049), 2);
  // 5 GiB does not fit into 32 bits, so the count has to be made in 64 bits.
  EXPECT_EQ(BlocksOf(5368709120ll), 2621440);
}

}  // namespace
