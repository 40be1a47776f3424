// Capability mask, speeds, SET CD SPEED and the buffer fill level.
#include <algorithm>
#include <map>

#include "device_fixture.h"

namespace {

// Builds a reply page of 28 bytes; the length byte holds 26 because it leaves out itself and the
// page code. Speeds go in high byte first: a maxWrite of 7056 (0x1B90) gives p[18] = 0x1B and
// p[19] = 0x90.
std::vector<uint8_t> Caps(uint8_t b2, uint8_t b3, uint8_t b4, uint16_t maxRead, uint16_t maxWrite,
                          uint16_t curWrite) {
  std::vector<uint8_t> p(28, 0);
  p[0] = 0x2A;
  p[1] = 26;
  p[2] = b2;
  p[3] = b3;
  p[4] = b4;
  p[8] = uint8_t(maxRead >> 8);
  p[9] = uint8_t(maxRead);
  p[12] = 0x08;  // 2048 KB buffer
  p[18] = uint8_t(maxWrite >> 8);
  p[19] = uint8_t(maxWrite);
  p[20] = uint8_t(curWrite >> 8);
  p[21] = uint8_t(curWrite);
  return p;
}

// Drive replaces the whole hook, so a test can call it again to change the scene. The device must
// then read its capabilities anew before the new answers show in its fields.
class CapabilitiesTest : public DeviceTest {
 protected:
  // Defaults and current values of page 2Ah, and the two features.
  // Features 002Ah and 002Fh with their first data byte (-1: refused);
  // any other feature answers with the descriptor bytes in `features`
  // (from feature byte 4 on), or is refused when it has none.
  void Drive(std::vector<uint8_t> defaults, std::vector<uint8_t> current, bool blockDescriptor, int plusRw = -1,
             int dashRw = -1, std::map<int, std::vector<uint8_t>> features = {}) {
    // Both replies are built once and captured by value, because the hook runs long after Drive
    // and its parameters are gone.
    auto d = ModeReply(defaults, blockDescriptor), c = ModeReply(current, blockDescriptor);
    F().custom = [d, c, plusRw, dashRw, features](const aspi::SRB_ExecSCSICmd& s, fake::Reply& r) {
      // Only the unit at adapter 1, target 0, LUN 0 is played here. Returning false leaves the
      // command to the fake's other answers, which is how a test can still supply page 30h through
      // modePages.
      if (s.SRB_Target != 0 || s.hdr.SRB_HaId != 1 || s.SRB_Lun != 0) return false;
      // The low six bits of CDB byte 2 are the page code and the top two select the kind of
      // values. 0xAA asks for page 2Ah with bit 0x80 set and gets the defaults; 0x2A gets the
      // current values.
      if (s.CDBByte[0] == 0x5A && (s.CDBByte[2] & 0x3F) == 0x2A) {
        r.data = (s.CDBByte[2] & 0x80) ? d : c;
        return true;
      }
      // A request whose low feature byte is 0, such as the one starting at feature 0000h, is not
      // taken here.
      if (s.CDBByte[0] == 0x46 && s.CDBByte[3] != 0) {
        const int feature = (s.CDBByte[2] << 8) | s.CDBByte[3];
        std::vector<uint8_t> body;
        if (feature == 0x2A || feature == 0x2F) {
          const int value = feature == 0x2A ? plusRw : dashRw;
          // A value of 0 still makes a present feature whose data is all zero; only a negative
          // value leaves the body empty, which is refused below.
          if (value >= 0) body = {uint8_t(value), 0, 0, 0};
        } else if (features.count(feature)) {
          body = features.at(feature);
        }
        if (body.empty()) {
          r = fake::Fail(0x05, 0x20, 0x00);
          return true;
        }
        // The body follows an 8-byte header and a 4-byte descriptor head. The length in byte 3
        // leaves out the first four bytes: a 4-byte body makes a 16-byte reply with 12 there and 4
        // in byte 11. Single length bytes limit a body to 247 bytes.
        r.data.assign(12 + body.size(), 0);
        r.data[3] = uint8_t(8 + body.size());
        r.data[8] = uint8_t(feature >> 8);
        r.data[9] = uint8_t(feature);
        r.data[11] = uint8_t(body.size());
        std::copy(body.begin(), body.end(), r.data.begin() + 12);
        return true;
      }
      return false;
    };
  }
};

TEST_F(CapabilitiesTest, MaskIsTheSameWithOrWithoutBlockDescriptor) {
  // Bit 0x20000 is left out on purpose of the comparison: the mask must match exactly, so that bit
  // has to be clear, as do the bits of the features refused here.
  const uint32_t all = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 |
                       0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x40000;
  for (bool bd : {false, true}) {
    SCOPED_TRACE(bd);
    Drive(Caps(0x3F, 0x37, 0x80, 8467, 7056, 5644), Caps(0x3F, 0x37, 0x80, 8467, 7056, 5644), bd, 1, 1);
    TestDevice& d = Selected();
    EXPECT_EQ(d.CapabilityMask(), all);
    EXPECT_EQ(d.DeviceMaxWriteSpeed, 7056);
    EXPECT_EQ(d.DeviceMaxReadSpeed, 8467);
    EXPECT_EQ(d.GetMaxWriteSpeed(), 7056);
    EXPECT_EQ(d.GetMaxReadSpeed(), 8467);
    EXPECT_EQ(d.GetCurrentWriteSpeed(), 5644);
    // The order of the queries and their bytes.
    std::vector<uint8_t> ops = F().Opcodes();
    // One pass is the default page 2Ah, page 30h, the five features, then the current page 2Ah.
    // The calls above must add up to exactly three passes, so an added or cached query fails here.
    const std::vector<uint8_t> pass = {0x5A, 0x5A, 0x46, 0x46, 0x46, 0x46, 0x46, 0x5A};
    std::vector<uint8_t> three;
    for (int i = 0; i < 3; ++i) three.insert(three.end(), pass.begin(), pass.end());
    EXPECT_EQ(ops, three);
    const fake::Sent& first = F().sent[0];
    EXPECT_EQ(first.Cdb(2), 0xAA);
    EXPECT_EQ(first.Cdb(7), 0x00);
    EXPECT_EQ(first.Cdb(8), 0xFF);
    EXPECT_EQ(F().sent[1].Cdb(2), 0x30);
    EXPECT_EQ(F().sent[1].Cdb(8), 128);
    const fake::Sent& feature = F().sent[2];
    EXPECT_EQ(feature.Cdb(1), 0x02);
    EXPECT_EQ(feature.Cdb(3), 0x2A);
    // The allocation length in the CDB must agree with the SRB's buffer length, 114 in both.
    EXPECT_EQ(feature.Cdb(8), 114);
    EXPECT_EQ(feature.srb.SRB_BufLen, 114u);
    EXPECT_EQ(F().sent[3].Cdb(3), 0x2F);
    EXPECT_EQ(F().sent[4].Cdb(3), 0x3B);
    EXPECT_EQ(F().sent[5].Cdb(3), 0x40);
    EXPECT_EQ(F().sent[6].Cdb(3), 0x41);
    EXPECT_EQ(F().sent[7].Cdb(2), 0x2A);
    EXPECT_EQ(F().sent[7].Cdb(8), 128);
  }
}

TEST_F(CapabilitiesTest, FeaturesWithDataByteZeroGiveReadBitsOnly) {
  Drive(Caps(0x00, 0x00, 0x00, 0, 0, 0), Caps(0x00, 0x00, 0x00, 0, 0, 0), false, 0, 0);
  TestDevice& d = Selected();
  EXPECT_EQ(d.CapabilityMask(), 0x80u | 0x100u | 0x10u | 0x20u);
  // Now both features are refused instead of present with a zero byte. The mask must fall to 0,
  // which shows that a new read does not keep bits from the one before.
  Drive(Caps(0x00, 0x00, 0x00, 0, 0, 0), Caps(0x00, 0x00, 0x00, 0, 0, 0), false, -1, -1);
  EXPECT_TRUE(d.ReadCapabilities());
  EXPECT_EQ(d.CapabilityMask(), 0u);
}

// The double-layer DVD and BD abilities come from their features: DVD+R
// DL from 003Bh (read when present, write with its write bit), DVD-R DL
// writing from the dual-layer bit of 002Fh, BD-RE and BD-R reading and
// writing from the class bitmaps of 0040h and 0041h (BD-RE from feature
// byte 8, BD-R from byte 16).
TEST_F(CapabilitiesTest, DoubleLayerAndBdAbilitiesFromTheirFeatures) {
  // Index 0 of a body is feature byte 4, so index 5 is feature byte 9, the low byte of the BD-RE
  // class 0 bitmap, and index 13 is byte 17, its BD-R counterpart.
  std::vector<uint8_t> bdBoth(20, 0), bdReOnly(20, 0), bdROnly(20, 0), bdNone(20, 0);
  bdBoth[5] = 0x06;     // BD-RE class 0, versions 1 and 2
  bdBoth[12 + 1] = 0x02;  // BD-R class 0, version 1
  bdReOnly[5] = 0x02;
  bdROnly[12 + 1] = 0x02;
  const struct {
    const char* name;
    int dashRw;
    std::map<int, std::vector<uint8_t>> features;
    uint32_t expected;
  } cases[] = {
      {"nothing new", 1, {}, 0},
      {"DVD+R DL read only", -1, {{0x3B, {0x00, 0, 0, 0}}}, cap::ReadDVDPlusRDL},
      {"DVD+R DL written", -1, {{0x3B, {0x01, 0, 0, 0}}}, cap::ReadDVDPlusRDL | cap::WriteDVDPlusRDL},
      {"DVD-R DL written", 0x08 | 0x01, {}, cap::WriteDVDRDL},
      {"BD read both, write BD-RE", -1, {{0x40, bdBoth}, {0x41, bdReOnly}},
       cap::ReadBDR | cap::ReadBDRE | cap::WriteBDRE},
      {"BD write BD-R only", -1, {{0x40, bdROnly}, {0x41, bdROnly}}, cap::ReadBDR | cap::WriteBDR},
      {"BD features without a version", -1, {{0x40, bdNone}, {0x41, bdNone}}, 0},
  };
  // Page 2Ah and feature 002Ah set other bits in these cases too, so only the bits under test are
  // compared.
  const uint32_t newBits = cap::ReadDVDPlusRDL | cap::WriteDVDPlusRDL | cap::WriteDVDRDL | cap::ReadBDR |
                           cap::ReadBDRE | cap::WriteBDR | cap::WriteBDRE;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drive(Caps(0x3F, 0x37, 0x80, 8467, 7056, 5644), Caps(0x3F, 0x37, 0x80, 8467, 7056, 5644), false, 1, c.dashRw,
          c.features);
    TestDevice& d = Selected();
    EXPECT_EQ(d.CapabilityMask() & newBits, c.expected);
  }
}

