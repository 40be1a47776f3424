// Disc type, status, sessions, erasability, used and free blocks, the ISO
// volume size search, the disc description and the wait for a busy drive.
#include <chrono>
#include <cstring>
#include <functional>

#include "device/device_timing.h"
#include "device_fixture.h"
#include "platform/ptr32.h"

namespace {

// One answer to opcode 0x52. The tests fill it by position as start, nwa, free, size,
// lastRecorded, so a change in field order would silently change every track they describe.
// Install writes the fields big-endian at bytes 8, 12, 16, 24 and 28.
struct Track {
  uint32_t start = 0, nwa = 0, free = 0, size = 0, lastRecorded = 0;
};

// A disc answered opcode by opcode; a missing answer fails with NOT READY.
struct FakeDisc {
  int profile = -1;  // -1: GET CONFIGURATION refused
  int atipKind = -1;  // -1: no ATIP
  bool discInfo = true;
  uint8_t status = 0, sessions = 1, lastTrack = 1;
  std::map<int, Track> tracks;
  int lastLba = -1;  // -1: READ CAPACITY fails
  std::vector<uint8_t> formatCapacities;
  std::map<uint32_t, std::vector<uint8_t>> sectors;
  // READ(10) answers that come before the sector: the first `count` reads
  // of the block get `answer` (-1: every read).
  struct ReadFault {
    fake::Reply answer;
    int count = -1;
  };
  std::map<uint32_t, ReadFault> readFaults;
  // Reaches only TEST UNIT READY and the session form of READ TOC. The other answers have their
  // own switches, so a test for an empty drive must clear discInfo as well.
  bool ready = true;

  // Blocks 16 to 32 recorded with zeros: a formatted disc without a volume.
  void ZeroSystemArea() {
    for (uint32_t lba = 16; lba <= 32; ++lba) sectors[lba] = std::vector<uint8_t>(2048, 0);
  }

  static fake::Reply NotReady() { return fake::Fail(0x02, 0x3A, 0x00); }

