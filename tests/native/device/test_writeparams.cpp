// The write parameters page sent for each disc type, the write-type probe
// at selection, and the pass-through handle switch around load and lock.
#include <cstring>

#include "device_fixture.h"
#include "platform/ptr32.h"
#include "tests/standins/drive_letters.h"

namespace {

// The drive's own page 05h: recognisable bytes everywhere.
std::vector<uint8_t> DrivePage05() {
  // The size is the 2 header bytes plus the 32h (50) declared in byte 1. With A0h plus the index
  // as filler, byte 5 is A5h and byte 20 is B4h, so a byte that gets cleared, shifted or lost on
  // the way shows up in a comparison.
  std::vector<uint8_t> page(52);
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(0xA0 + i);
  page[0] = 0x05;
  page[1] = 0x32;
  return page;
}

// Capabilities page 2Ah with test write (byte 3 bit 2) and underrun
// protection (byte 4 bit 7) as asked.
std::vector<uint8_t> CapsPage(bool testWrite, bool bufe) {
  std::vector<uint8_t> page(28, 0);
  page[0] = 0x2A;
  page[1] = 26;
  page[2] = 0x3F;
  // Without test write the mask ~04h turns 37h into 33h; the mask is a negative int, but the AND
  // with 37h keeps the result within one byte.
  page[3] = 0x37 & (testWrite ? 0xFF : ~0x04);
  page[4] = bufe ? 0x80 : 0x00;
  page[18] = 0x1B;  // 7056 kB/s
  page[19] = 0x90;
  return page;
}

class WriteParamsTest : public DeviceTest {
 protected:
  // Tests call this before Selected(), because the device takes its ability bits from page 2Ah and
  // its quirk from the product name. Both pages get the same reply layout, so the device must find
  // the start of the page in either one.
  void Drive(bool blockDescriptor, bool testWrite, bool bufe, const std::string& product = "CD-RW DRIVE") {
    F().units[0].inquiry = fake::InquiryData(0x05, "VENDOR", product);
    F().modePages[0x05] = ModeReply(DrivePage05(), blockDescriptor);
    F().modePages[0x2A] = ModeReply(CapsPage(testWrite, bufe), blockDescriptor);
  }
  // The page of the last MODE SELECT, after its 8-byte header.
  std::vector<uint8_t> SentPage() {
    auto selects = F().Of(0x55);
    EXPECT_FALSE(selects.empty());
    // EXPECT_FALSE records a failure but runs on, so this return keeps back() from being called on
    // an empty vector.
    if (selects.empty()) return {};
    const fake::Sent& s = selects.back();
    EXPECT_EQ(s.Cdb(1), 0x10);
    EXPECT_EQ(s.Cdb(8), s.dataOut.size());
    EXPECT_EQ(s.dataOut.size(), 60u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.dataOut[i], 0) << "header byte " << i;
    return std::vector<uint8_t>(s.dataOut.begin() + 8, s.dataOut.end());
  }
};

// One row of input and outcome: b2, b3, link and b6 are the values awaited in page bytes 2, 3, 5
// and 6, and packet fills bytes 10 to 13, high byte first. The flag order here differs from the
// argument order of SetWriteParameters.
struct PageCase {
  uint16_t discType;
  bool testWrite, finalize, underrun;
  uint8_t b2, b3, link, b6;
  uint32_t packet;
};

// Expected page: the drive's own bytes, with the ones the device sets.
std::vector<uint8_t> Expected(const PageCase& c) {
  // Bytes 0, 1 and 16 to 51 stay as the drive reported them, so a page built from zeros would fail
  // the comparison.
  std::vector<uint8_t> p = DrivePage05();
  p[2] = c.b2;
  p[3] = c.b3;
  p[4] = 0x08;
  p[5] = c.link;
  p[6] = c.b6;
  p[7] = p[8] = p[9] = 0;
  p[10] = uint8_t(c.packet >> 24);
  p[11] = uint8_t(c.packet >> 16);
  p[12] = uint8_t(c.packet >> 8);
  p[13] = uint8_t(c.packet);
  p[14] = 0x00;
  p[15] = 0x96;  // audio pause 150
  return p;
}

TEST_F(WriteParamsTest, PageForEveryDiscTypeWithAndWithoutBlockDescriptor) {
  const PageCase ordinary[] = {
      {dtUnknown, false, false, false, 0x01, 0xC4, 0, 0, 0},
      {dtCDROM, false, false, false, 0x01, 0xC4, 0, 0, 0},
      {dtCDR, false, false, false, 0x01, 0xC4, 0, 0, 0},
      {dtCDRW, false, false, false, 0x01, 0xC4, 0, 0, 0},
      {dtDVDROM, false, false, false, 0x01, 0xC4, 0, 0, 0},
      {dtDVDR, false, false, false, 0x20, 0xE5, 0x10, 0, 16},  // BUFE off when not asked
      {dtDVDR, false, false, true, 0x60, 0xE5, 0x10, 0, 16},
      {dtDVDRW, false, false, false, 0x01, 0xE4, 0, 0, 0},
      {dtDVDRWRestricted, false, false, false, 0x20, 0xC5, 0x10, 0, 0},
      {dtDVDRWSequential, false, false, false, 0x20, 0xC5, 0x10, 0, 0},
      {dtDVDPlusRW, false, false, false, 0x22, 0x04, 0x10, 0, 0},
      {dtDVDPlusR, false, false, false, 0x22, 0xC4, 0, 0, 16},
      {dtDDCDR, false, false, false, 0x01, 0xC4, 0, 0, 0},
      // The double-layer DVDs take the pages of their single-layer kin.
      {dtDVDPlusRDL, false, false, false, 0x22, 0xC4, 0, 0, 16},
      {dtDVDPlusRDL, false, true, true, 0x62, 0xC4, 0, 0, 16},
      {dtDVDRDL, false, false, true, 0x60, 0xE5, 0x10, 0, 16},
      {dtDVDRDL, false, true, false, 0x20, 0xE5, 0x10, 0, 16},
      // Finalizing or test writing closes the disc to further sessions.
      {dtCDR, false, true, false, 0x01, 0x04, 0, 0, 0},
      {dtCDR, true, false, false, 0x11, 0x04, 0, 0, 0},
      {dtCDR, true, true, true, 0x51, 0x04, 0, 0, 0},
      {dtCDR, false, false, true, 0x41, 0xC4, 0, 0, 0},
      {dtDVDR, true, true, true, 0x70, 0xE5, 0x10, 0, 16},
      {dtDVDPlusR, true, true, true, 0x72, 0xC4, 0, 0, 16},
      {dtDVDPlusRW, true, true, true, 0x72, 0x04, 0x10, 0, 0},
      // Never underrun protection on DVD-RW; the test-write bit as asked (a
      // test write on a restricted-overwrite disc is refused before the page).
      {dtDVDRWRestricted, true, true, true, 0x30, 0xC5, 0x10, 0, 0},
      {dtDVDRWSequential, true, false, true, 0x30, 0xC5, 0x10, 0, 0},
  };
  for (bool blockDescriptor : {false, true}) {
    Drive(blockDescriptor, true, true);
    TestDevice& d = Selected();
    ASSERT_EQ(d.CapabilityMask() & (cap::TestWrite | cap::UnderrunProtection), cap::TestWrite | cap::UnderrunProtection);
    for (const PageCase& c : ordinary) {
      SCOPED_TRACE(testing::Message() << "type " << c.discType << " test " << c.testWrite << " finalize "
                                      << c.finalize << " bufe " << c.underrun << " descriptor " << blockDescriptor);
      F().sent.clear();
      EXPECT_TRUE(d.SetWriteParameters(c.testWrite, c.underrun, c.discType, c.finalize));
      ASSERT_EQ(F().Opcodes(), (std::vector<uint8_t>{0x5A, 0x55}));
      const fake::Sent& sense = F().sent[0];
      EXPECT_EQ(sense.Cdb(2), 0x05);
      EXPECT_EQ((sense.Cdb(7) << 8) | sense.Cdb(8), 512);
      EXPECT_EQ(SentPage(), Expected(c));
    }
  }
}

TEST_F(WriteParamsTest, DriveWithoutTestWriteOrUnderrunAbilityNeverGetsTheBits) {
  Drive(false, false, false);
  TestDevice& d = Selected();
  d.FinalizeDisc = false;
  // Byte 2 stays at 01h instead of 51h, as the drive reports neither ability. Byte 3 is still 04h:
  // asking for a test write closes the disc to further sessions even though the bit itself is
  // dropped.
  EXPECT_TRUE(d.SetWriteParameters(true, true, dtCDR, false));
  EXPECT_EQ(SentPage(), Expected({dtCDR, true, false, true, 0x01, 0x04, 0, 0, 0}));
}

TEST_F(WriteParamsTest, LinkSizeQuirkSetsBit20OfByte2) {
  // The second name has two spaces before the model, and they count: the same words with one
  // space, tried after the loop, must not set the quirk.
  for (const char* product : {"CRX175E", "CD-RW  CRX800E"}) {
    SCOPED_TRACE(product);
    Drive(false, false, false, product);
    TestDevice& d = Selected();
    EXPECT_TRUE(d.LinkSizeQuirk);
    d.SetWriteParameters(false, false, dtCDR, false);
    EXPECT_EQ(SentPage(), Expected({dtCDR, false, false, false, 0x21, 0xC4, 0, 0, 0}));
    d.SetWriteParameters(false, false, dtDVDPlusRW, false);
    // The base 22h already contains 20h, so the quirk changes nothing for this disc type.
    EXPECT_EQ(SentPage(), Expected({dtDVDPlusRW, false, false, false, 0x22, 0x04, 0x10, 0, 0}));
    F().sent.clear();
  }
  Drive(false, false, false, "CD-RW CRX800E");
  EXPECT_FALSE(Selected().LinkSizeQuirk);
}

// BD is recorded without a write parameters page: nothing is sent, for a
// burn, a space query or an erase alike.
TEST_F(WriteParamsTest, BdSendsNoPage) {
  Drive(false, true, true);
  TestDevice& d = Selected();
  for (uint16_t type : {dtBDR, dtBDRE}) {
    for (bool finalize : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " finalize " << finalize);
      F().sent.clear();
      EXPECT_TRUE(d.SetWriteParameters(false, true, type, finalize));
      EXPECT_TRUE(F().sent.empty());
    }
  }
}