TEST_F(CapabilitiesTest, ZeroSpeedsBecomeDvdSingleSpeed) {
  Drive(Caps(0x3F, 0x00, 0x00, 0, 0, 0), Caps(0x3F, 0x00, 0x00, 0, 0, 0), false);
  TestDevice& d = Selected();
  EXPECT_EQ(d.GetMaxWriteSpeed(), 1385);
  EXPECT_EQ(d.GetCurrentWriteSpeed(), 1385);
  EXPECT_EQ(d.GetMaxReadSpeed(), 0);
  EXPECT_EQ(d.DeviceMaxWriteSpeed, 1385);
  EXPECT_EQ(d.DeviceMaxReadSpeed, 0);
  // A DVD-RAM writer with no speeds in the defaults counts 1 first.
  Drive(Caps(0x3F, 0x20, 0x00, 0, 0, 0), Caps(0x3F, 0x20, 0x00, 0, 0, 0), false);
  // Only bit 0x20 of b3 differs from the first scene, so the read speed of 1 instead of 0 comes
  // from it.
  EXPECT_TRUE(d.ReadCapabilities());
  EXPECT_EQ(d.DeviceMaxWriteSpeed, 1385);
  EXPECT_EQ(d.DeviceMaxReadSpeed, 1);
}

TEST_F(CapabilitiesTest, FailingModeSenseGivesFalseAndZeroSpeeds) {
  TestDevice& d = Selected();
  // Set after the selection, so that just the explicit read below meets the failure.
  F().byOpcode[0x5A] = fake::Fail(0x05, 0x24, 0x00);
  EXPECT_FALSE(d.ReadCapabilities());
  EXPECT_EQ(d.CapabilityMask(), 0u);
  // The fallback of 1385 does not apply when the page could not be read: the speeds are 0.
  EXPECT_EQ(d.GetMaxWriteSpeed(), 0);
  EXPECT_EQ(d.GetCurrentWriteSpeed(), 0);
  EXPECT_EQ(d.DeviceMaxWriteSpeed, 0);
}