  void Install() {
    fake::Aspi::Get().custom = [this](const aspi::SRB_ExecSCSICmd& s, fake::Reply& r) {
      const uint8_t op = s.CDBByte[0];
      switch (op) {
        case 0x00:
          if (!ready) r = NotReady();
          return true;
        case 0x46:
          if (profile < 0 || s.CDBByte[3] != 0) {
            r = fake::Fail(0x05, 0x20, 0x00);
          } else {
            r.data.assign(16, 0);
            r.data[6] = uint8_t(profile >> 8);
            r.data[7] = uint8_t(profile);
          }
          return true;
        case 0x43:
          if ((s.CDBByte[2] & 0x0F) == 4) {
            if (atipKind < 0) {
              r = NotReady();
            } else {
              r.data.assign(26, 0);
              r.data[6] = uint8_t(atipKind);
              r.data[12] = 79;
              r.data[13] = 59;
              r.data[14] = 74;
            }
          } else if (!ready || tracks.empty()) {
            r = NotReady();
          } else {
            r.data = {0, 10, 1, sessions};
          }
          return true;
        case 0x51:
          if (!discInfo) {
            r = NotReady();
          } else {
            r.data.assign(34, 0);
            r.data[1] = 32;
            r.data[2] = status;
            r.data[4] = sessions;
            r.data[6] = lastTrack;
          }
          return true;
        case 0x52: {
          auto f = tracks.find(s.CDBByte[5]);
          if (f == tracks.end()) {
            r = fake::Fail(0x05, 0x24, 0x00);
            return true;
          }
          r.data.assign(40, 0);
          mmcPut(r.data, 8, f->second.start);
          mmcPut(r.data, 12, f->second.nwa);
          mmcPut(r.data, 16, f->second.free);
          mmcPut(r.data, 24, f->second.size);
          mmcPut(r.data, 28, f->second.lastRecorded);
          return true;
        }
        case 0x25:
          if (lastLba < 0) {
            r = NotReady();
          } else {
            r.data.assign(8, 0);
            mmcPut(r.data, 0, uint32_t(lastLba));
            mmcPut(r.data, 4, 2048);
          }
          return true;
        case 0x23:
          if (formatCapacities.empty())
            r = fake::Fail(0x05, 0x20, 0x00);
          else
            r.data = formatCapacities;
          return true;
        case 0x28: {
          uint32_t lba = (uint32_t(s.CDBByte[2]) << 24) | (s.CDBByte[3] << 16) | (s.CDBByte[4] << 8) | s.CDBByte[5];
          auto fault = readFaults.find(lba);
          if (fault != readFaults.end() && fault->second.count != 0) {
            r = fault->second.answer;
            if (fault->second.count > 0) --fault->second.count;
            return true;
          }
          auto f = sectors.find(lba);
          if (f == sectors.end())
            r = fake::Fail(0x05, 0x21, 0x00);
          else
            r.data = f->second;
          return true;
        }
        default:
          return false;
      }
    };
  }
  static void mmcPut(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = uint8_t(x >> 24);
    v[at + 1] = uint8_t(x >> 16);
    v[at + 2] = uint8_t(x >> 8);
    v[at + 3] = uint8_t(x);
  }
};

// Builds one 2048-byte ISO 9660 descriptor: the type, the CD001 mark, version 1 and the volume
// size. Only the little-endian copy at bytes 80 to 83 is filled, so 12345 (0x3039) becomes 39 30
// 00 00 and a reader of the big-endian copy would find zero.
std::vector<uint8_t> VolumeDescriptor(uint8_t type, uint32_t volumeBlocks) {
  std::vector<uint8_t> s(2048, 0);
  s[0] = type;
  std::memcpy(&s[1], "CD001", 5);
  s[6] = 1;
  s[80] = uint8_t(volumeBlocks);
  s[81] = uint8_t(volumeBlocks >> 8);
  s[82] = uint8_t(volumeBlocks >> 16);
  s[83] = uint8_t(volumeBlocks >> 24);
  return s;
}

class DiscTest : public DeviceTest {
 protected:
  FakeDisc disc;
};

TEST_F(DiscTest, TypeFromProfileAtipDiscInformationOrReadiness) {
  TestDevice& d = Selected();
  const struct {
    int profile;
    uint8_t type;
  } profiles[] = {{0x08, 1},  {0x09, 2},  {0x0A, 3},  {0x10, 4},  {0x11, 5}, {0x12, 6}, {0x13, 8}, {0x14, 9},
                  {0x1A, 10}, {0x1B, 11}, {0x20, 12}, {0x21, 13}, {0x22, 14}, {0x2B, 15}, {0x15, 16},
                  {0x41, 17}, {0x43, 18}};
  disc.Install();
  for (auto p : profiles) {
    disc.profile = p.profile;
    EXPECT_EQ(d.GetDiscType(), p.type) << p.profile;
  }
  disc.profile = 0x16;  // DVD-R DL layer jump: unknown here, the ATIP decides
  disc.atipKind = 0xC0;
  EXPECT_EQ(d.GetDiscType(), 3);
  disc.profile = -1;
  EXPECT_EQ(d.GetDiscType(), 3);
  disc.atipKind = 0x80;
  EXPECT_EQ(d.GetDiscType(), 2);
  disc.atipKind = 0x40;
  EXPECT_EQ(d.GetDiscType(), 1);
  disc.atipKind = -1;
  disc.status = 0x10;
  EXPECT_EQ(d.GetDiscType(), 3);
  disc.status = 0x00;
  EXPECT_EQ(d.GetDiscType(), 2);
  disc.discInfo = false;
  EXPECT_EQ(d.GetDiscType(), 1);
  disc.ready = false;
  EXPECT_EQ(d.GetDiscType(), 0);
}

TEST_F(DiscTest, StatusSessionsAndErasability) {
  TestDevice& d = Selected();
  disc.Install();
  disc.status = 0x00;  // blank
  disc.sessions = 1;
  EXPECT_EQ(d.GetDiscStatus(), 0);
  // The drive reports one session on a blank disc, but it is the open one, so none is counted.
  EXPECT_EQ(d.GetSessionsCount(), 0);
  disc.status = 0x01;  // appendable, last session empty: two closed and an open third
  disc.sessions = 3;
  EXPECT_EQ(d.GetDiscStatus(), 1);
  EXPECT_EQ(d.GetSessionsCount(), 2);
  // The low two bits are 2, complete, so no open session is subtracted and both reported sessions
  // count.
  disc.status = 0x0E;  // complete
  disc.sessions = 2;
  EXPECT_EQ(d.GetDiscStatus(), 2);
  EXPECT_EQ(d.GetSessionsCount(), 2);
  disc.status = 0x15;  // erasable, incomplete last session
  EXPECT_TRUE(d.IsDiscErasable());
  disc.discInfo = false;
  // A failed query gives -1 as status but 0 as session count, so the count alone cannot tell a
  // failure from a blank disc.
  EXPECT_EQ(d.GetDiscStatus(), -1);
  EXPECT_EQ(d.GetSessionsCount(), 0);
  // The status still holds its erasable bit, but it can no longer be read, so the answer has to
  // come from the profile.
  for (int profile : {0x12, 0x13, 0x14, 0x1A}) {
    disc.profile = profile;
    EXPECT_TRUE(d.IsDiscErasable()) << profile;
  }
  disc.profile = 0x0A;  // CD-RW without disc information is not taken as erasable
  EXPECT_FALSE(d.IsDiscErasable());
  EXPECT_EQ(CurrentDiscType.load(), 3);
}

// Session n as track n describes it; a track the drive does not answer
// for gives zeros, a disc without sessions an empty list.
TEST_F(DiscTest, SessionListFromTrackInformation) {
  TestDevice& d = Selected();
  disc.Install();
  disc.status = 0x01;  // appendable: two closed sessions and an empty third
  disc.sessions = 3;
  disc.tracks[1] = {0, 0, 0, 11400, 0};
  disc.tracks[2] = {22800, 0, 0, 3000, 0};
  // The open session has a track that answers, so its absence from the list shows that the session
  // count sets the limit, not a failed query.
  disc.tracks[3] = {36000, 36000, 300000, 300000, 0};
  // Starts the log afresh so that the 0x52 commands counted below belong to GetSessionList alone.
  F().sent.clear();
  std::vector<TSessionEntry> sessions = d.GetSessionList();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].Start, 0u);
  EXPECT_EQ(sessions[0].Size, 11400u);
  EXPECT_EQ(sessions[1].Start, 22800u);
  EXPECT_EQ(sessions[1].Size, 3000u);
  const std::vector<fake::Sent> asked = F().Of(0x52);
  ASSERT_EQ(asked.size(), 2u);
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].Cdb(1), 0x01);  // addressed by track number
    EXPECT_EQ(asked[i].Cdb(5), i + 1);
    // The allocation length is 40 bytes, enough to reach lastRecorded at bytes 28 to 31.
    EXPECT_EQ(asked[i].Cdb(8), 0x28);
  }

  disc.tracks.erase(2);
  sessions = d.GetSessionList();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].Start, 0u);
  EXPECT_EQ(sessions[1].Size, 0u);

  disc.status = 0x00;  // blank
  EXPECT_TRUE(d.GetSessionList().empty());
}