TEST_F(WriteParamsTest, DvdRamSendsNothingAndFailingSenseSendsNoPage) {
  Drive(false, false, false);
  TestDevice& d = Selected();
  EXPECT_TRUE(d.SetWriteParameters(false, true, dtDVDRAM, false));
  EXPECT_TRUE(F().sent.empty());
  // With the stored page gone and opcode 5Ah failing, the device has no drive page to start from,
  // so neither SetWriteParameters nor the probe may send one.
  F().modePages.erase(0x05);
  F().byOpcode[0x5A] = fake::Fail(0x05, 0x24, 0x00);
  EXPECT_FALSE(d.SetWriteParameters(false, true, dtCDR, false));
  EXPECT_TRUE(F().Of(0x55).empty());
  EXPECT_FALSE(d.TryWriteType(2));
  EXPECT_TRUE(F().Of(0x55).empty());
}

TEST_F(WriteParamsTest, SelectionProbesRawThenSessionThenTrackAtOnce) {
  for (bool blockDescriptor : {false, true}) {
    SCOPED_TRACE(blockDescriptor);
    Drive(blockDescriptor, true, true);
    dev.reset(new TestDevice);
    ASSERT_TRUE(dev->InitASPI(true, ""));
    F().sent.clear();
    dev->SetDevice("1:0:0,?: VENDOR");
    // Identity first, then three MODE SENSE / MODE SELECT pairs.
    std::vector<uint8_t> ops = F().Opcodes();
    // This has to be an ASSERT: with fewer than six opcodes, ops.end() - 6 would point before the
    // start of the vector.
    ASSERT_GE(ops.size(), 6u);
    std::vector<uint8_t> tail(ops.end() - 6, ops.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x5A, 0x55, 0x5A, 0x55, 0x5A, 0x55}));
    auto selects = F().Of(0x55);
    ASSERT_EQ(selects.size(), 3u);
    const uint8_t writeType[3] = {0x03, 0x02, 0x01};
    const uint8_t blockType[3] = {0x01, 0x00, 0x00};
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> page(selects[i].dataOut.begin() + 8, selects[i].dataOut.end());
      // Each probe is expected to start from the drive's own page, not from the previous probe's.
      // Bytes 5 to 7 and 10 to 13 keep their pattern here, unlike in the page SetWriteParameters
      // sends.
      std::vector<uint8_t> expected = DrivePage05();
      expected[2] = writeType[i];
      expected[3] = 0;
      expected[4] = blockType[i];
      expected[8] = expected[9] = 0;
      expected[14] = 0;
      expected[15] = 150;
      EXPECT_EQ(page, expected) << "probe " << i;
    }
    // The probes leave their last value behind, so a freshly selected device stands at track at
    // once.
    EXPECT_EQ(dev->WriteParameters().WriteType, 0x01);
  }
}