TEST_F(CapabilitiesTest, UnderrunProtectionFromVendorPageOrKnownDrive) {
  Drive(Caps(0x00, 0x01, 0x00, 0, 0, 0), Caps(0x00, 0x01, 0x00, 0, 0, 0), false);
  // Page 30h alone accounts for 0x40000: once it is erased below, the same page 2Ah gives 0x200
  // only.
  F().modePages[0x30] = ModeReply({0x30, 0x02, 0x00, 0x00}, false);
  TestDevice& d = Selected();
  EXPECT_EQ(d.CapabilityMask(), 0x200u | 0x40000u);
  F().modePages.erase(0x30);
  EXPECT_TRUE(d.ReadCapabilities());
  EXPECT_EQ(d.CapabilityMask(), 0x200u);

  // Page 30h is still missing here, so 0x40000 can only come from the inquiry text. The drive is
  // selected again to have the new text looked at.
  F().units[0].inquiry = fake::InquiryData(0x05, "VENDOR", "CD-W512EB");
  d.SetDevice("1:0:0,?:");
  EXPECT_TRUE(d.UnderrunQuirk);
  EXPECT_TRUE(d.ReadCapabilities());
  EXPECT_EQ(d.CapabilityMask(), 0x200u | 0x40000u);
}

TEST_F(CapabilitiesTest, WriteSpeedSendsSetCdSpeedAndStoresEvenOnFailure) {
  TestDevice& d = Selected();
  d.ReadSpeed = 0;
  d.SetWriteSpeed(0);
  d.SetWriteSpeed(1764);
  d.ReadSpeed = 4234;
  F().byOpcode[0xBB] = fake::Fail(0x05, 0x24, 0x00);
  d.SetWriteSpeed(2822);
  EXPECT_EQ(d.WriteSpeed(), 2822);
  auto speeds = F().Of(0xBB);
  ASSERT_EQ(speeds.size(), 3u);
  // CDB bytes 2 and 3 hold the read speed, 4 and 5 the write speed, high byte first. A speed of 0
  // is sent as 0xFFFF; 1764 becomes 06 E4, and 4234 with 2822 becomes 10 8A 0B 06.
  const uint8_t expected[3][4] = {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0x06, 0xE4}, {0x10, 0x8A, 0x0B, 0x06}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(speeds[i].srb.SRB_CDBLen, 12);
    // This is the event notification flag by itself, without a data direction bit, as the command
    // transfers no data.
    EXPECT_EQ(speeds[i].srb.hdr.SRB_Flags, 0x40);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(speeds[i].Cdb(2 + j), expected[i][j]) << i << "," << j;
  }
}