TEST_F(DiscTest, BlankCdRSpace) {
  TestDevice& d = Selected();
  disc.profile = 0x09;
  disc.status = 0x00;
  disc.sessions = 1;
  disc.lastTrack = 1;
  // free and size differ by four blocks so that the results show which field was read: free space
  // comes from size, 359849, and the fallback for used space from free, 359845.
  disc.tracks[1] = {0, 0, 359845, 359849, 0};
  disc.lastLba = 0;
  disc.Install();
  d.FinalizeDisc = false;
  EXPECT_EQ(d.GetDiscFreeBlocks(), 359849u);
  EXPECT_EQ(d.GetDiscUsedBlocks(), 0u);
  EXPECT_FALSE(d.FinalizeDisc);  // forced only for the query
  // Every space query sends the page for a finalized disc: no next session.
  auto selects = F().Of(0x55);
  ASSERT_FALSE(selects.empty());
  // The mode parameter header takes 8 bytes. Byte 3 of the page after it holds the multi-session
  // field in its top two bits, and zero there means no next session.
  for (const fake::Sent& s : selects) EXPECT_EQ(s.dataOut[8 + 3] & 0xC0, 0);
  disc.lastLba = -1;  // READ CAPACITY fails: the free blocks of track 1
  EXPECT_EQ(d.GetDiscUsedBlocks(), 359845u);
}

TEST_F(DiscTest, AppendableAndFinalizedCdSpace) {
  TestDevice& d = Selected();
  disc.profile = 0x09;
  disc.status = 0x01;
  disc.sessions = 3;
  disc.lastTrack = 3;
  disc.tracks[1] = {0, 0xFFFFFFFF, 0, 12000, 11999};
  disc.tracks[2] = {23400, 0xFFFFFFFF, 0, 8000, 31399};
  disc.tracks[3] = {42150, 42150, 317699, 317699, 0};
  disc.lastLba = 31399;
  disc.Install();
  EXPECT_EQ(d.GetSessionsCount(), 2);
  // Used space ends where the open track begins, so the gaps between sessions count as used. With
  // the free blocks it makes 42150 + 317699 = 359849.
  EXPECT_EQ(d.GetDiscUsedBlocks(), 42150u);
  EXPECT_EQ(d.GetDiscFreeBlocks(), 317699u);
  disc.status = 0x0E;
  disc.sessions = 2;
  disc.lastTrack = 2;
  disc.tracks.erase(3);
  EXPECT_EQ(d.GetDiscFreeBlocks(), 0u);
  // This is the address as reported, not a count: track 2 ends at 23400 + 8000 - 1 = 31399.
  EXPECT_EQ(d.GetDiscUsedBlocks(), 31399u);  // no track 3: the last block address
}