// A drive page longer than 245 bytes: the probe sends it whole, and the
// CDB's list length (bytes 7-8) says as much as the list holds.
TEST_F(WriteParamsTest, LongDrivePageGoesOutWithItsWholeLength) {
  // The 2 header bytes plus the FEh (254) declared in byte 1 make 256, and the 8-byte list header
  // brings the total to 264, or 0108h. A length kept in one byte would come out as 08h.
  std::vector<uint8_t> page(256, 0x5C);
  page[0] = 0x05;
  page[1] = 0xFE;
  F().modePages[0x05] = ModeReply(page, false);
  Selected();
  ASSERT_TRUE(dev->TryWriteType(2));
  auto selects = F().Of(0x55);
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(selects[0].srb.SRB_BufLen, 264u);
  EXPECT_EQ(selects[0].Cdb(7), 0x01);
  EXPECT_EQ(selects[0].Cdb(8), 0x08);
  EXPECT_EQ(selects[0].dataOut.size(), 264u);
  EXPECT_EQ(selects[0].dataOut[8 + 255], 0x5C);
}

// A fake pass-through CD-ROM at E: answering every command with success.
class OneDrive : public standin::FakeDriveProvider {
 public:
  platform::DriveKind Kind(char letter) override {
    return letter == 'E' ? platform::DriveKind::CdRom : platform::DriveKind::NoRootDir;
  }
  bool Open(char letter, platform::DeviceOpen) override { return letter == 'E'; }
  bool Control(char, uint32_t code, void* in, uint32_t, void* out, uint32_t, uint32_t* returned) override {
    // The address query is answered apart because its output is a SCSI_ADDRESS; other codes are
    // taken to carry a pass-through block in the input buffer.
    if (code == aspi::IOCTL_SCSI_GET_ADDRESS) {
      auto* a = static_cast<aspi::SCSI_ADDRESS*>(out);
      a->PortNumber = 2;
      a->TargetId = 1;
      a->Lun = 0;
      return true;
    }
    auto* block = static_cast<aspi::PassThroughBlock*>(in);
    // INQUIRY (12h) is the one command given data. The block holds a packed pointer, which has to
    // be unpacked before memory is written through it.
    if (block->sptd.Cdb[0] == 0x12) {
      auto* data = static_cast<uint8_t*>(platform::UnpackPointer(block->sptd.DataBuffer));
      auto inq = fake::InquiryData(0x05, "PT", "DRIVE");
      std::memcpy(data, inq.data(), inq.size());
    }
    block->sptd.ScsiStatus = 0;
    if (returned) *returned = sizeof *block;
    return true;
  }
};