TEST_F(CapabilitiesTest, BufferCapacity) {
  TestDevice& d = Selected();
  // Bytes 4 to 7 are the buffer size and 8 to 11 the free part, high byte first: 00 20 00 00 is
  // 0x200000, or 2 MiB.
  F().byOpcode[0x5C].data = {0, 0x1E, 0, 0, 0x00, 0x20, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
  uint32_t size = 0, free = 0;
  EXPECT_TRUE(d.ReadBufferCapacity(size, free));
  EXPECT_EQ(size, 0x200000u);
  EXPECT_EQ(free, 0x100000u);
  EXPECT_EQ(d.DeviceBufferSize, 0x200000u);
  EXPECT_EQ(d.DeviceFreeBufferSize, 0x100000u);
  const fake::Sent& s = F().sent.back();
  EXPECT_EQ(s.Cdb(8), 0x20);
  EXPECT_EQ(s.srb.SRB_BufLen, 32u);

  // A free length of 0xFFFFFFFF exceeds the buffer of 0x400000 bytes; the device must report the
  // buffer size instead.
  F().byOpcode[0x5C].data = {0, 0x1E, 0, 0, 0x00, 0x40, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(d.ReadBufferCapacity(size, free));
  EXPECT_EQ(d.DeviceFreeBufferSize, 0x400000u);

  // A refused query sets the free size to 0 but keeps the last known buffer size, 0x400000 from
  // the reply before.
  F().byOpcode[0x5C] = fake::Fail(0x05, 0x20, 0x00);
  EXPECT_FALSE(d.ReadBufferCapacity(size, free));
  EXPECT_EQ(d.DeviceFreeBufferSize, 0u);
  EXPECT_EQ(d.DeviceBufferSize, 0x400000u);
}

}  // namespace