TEST_F(DiscTest, DvdPlusRwUsedBlocksFromTheVolumeDescriptor) {
  TestDevice& d = Selected();
  disc.profile = 0x1A;
  disc.status = 0x02;
  disc.sessions = 1;
  disc.lastTrack = 1;
  disc.tracks[1] = {0, 0, 2295104, 2295104, 0};
  disc.ZeroSystemArea();
  disc.Install();
  EXPECT_EQ(d.GetDiscUsedBlocks(), 0u);
  EXPECT_EQ(d.GetDiscFreeBlocks(), 2295104u);
  EXPECT_EQ(F().Of(0x28).size(), 17u * 2);  // blocks 16 to 32, both queries
  disc.sectors[16] = VolumeDescriptor(0x00, 1);  // boot record: skipped
  disc.sectors[17] = VolumeDescriptor(0x01, 12345);
  const device::VolumeSearch volume = d.FindISOVolumeSize();
  EXPECT_TRUE(volume.Found());
  EXPECT_EQ(volume.blocks, 12345u);
  EXPECT_EQ(d.GetDiscUsedBlocks(), 12345u);
  EXPECT_EQ(d.GetDiscFreeBlocks(), 2295104u - 12345u);
  // A volume larger than the track gives no free space rather than a wrapped number.
  disc.sectors[17] = VolumeDescriptor(0x02, 3000000);
  EXPECT_EQ(d.GetDiscFreeBlocks(), 0u);
}

TEST_F(DiscTest, DvdMinusFamilySpace) {
  TestDevice& d = Selected();
  disc.profile = 0x11;  // DVD-R, one open track after a written one
  disc.status = 0x01;
  disc.sessions = 2;
  disc.lastTrack = 2;
  disc.tracks[2] = {100000, 100016, 2198000, 2198000, 0};
  disc.Install();
  EXPECT_EQ(d.GetDiscUsedBlocks(), 100016u);
  EXPECT_EQ(d.GetDiscFreeBlocks(), 2198000u);
  disc.tracks[2].lastRecorded = 100010;
  disc.tracks[2].free = 1000;
  EXPECT_EQ(d.GetDiscFreeBlocks(), 1000u);
  disc.tracks[2].size = 0xFFFFFFFF;
  EXPECT_EQ(d.GetDiscUsedBlocks(), 0u);
  EXPECT_EQ(d.GetDiscFreeBlocks(), 0u);

  // Restricted overwrite: one complete formatted track; the file system
  // on it tells what is used.
  disc.profile = 0x13;
  disc.status = 0x0E;
  disc.sessions = 1;
  disc.lastTrack = 1;
  disc.tracks.clear();
  disc.tracks[1] = {0, 0, 0, 2298496, 2298495};
  disc.formatCapacities = {0, 0, 0, 8, 0x00, 0x23, 0x12, 0x80, 0x02, 0x00, 0x08, 0x00};
  disc.ZeroSystemArea();
  EXPECT_EQ(d.GetDiscUsedBlocks(), 0u);
  EXPECT_EQ(d.GetDiscFreeBlocks(), 2298496u);
  disc.sectors[16] = VolumeDescriptor(0x01, 5000);
  EXPECT_EQ(d.GetDiscUsedBlocks(), 5000u);
  EXPECT_EQ(d.GetDiscFreeBlocks(), 2298496u - 5000u);
  // Sequential DVD-RW with one closed session: the incomplete track after it.
  disc.profile = 0x14;
  disc.status = 0x01;
  disc.sessions = 2;
  disc.lastTrack = 2;
  disc.tracks[1] = {0, 0xFFFFFFFF, 0, 100000, 99999};
  disc.tracks[2] = {116384, 116384, 2182112, 2182112, 0};
  EXPECT_EQ(d.GetDiscUsedBlocks(), 116384u);
  EXPECT_EQ(d.GetDiscFreeBlocks(), 2182112u);
}

// READ FORMAT CAPACITIES as a list: the capacity descriptor (blocks, its
// descriptor type) and every format after it, in the drive's order; a
// list length beyond the reply's room is cut to it.
TEST_F(DiscTest, FormatCapacityListGivesTheCapacityAndEveryFormat) {
  TestDevice& d = Selected();
  disc.Install();
  disc.formatCapacities = {0, 0, 0, 24,
                           0x00, 0xBA, 0x7C, 0x00, 0x01, 0x00, 0x08, 0x00,   // 12,221,440 blocks, unformatted
                           0x00, 0xB4, 0x74, 0x00, 0xC0, 0x00, 0x30, 0x00,   // 30h, 11,826,176 blocks
                           0x00, 0xBA, 0x7C, 0x00, 0xC4, 0x00, 0x00, 0x00};  // 31h, 12,221,440 blocks
  std::vector<mmc::FormatCapacity> formats;
  mmc::FormatCapacity current;
  ASSERT_TRUE(d.ReadFormatCapacityList(formats, current));
  EXPECT_EQ(current.Blocks, 0xBA7C00u);
  EXPECT_EQ(current.Type, mmc::kUnformattedMedium);
  EXPECT_EQ(current.Parameter, 2048u);
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].Blocks, 0xB47400u);
  EXPECT_EQ(formats[0].Type, 0x30);
  EXPECT_EQ(formats[0].Parameter, 0x3000u);
  EXPECT_EQ(formats[1].Type, 0x31);
  const fake::Sent& s = F().sent.back();
  EXPECT_EQ(s.Cdb(0), 0x23);
  EXPECT_EQ((s.Cdb(7) << 8) | s.Cdb(8), int(s.srb.SRB_BufLen));
  EXPECT_GE(s.srb.SRB_BufLen, 4u + 8u * 8u);
  ASSERT_NE(mmc::PreferredBdReFormat(formats), nullptr);
  EXPECT_EQ(mmc::PreferredBdReFormat(formats)->Type, 0x30);

  // Only the full format offered: that one; none: no format.
  formats = {{100, 0x31, 0}, {200, 0x00, 0}};
  ASSERT_NE(mmc::PreferredBdReFormat(formats), nullptr);
  EXPECT_EQ(mmc::PreferredBdReFormat(formats)->Blocks, 200u);
  formats = {{100, 0x31, 0}, {0, 0x30, 0}};
  EXPECT_EQ(mmc::PreferredBdReFormat(formats), nullptr);

  disc.formatCapacities.clear();  // refused
  EXPECT_FALSE(d.ReadFormatCapacityList(formats, current));
  EXPECT_TRUE(formats.empty());
}