TEST_F(DeviceTest, LoadAndLockKeepThePassThroughHandleOpenUntilReleased) {
  OneDrive drive;
  // The provider has to be in place before InitASPI, which picks the transport and finds the
  // drives; the name and list size asserted below confirm that the pass-through path is in use.
  standin::SetFakeDriveProvider(&drive);
  dev.reset(new TestDevice);
  ASSERT_TRUE(dev->InitASPI(true, ""));
  ASSERT_EQ(aspi::TransportName(), "PTASPI32");
  ASSERT_EQ(dev->DeviceList.size(), 1u);
  dev->SetDevice(dev->DeviceList[0]);
  ASSERT_TRUE(dev->DeviceSelected());
  const int before = standin::OpenDeviceCount();

  EXPECT_TRUE(dev->TestUnitReady(5000));
  EXPECT_EQ(standin::OpenDeviceCount(), before);  // closed after each command
  EXPECT_TRUE(dev->LoadEject(false));
  EXPECT_EQ(standin::OpenDeviceCount(), before);  // released around the load itself
  EXPECT_TRUE(dev->TestUnitReady(5000));
  // The load switched the device to keeping its handle but left none open itself, so this command
  // is the first to leave one.
  EXPECT_EQ(standin::OpenDeviceCount(), before + 1);  // kept from here on
  EXPECT_TRUE(dev->TestUnitReady(5000));
  EXPECT_EQ(standin::OpenDeviceCount(), before + 1);
  EXPECT_TRUE(dev->AllowMediumRemoval(false));  // lock: no release before
  EXPECT_EQ(standin::OpenDeviceCount(), before + 1);
  EXPECT_TRUE(dev->AllowMediumRemoval(true));  // unlock: released around it, kept after
  // Unlocking drops the kept handle, which brings the count back to the start until the next
  // command opens one again.
  EXPECT_EQ(standin::OpenDeviceCount(), before);
  EXPECT_TRUE(dev->TestUnitReady(5000));
  EXPECT_EQ(standin::OpenDeviceCount(), before + 1);
  dev->SetReleaseHandle(true);
  EXPECT_TRUE(dev->TestUnitReady(5000));
  EXPECT_EQ(standin::OpenDeviceCount(), before);
  // The transport is shut down while the provider is still set, and the provider is unset before
  // drive, a local object, goes out of scope.
  aspi::ShutdownTransport();
  standin::SetFakeDriveProvider(nullptr);
}

}  // namespace