// The double-layer DVDs and BD: type and name, erasability, and the space
// the drive gives. Write-once media count the next writable address as
// used and the incomplete track as free; a BD-RE counts its volume, and a
// blank one the blocks its format will give (not the larger unformatted
// maximum its track reports), so that the free space never promises room
// the disc lacks.
TEST_F(DiscTest, NewMediaTypeNameErasabilityAndSpace) {
  const std::vector<uint8_t> formattedBdRe = {0, 0, 0, 16,
                                              0x00, 0xB4, 0x74, 0x00, 0x02, 0x00, 0x08, 0x00,
                                              0x00, 0xB4, 0x74, 0x00, 0xC0, 0x00, 0x30, 0x00};
  const std::vector<uint8_t> blankBdRe = {0, 0, 0, 16,
                                          0x00, 0xBA, 0x7C, 0x00, 0x01, 0x00, 0x08, 0x00,
                                          0x00, 0xB4, 0x74, 0x00, 0xC0, 0x00, 0x30, 0x00};
  const struct {
    const char* name;
    int profile;
    uint8_t status, sessions, lastTrack;
    Track track;
    std::vector<uint8_t> formats;
    uint32_t volume;  // ISO volume at block 16, 0: none
    uint8_t type;
    const char* typeName;
    bool erasable;
    uint32_t used, free, capacity;
  } cases[] = {
      {"blank DVD+R DL", 0x2B, 0x00, 1, 1, {0, 0, 4173824, 4173824, 0}, {}, 0, dtDVDPlusRDL, "DVD+R DL", false, 0,
       4173824, 4173824},
      {"DVD-R DL after a session", 0x15, 0x01, 2, 2, {1000000, 1000016, 3171696, 3171696, 0}, {}, 0, dtDVDRDL,
       "DVD-R DL", false, 1000016, 3171696, 4171712},
      {"BD-R after a session", 0x41, 0x01, 2, 2, {200032, 200032, 12019360, 12019360, 0}, {}, 0, dtBDR, "BD-R",
       false, 200032, 12019360, 12219392},
      {"formatted BD-RE with a volume", 0x43, 0x12, 1, 1, {0, 0, 0, 11826176, 11826175}, formattedBdRe, 5000, dtBDRE,
       "BD-RE", true, 5000, 11826176 - 5000, 11826176},
      {"blank BD-RE", 0x43, 0x10, 1, 1, {0, 0, 12219392, 12219392, 0}, blankBdRe, 0, dtBDRE, "BD-RE", true, 0, 11826176,
       11826176},
  };
  TestDevice& d = Selected();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    disc = FakeDisc();
    disc.profile = c.profile;
    disc.status = c.status;
    disc.sessions = c.sessions;
    disc.lastTrack = c.lastTrack;
    disc.tracks[c.lastTrack] = c.track;
    disc.tracks[1] = c.lastTrack == 1 ? c.track : Track{0, 0xFFFFFFFF, 0, c.track.start, c.track.start - 1};
    disc.formatCapacities = c.formats;
    if (c.status != 0x10) disc.ZeroSystemArea();  // a blank disc has nothing to read
    if (c.volume) disc.sectors[16] = VolumeDescriptor(0x01, c.volume);
    disc.Install();
    EXPECT_EQ(d.GetDiscType(), c.type);
    EXPECT_EQ(DiscTypeName(c.type), c.typeName);
    EXPECT_EQ(d.IsDiscErasable(), c.erasable);
    EXPECT_EQ(IsWriteOnceOnly(c.type), !c.erasable);
    EXPECT_EQ(d.GetDiscUsedBlocks(), c.used);
    EXPECT_EQ(d.GetDiscFreeBlocks(), c.free);
    EXPECT_EQ(d.GetDiscCapacityBlocks(), c.capacity);
    TDisc info;
    d.GetDiscInfo(info);
    EXPECT_EQ(info.TypeName, c.typeName);
    EXPECT_EQ(info.Profile, c.profile);
    EXPECT_EQ(info.Erasable, c.erasable);
  }
}

// A BD-RE whose READ FORMAT CAPACITIES fails has no known area: its
// capacity is 0 (which lets no burn through), and a blank one shows no
// free space rather than a guess.
TEST_F(DiscTest, BdReWithoutFormatCapacitiesHasNoKnownArea) {
  TestDevice& d = Selected();
  disc.profile = 0x43;
  disc.status = 0x10;
  disc.tracks[1] = {0, 0, 0, 0, 0};
  disc.Install();
  EXPECT_EQ(d.GetDiscCapacityBlocks(), 0u);
  EXPECT_EQ(d.GetDiscFreeBlocks(), 0u);
}

TEST_F(DiscTest, FormatCapacitiesChoosesTheDescriptorFor2048ByteBlocks) {
  TestDevice& d = Selected();
  disc.Install();
  uint32_t blocks = 0, len = 0;
  // Three descriptors of 8 bytes follow the header, with 0x1000, 0x2000 and 0x3000 blocks. The
  // second is preferred for its format type, 0x98 >> 2 = 0x26, although its length field is zero;
  // the caller still gets 2048.
  disc.formatCapacities = {0, 0, 0, 24, 0, 0, 0x10, 0, 0x03, 0x00, 0x08, 0x00,
                           0, 0, 0x20, 0, 0x98, 0, 0, 0, 0, 0, 0x30, 0, 0, 0, 0x08, 0};
  EXPECT_TRUE(d.ReadFormatCapacities(blocks, len));
  EXPECT_EQ(blocks, 0x2000u);  // descriptor 1: format type 26h
  EXPECT_EQ(len, 2048u);
  disc.formatCapacities[10] = 0x08;
  // With its code byte cleared the first descriptor, which has 2048-byte blocks, is taken before
  // the format type of the second.
  disc.formatCapacities[8] = 0x00;
  EXPECT_TRUE(d.ReadFormatCapacities(blocks, len));
  EXPECT_EQ(blocks, 0x1000u);
  // The first descriptor now has 1024-byte blocks and the second 512-byte blocks without type 26h,
  // which leaves the third.
  disc.formatCapacities[10] = 0x04;
  disc.formatCapacities[16] = 0x00;
  disc.formatCapacities[18] = 0x02;
  EXPECT_TRUE(d.ReadFormatCapacities(blocks, len));
  EXPECT_EQ(blocks, 0x3000u);
  const fake::Sent& s = F().sent.back();
  // 0xF8 is 248: the allocation length in the command has to match the buffer length, or the drive
  // could be asked for more than there is room for.
  EXPECT_EQ(s.Cdb(8), 0xF8);
  EXPECT_EQ(s.srb.SRB_BufLen, 248u);
}

TEST_F(DiscTest, DiscInfoOfACdR) {
  TestDevice& d = Selected();
  disc.profile = 0x09;
  disc.atipKind = 0x80;
  disc.status = 0x01;
  disc.sessions = 2;
  disc.lastTrack = 2;
  disc.tracks[1] = {0, 0xFFFFFFFF, 0, 12000, 11999};
  // The open track is stored only under 0xFF, so the size of 23400 and the 336449 free blocks show
  // that GetDiscInfo asks for that number and not for lastTrack.
  disc.tracks[0xFF] = {12000, 23400, 336449, 336449, 0};
  disc.Install();
  TDisc info;
  d.GetDiscInfo(info);
  EXPECT_TRUE(info.Ready);
  EXPECT_EQ(info.TypeName, "CD-R");
  EXPECT_EQ(info.Profile, 0x09);
  EXPECT_EQ(info.FirstSession, 1);
  EXPECT_EQ(info.LastSession, 2);
  EXPECT_EQ(info.Size, 23400u);
  EXPECT_EQ(info.Capacity, 23400u + 336449u);
  EXPECT_EQ(info.BlockSize, 2048u);
  EXPECT_EQ(info.DiscStatus, 1);
  EXPECT_EQ(info.LastSessionState, 0);
  EXPECT_FALSE(info.Erasable);
  // (79 * 60 + 59) * 75 + 74 = 359999. The 150 blocks of the first two seconds are not subtracted.
  EXPECT_EQ(TSCSIDevice::MSFToBlocks(0, 79, 59, 74), 359999u);
}

TEST_F(DiscTest, DiscInfoWithoutDiscLeavesTheRecordAlone) {
  TestDevice& d = Selected();
  disc.ready = false;
  disc.discInfo = false;
  disc.Install();
  TDisc info;
  // These values act as markers: any write to the record before the missing disc is noticed would
  // show. A caller who reuses a record must therefore clear it himself.
  info.Ready = true;
  info.TypeName = "untouched";
  info.Capacity = 77;
  d.GetDiscInfo(info);
  EXPECT_TRUE(info.Ready);
  EXPECT_EQ(info.TypeName, "untouched");
  EXPECT_EQ(info.Capacity, 77u);
}

TEST_F(DiscTest, WaitUnitReadyKeepsWaitingOnACurrentErrorWithTheValidBit) {
  TestDevice& d = Selected();
  CurrentDiscType = dtDVDRAM;  // skips the disc information phase
  int senseCalls = 0;
  F().custom = [&](const aspi::SRB_ExecSCSICmd& s, fake::Reply& r) {
    if (s.CDBByte[0] != 0x03) return false;
    ++senseCalls;
    r.data.assign(18, 0);
    // 0xF0 is 0x70 with the valid bit set. Three such answers keep the wait going and the fourth,
    // a plain 0x70, ends it.
    r.data[0] = senseCalls <= 3 ? 0xF0 : 0x70;
    return true;
  };
  EXPECT_TRUE(d.WaitUnitReady(1000, 20));
  EXPECT_EQ(senseCalls, 4);
  // A drive that keeps answering F0h runs out of time.
  senseCalls = -1000000;
  // The counter starts so far below zero that it cannot pass 3 within 200 ms, so only the time
  // limit ends this wait.
  EXPECT_FALSE(d.WaitUnitReady(200, 20));
  const fake::Sent s = F().Of(0x03).back();
  EXPECT_EQ(s.Cdb(4), 40);
}

TEST_F(DiscTest, WaitUnitReadyReturnsWhenTheDriveIsReady) {
  TestDevice& d = Selected();
  // With this type the wait polls READ DISC INFORMATION, the one opcode the handler below answers.
  CurrentDiscType = dtCDR;
  int polls = 0;
  F().custom = [&](const aspi::SRB_ExecSCSICmd& s, fake::Reply& r) {
    if (s.CDBByte[0] != 0x51) return false;
    if (++polls < 3) r = fake::Fail(0x02, 0x04, 0x08);  // still closing the session
    return true;
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(d.WaitUnitReady(2000, 30));
  EXPECT_EQ(polls, 3);
  // The third poll succeeds, so the wait must return then and not use up its 2000 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  polls = -1000000;
  EXPECT_FALSE(d.WaitUnitReady(150, 30));
}

}  // namespace

namespace {

// One answer of the volume search on an overwritable disc and the space
// figures that follow from it.
struct VolumeCase {
  const char* name;
  std::function<void(FakeDisc&)> scene;
  device::VolumeAnswer answer;
  uint32_t blocks;       // Found: the volume size
  uint32_t failedBlock;  // ReadFailed: the block named
  uint8_t senseKey;      // ReadFailed: the key of the failed read (0: no sense)
  const char* text;      // ReadFailed: the debug message of the space query
};

std::ostream& operator<<(std::ostream& os, const VolumeCase& c) { return os << c.name; }

const fake::Reply kMediumError = fake::Fail(0x03, 0x11, 0x00);
const fake::Reply kBecomingReady = fake::Fail(0x02, 0x04, 0x01);
const fake::Reply kOutOfRange = fake::Fail(0x05, 0x21, 0x00);

fake::Reply NoAnswer() {
  fake::Reply r;
  r.status = aspi::SS_ERR;
  r.haStat = 0x11;  // selection time-out: the unit is gone
  return r;
}

constexpr uint32_t kTrack = 2295104;

const VolumeCase kVolumeCases[] = {
    {"BlankDiscAnswersOutOfRange", [](FakeDisc& d) { d.status = 0x00; }, device::VolumeAnswer::NoVolume, 0, 0, 0, ""},
    {"ADiscReportedBlankThatHoldsAVolume",
     [](FakeDisc& d) {
       d.status = 0x00;
       d.sectors[16] = VolumeDescriptor(0x01, 5000);
     },
     device::VolumeAnswer::Found, 5000, 0, 0, ""},
    {"ADiscReportedBlankWithAMediumError",
     [](FakeDisc& d) {
       d.status = 0x00;
       d.readFaults[16] = {kMediumError, -1};
     },
     device::VolumeAnswer::ReadFailed, 0, 16, 0x03, "READ(10) OF BLOCK 16 FAILED: MEDIUM ERROR"},
    {"GoodZerosHoldNoVolume", [](FakeDisc& d) { d.ZeroSystemArea(); }, device::VolumeAnswer::NoVolume, 0, 0, 0, ""},
    {"VolumeAtBlock16",
     [](FakeDisc& d) {
       d.ZeroSystemArea();
       d.sectors[16] = VolumeDescriptor(0x01, 5000);
     },
     device::VolumeAnswer::Found, 5000, 0, 0, ""},
    {"MediumErrorAtBlock16",
     [](FakeDisc& d) {
       d.ZeroSystemArea();
       d.sectors[16] = VolumeDescriptor(0x01, 5000);
       d.readFaults[16] = {kMediumError, -1};
     },
     device::VolumeAnswer::ReadFailed, 0, 16, 0x03,
     "READ(10) OF BLOCK 16 FAILED: MEDIUM ERROR (UNRECOVERED READ ERROR)"},
    {"MediumErrorAfterGoodBlocks",
     [](FakeDisc& d) {
       d.ZeroSystemArea();
       d.sectors[20] = VolumeDescriptor(0x01, 5000);
       d.readFaults[20] = {kMediumError, -1};
     },
     device::VolumeAnswer::ReadFailed, 0, 20, 0x03, "READ(10) OF BLOCK 20 FAILED: MEDIUM ERROR"},
    {"StillBecomingReadyAfterTheWait",
     [](FakeDisc& d) {
       d.ZeroSystemArea();
       d.readFaults[16] = {kBecomingReady, -1};
     },
     device::VolumeAnswer::ReadFailed, 0, 16, 0x02, "READ(10) OF BLOCK 16 FAILED: NOT READY"},
    {"BecomingReadyOnceIsWaitedFor",
     [](FakeDisc& d) {
       d.ZeroSystemArea();
       d.sectors[16] = VolumeDescriptor(0x01, 5000);
       d.readFaults[16] = {kBecomingReady, 1};
     },
     device::VolumeAnswer::Found, 5000, 0, 0, ""},
    {"OutOfRangePastTheReadableEnd",
     [](FakeDisc& d) { d.lastLba = 15; },
     device::VolumeAnswer::NoVolume, 0, 0, 0, ""},
    {"OutOfRangeInsideTheCapacity",
     [](FakeDisc& d) { d.lastLba = int(kTrack - 1); },
     device::VolumeAnswer::ReadFailed, 0, 16, 0x05, "READ(10) OF BLOCK 16 FAILED: ILLEGAL REQUEST"},
    {"OutOfRangeWithoutACapacity", [](FakeDisc&) {}, device::VolumeAnswer::ReadFailed, 0, 16, 0x05,
     "READ(10) OF BLOCK 16 FAILED: ILLEGAL REQUEST"},
    {"NoAnswerFromTheDrive",
     [](FakeDisc& d) {
       d.ZeroSystemArea();
       d.readFaults[16] = {NoAnswer(), -1};
     },
     device::VolumeAnswer::ReadFailed, 0, 16, 0, "READ(10) OF BLOCK 16 FAILED: SELECTION TIMEOUT"},
};

class VolumeSearchTest : public DiscTest, public ::testing::WithParamInterface<VolumeCase> {
 protected:
  void SetUp() override {
    DiscTest::SetUp();
    device::Timing().divisor = 100;  // the wait for a drive becoming ready
  }
  void TearDown() override {
    device::Timing() = device::DeviceTiming();
    DiscTest::TearDown();
  }
};

}  // namespace

// A read that fails is no answer about the disc: the search names it, and
// the space queries count the whole formatted area as in use and none as
// free rather than show the room of an empty disc over a backup.
TEST_P(VolumeSearchTest, AFailedReadIsNeverNoVolume) {
  const VolumeCase& c = GetParam();
  for (int profile : {0x1A, 0x12, 0x13}) {
    SCOPED_TRACE(profile);
    disc = FakeDisc();
    disc.profile = profile;
    disc.status = 0x02;
    disc.sessions = 1;
    disc.lastTrack = 1;
    disc.tracks[1] = {0, 0, 0, kTrack, kTrack - 1};
    c.scene(disc);
    TestDevice& d = Selected();
    disc.Install();
    std::vector<std::string>& messages = Messages();

    const uint32_t used = d.GetDiscUsedBlocks();
    const uint32_t free = d.GetDiscFreeBlocks();
    const bool failed = c.answer == device::VolumeAnswer::ReadFailed;
    EXPECT_EQ(used, failed ? kTrack : c.blocks);
    EXPECT_EQ(free, failed ? 0u : kTrack - c.blocks);
    if (failed) {
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back().rfind(c.text, 0), 0u) << messages.back();
    }

    for (auto& [lba, fault] : disc.readFaults)
      if (fault.count >= 0) fault.count = 1;  // a transient fault comes again for the search itself
    F().sent.clear();
    device::VolumeSearch passed;
    (void)d.GetDiscUsedBlocks(&passed);
    EXPECT_EQ(passed.answer, c.answer);
    for (auto& [lba, fault] : disc.readFaults)
      if (fault.count >= 0) fault.count = 1;
    const device::VolumeSearch search = d.FindISOVolumeSize();
    EXPECT_EQ(search.answer, c.answer);
    EXPECT_EQ(search.blocks, c.blocks);
    EXPECT_EQ(search.VolumeBlocks(), c.blocks);
    if (failed) {
      EXPECT_EQ(search.failedBlock, c.failedBlock);
      EXPECT_EQ(search.failure.SenseKey(), c.senseKey);
      EXPECT_FALSE(search.failure.Good());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryAnswer, VolumeSearchTest, ::testing::ValuesIn(kVolumeCases),
                         [](const ::testing::TestParamInfo<VolumeCase>& i) { return std::string(i.param.name); });
