// The pass-through emulation: drive table and virtual adapter, the
// emulated host-adapter inquiry, device type and INQUIRY, the requests it
// sends to a drive, and how the loader chooses the transport.
#include <cstring>

#include "device/passthrough_emulation.h"
#include "device_fixture.h"
#include "fake_drives.h"
#include "platform/library.h"
#include "tests/standins/drive_letters.h"

namespace {

// Adds a set of fake drive letters to the device fixture. A test fills drives first and then scans
// or loads, because the drive table is built once and later letters would not be seen until it is
// released.
class SptiTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The provider holds a pointer to the member drives, so it is set only once the base is ready
    // and TearDown withdraws it before the fixture is destroyed.
    standin::SetFakeDriveProvider(&drives);
  }
  void TearDown() override {
    // The base goes first, so whatever it still closes finds the fake drives in place.
    DeviceTest::TearDown();
    standin::SetFakeDriveProvider(nullptr);
  }
  // Builds a zeroed request with a ten-byte command. Shorter commands set SRB_CDBLen afterwards.
  // The record stores only the address of buf, so the buffer must live until the request is sent.
  aspi::SRB_ExecSCSICmd Exec(uint8_t ha, uint8_t target, uint8_t op, uint8_t flags, void* buf, uint32_t len) {
    aspi::SRB_ExecSCSICmd s;
    std::memset(&s, 0, sizeof s);
    s.hdr.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    s.hdr.SRB_HaId = ha;
    s.hdr.SRB_Flags = flags;
    s.SRB_Target = target;
    s.SRB_CDBLen = 10;
    s.SRB_SenseLen = 24;
    s.SRB_BufLen = len;
    s.SRB_BufPointer = platform::PackPointer(buf);
    s.CDBByte[0] = op;
    return s;
  }
  fake::Drives drives;
};

TEST_F(SptiTest, UnitsWithoutAddressShareAVirtualAdapterAfterTheRealOnes) {
  drives.letters['E'] = fake::Letter();
  drives.letters['F'] = fake::Letter();
  fake::Letter real;
  real.hasAddress = true;
  real.port = 0;
  real.target = 3;
  real.lun = 0;
  drives.letters['G'] = real;
  fake::Letter notCd;
  notCd.cdrom = false;
  drives.letters['H'] = notCd;
  fake::Letter closed;
  closed.opens = false;
  drives.letters['I'] = closed;

  EXPECT_EQ(spti::ScanDrives(), 3);
  EXPECT_EQ(spti::AdapterCount(), 2);
  EXPECT_EQ(spti::DriveLetter(1, 0, 0), 'E');
  EXPECT_EQ(spti::DriveLetter(1, 1, 0), 'F');
  EXPECT_EQ(spti::DriveLetter(0, 3, 0), 'G');
  // 0x7F is the answer for an address without a drive.
  EXPECT_EQ(spti::DriveLetter(1, 2, 0), 0x7F);
  // The high byte is the status, 0x01 for success, and the low byte the number of adapters, 2.
  EXPECT_EQ(spti::GetSupportInfo(), 0x0102u);
  EXPECT_EQ(spti::ScanDrives(), 0);  // built once

  // The probe: INQUIRY of 96 bytes, data in, 120 seconds, sense at 48.
  ASSERT_GE(drives.blocks.size(), 3u);
  const aspi::SCSI_PASS_THROUGH_DIRECT& p = drives.blocks[0].sptd;
  // The block is 44 bytes long because its two-pointer-free layout uses 32-bit addresses; the
  // sense area starts 4 bytes after it, at 48.
  EXPECT_EQ(p.Length, 44);
  EXPECT_EQ(p.CdbLength, 6);
  EXPECT_EQ(p.SenseInfoLength, 24);
  EXPECT_EQ(p.DataIn, 1);
  EXPECT_EQ(p.DataTransferLength, 96u);
  EXPECT_EQ(p.TimeOutValue, 120u);
  EXPECT_EQ(p.SenseInfoOffset, 48u);
  const uint8_t inquiryCdb[6] = {0x12, 0, 0, 0, 0x60, 0};
  EXPECT_EQ(std::memcmp(p.Cdb, inquiryCdb, 6), 0);
  // Each handle opened for a probe must be closed again, or the drives would stay in use after the
  // scan.
  EXPECT_EQ(standin::OpenDeviceCount(), 0);

  EXPECT_TRUE(spti::Release());
  EXPECT_FALSE(spti::Scanned());
  // After the release there are no adapters to count: status 0xE8 and a count of zero.
  EXPECT_EQ(spti::GetSupportInfo(), 0xE800u);
}

TEST_F(SptiTest, HostAdapterInquiryAndDeviceType) {
  drives.letters['E'] = fake::Letter();
  ASSERT_EQ(spti::ScanDrives(), 1);
  aspi::SRB_HAInquiry ha;
  // The fill makes untouched bytes visible, so the zeros expected below must have been written by
  // the call.
  std::memset(&ha, 0xCC, sizeof ha);
  ha.hdr.SRB_Cmd = aspi::SC_HA_INQUIRY;
  ha.hdr.SRB_HaId = 0;
  EXPECT_EQ(spti::SendCommand(&ha), aspi::SS_COMP);
  EXPECT_EQ(ha.HA_Count, 2);  // adapter 0 and the virtual adapter 1
  EXPECT_EQ(ha.HA_SCSI_ID, 7);
  // The sixteen characters fill the field without a terminating zero, so the string is built with
  // an explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ha.HA_ManagerId), 16), spti::kManagerId);
  EXPECT_EQ(std::strlen(spti::kManagerId), 16u);
  const uint8_t id[16] = {'S', 'P', 'T', 'I', ' ', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(ha.HA_Identifier, id, 16), 0);
  EXPECT_EQ(ha.HA_Unique[0], 7);
  EXPECT_EQ(ha.HA_Unique[3], 8);
  uint32_t maxTransfer;
  std::memcpy(&maxTransfer, ha.HA_Unique + 4, 4);
  // 16711680 is 0xFF0000, or 255 times 64 KB.
  EXPECT_EQ(maxTransfer, 16711680u);
  for (int i : {1, 2, 8, 9, 10, 11, 12}) EXPECT_EQ(ha.HA_Unique[i], 0) << i;

  ha.hdr.SRB_HaId = 1;
  EXPECT_EQ(spti::SendCommand(&ha), aspi::SS_COMP);
  EXPECT_EQ(ha.HA_Identifier[5], '1');
  // Adapters are numbered from 0, so with a count of 2 the number 2 is the first invalid one.
  ha.hdr.SRB_HaId = 2;
  EXPECT_EQ(spti::SendCommand(&ha), aspi::SS_INVALID_HA);

  aspi::SRB_GDEVBlock dt;
  std::memset(&dt, 0, sizeof dt);
  dt.hdr.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
  dt.hdr.SRB_HaId = 1;
  dt.SRB_Target = 0;
  EXPECT_EQ(spti::SendCommand(&dt), aspi::SS_COMP);
  EXPECT_EQ(dt.SRB_DeviceType, 0x05);
  dt.SRB_Target = 1;
  EXPECT_EQ(spti::SendCommand(&dt), aspi::SS_NO_DEVICE);
  // Type 0x1F, unknown device, is written along with the error status.
  EXPECT_EQ(dt.SRB_DeviceType, 0x1F);

  EXPECT_EQ(spti::SendCommand(nullptr), aspi::SS_ERR);
  aspi::SRB_Header other{};
  other.SRB_Cmd = 0x05;
  EXPECT_EQ(spti::SendCommand(&other), aspi::SS_ERR);
}

TEST_F(SptiTest, InquiryIsAnsweredFromTheTableWithExactly36Bytes) {
  fake::Letter e;
  e.inquiry = fake::InquiryData(0x05, "TABLEVND", "FROM THE TABLE", "9.99");
  drives.letters['E'] = e;
  ASSERT_EQ(spti::ScanDrives(), 1);
  // Counts the requests of the scan itself, so that the check below can show that none was added.
  const size_t probes = drives.blocks.size();
  uint8_t buf[128];
  std::memset(buf, 0xAA, sizeof buf);
  aspi::SRB_ExecSCSICmd s = Exec(1, 0, 0x12, 0x48, buf, 128);
  s.SRB_CDBLen = 6;
  s.CDBByte[4] = 128;
  EXPECT_EQ(spti::SendCommand(&s), aspi::SS_COMP);
  EXPECT_EQ(std::memcmp(buf, e.inquiry.data(), 36), 0);
  // The caller offered 128 bytes but only 36 are written; the rest must keep the fill pattern.
  for (size_t i = 36; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xAA) << i;
  EXPECT_EQ(drives.blocks.size(), probes);  // the drive was not asked

  // A caller's buffer shorter than 36 bytes is not overrun.
  uint8_t small[40];
  std::memset(small, 0xAA, sizeof small);
  // The smaller of the buffer length and 36 is copied, here 8 bytes, so byte 8 keeps its fill.
  aspi::SRB_ExecSCSICmd t = Exec(1, 0, 0x12, 0x48, small, 8);
  EXPECT_EQ(spti::SendCommand(&t), aspi::SS_COMP);
  EXPECT_EQ(std::memcmp(small, e.inquiry.data(), 8), 0);
  EXPECT_EQ(small[8], 0xAA);

  aspi::SRB_ExecSCSICmd missing = Exec(1, 5, 0x12, 0x48, buf, 128);
  EXPECT_EQ(spti::SendCommand(&missing), aspi::SS_NO_DEVICE);
}

TEST_F(SptiTest, CommandsGoToTheDriveWithTheirDirection) {
  drives.letters['E'] = fake::Letter();
  ASSERT_EQ(spti::ScanDrives(), 1);
  drives.blocks.clear();
  uint8_t buf[64] = {};
  // The direction bits 0x08 and 0x10 become 1 for data in and 0 for data out, and neither becomes
  // 2, unspecified. The event flag 0x40 makes no difference.
  struct {
    uint8_t flags;
    uint8_t dataIn;
  } cases[] = {{0x40, 2}, {0x00, 2}, {0x48, 1}, {0x08, 1}, {0x50, 0}, {0x10, 0}};
  for (auto c : cases) {
    aspi::SRB_ExecSCSICmd s = Exec(1, 0, 0x25, c.flags, buf, 8);
    s.CDBByte[1] = 0x1F;
    // Marks the second and the last of the ten command bytes, so a copy that is cut short or
    // shifted would show.
    s.CDBByte[9] = 0x77;
    EXPECT_EQ(spti::SendCommand(&s), aspi::SS_COMP);
    const aspi::SCSI_PASS_THROUGH_DIRECT& p = drives.blocks.back().sptd;
    EXPECT_EQ(p.DataIn, c.dataIn) << int(c.flags);
    EXPECT_EQ(p.Length, 44);
    EXPECT_EQ(p.CdbLength, 10);
    EXPECT_EQ(p.SenseInfoLength, 24);
    EXPECT_EQ(p.DataTransferLength, 8u);
    EXPECT_EQ(p.TimeOutValue, 120u);
    EXPECT_EQ(p.DataBuffer, s.SRB_BufPointer);
    EXPECT_EQ(p.SenseInfoOffset, 48u);
    EXPECT_EQ(p.Cdb[0], 0x25);
    EXPECT_EQ(p.Cdb[1], 0x1F);
    EXPECT_EQ(p.Cdb[9], 0x77);
    EXPECT_EQ(p.Cdb[10], 0);
  }
  EXPECT_EQ(standin::OpenDeviceCount(), 0);
}

TEST_F(SptiTest, FailuresCarryTargetStatusAndSense) {
  fake::Letter e;
  e.scsiStatus = 0x02;
  e.sense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x01};
  drives.letters['E'] = e;
  fake::Letter f;
  f.controlFails = true;
  drives.letters['F'] = f;
  fake::Letter g;
  drives.letters['G'] = g;
  ASSERT_EQ(spti::ScanDrives(), 2);  // F fails its probe
  // Targets are given only to drives that passed the probe, so G moves up to target 1 behind E.
  ASSERT_EQ(spti::DriveLetter(1, 1, 0), 'G');
  uint8_t buf[8] = {};

  aspi::SRB_ExecSCSICmd s = Exec(1, 0, 0x00, 0x40, buf, 0);
  EXPECT_EQ(spti::SendCommand(&s), aspi::SS_ERR);
  EXPECT_EQ(s.SRB_TargStat, 0x02);
  EXPECT_EQ(s.SRB_HaStat, 0);
  EXPECT_EQ(s.SenseArea[12], 0x3A);
  EXPECT_EQ(s.SenseArea[13], 0x01);

  // A drive that no longer opens: SS_ERR, no target status, no sense.
  drives.letters['G'].opens = false;
  aspi::SRB_ExecSCSICmd t = Exec(1, 1, 0x00, 0x40, buf, 0);
  EXPECT_EQ(spti::SendCommand(&t), aspi::SS_ERR);
  EXPECT_EQ(t.SRB_TargStat, 0);
  EXPECT_EQ(t.SenseArea[0], 0);
}

TEST_F(SptiTest, LoaderPrefersTheEmulationAndUnloadKeepsIt) {
  drives.letters['E'] = fake::Letter();
  EXPECT_TRUE(aspi::LoadASPI(true, ""));
  EXPECT_EQ(aspi::TransportName(), "PTASPI32");
  EXPECT_TRUE(aspi::UnloadASPI());
  // Unloading leaves the emulation usable, unlike the library in the next test.
  EXPECT_TRUE(aspi::Loaded());
  EXPECT_EQ(F().supportInfoCalls, 0);  // the library was never asked
  // Reload builds the table again and keeps the emulation.
  EXPECT_TRUE(aspi::ReloadASPI());
  EXPECT_TRUE(aspi::Loaded());
  EXPECT_EQ(aspi::TransportName(), "PTASPI32");
  EXPECT_TRUE(spti::Scanned());
}

TEST_F(SptiTest, LibraryWhenNoDriveAnswersOrWhenNotPreferred) {
  drives.letters['E'] = fake::Letter();
  EXPECT_TRUE(aspi::LoadASPI(false, ""));
  EXPECT_EQ(aspi::TransportName(), "WNASPI32.DLL");
  EXPECT_EQ(F().supportInfoCalls, 1);
  EXPECT_TRUE(aspi::UnloadASPI());
  EXPECT_FALSE(aspi::Loaded());
  // Clears the transport so that the next load has to choose afresh.
  aspi::ShutdownTransport();

  drives.letters.clear();
  EXPECT_TRUE(aspi::LoadASPI(true, ""));
  EXPECT_EQ(aspi::TransportName(), "WNASPI32.DLL");
  // Reload while the library is in use loads it again.
  EXPECT_TRUE(aspi::ReloadASPI());
  EXPECT_TRUE(aspi::Loaded());
  EXPECT_EQ(aspi::TransportName(), "WNASPI32.DLL");
  // The first load, the second one and the reload make three.
  EXPECT_EQ(F().supportInfoCalls, 3);  // once per load
}

TEST_F(SptiTest, LibraryMissingAnEntryPointIsNotATransport) {
  for (bool withInfo : {false, true}) {
    SCOPED_TRACE(withInfo);
    aspi::ShutdownTransport();
    // Each round offers just one of the two entry points, so the library has to be refused
    // whichever is absent.
    F().Reset(withInfo, !withInfo);
    // A unit is present, so the empty device list can only come from the refused library.
    F().units.push_back({1, 0, 0, fake::InquiryData(0x05, "VENDOR", "CD-RW DRIVE")});
    dev.reset(new TestDevice);
    EXPECT_FALSE(dev->InitASPI(true, ""));
    EXPECT_FALSE(dev->ASPIInitialized());
    EXPECT_TRUE(dev->DeviceList.empty());
    dev->SelectAddress(1, 0, 0);
    EXPECT_FALSE(dev->TestUnitReady(5000));
    EXPECT_EQ(aspi::SendCommand(nullptr), aspi::SS_ERR);
    EXPECT_EQ(F().sendCalls, 0);
    EXPECT_EQ(F().supportInfoCalls, 0);
  }
}

TEST_F(SptiTest, NothingToLoad) {
  // No drive letters are set either, so neither the emulation nor the library is available.
  platform::UnregisterBuiltinLibrary("WNASPI32.DLL");
  dev.reset(new TestDevice);
  EXPECT_FALSE(dev->InitASPI(true, ""));
  EXPECT_FALSE(dev->ASPIInitialized());
  EXPECT_EQ(aspi::TransportName(), "");
  EXPECT_TRUE(dev->DeviceList.empty());
}

TEST_F(SptiTest, DeviceListThroughTheEmulation) {
  fake::Letter e;
  e.inquiry = fake::InquiryData(0x05, "ACME", "WRITER 52X", "1.0A");
  drives.letters['E'] = e;
  fake::Letter f;
  f.inquiry = fake::InquiryData(0x04, "WORMCO", "ONCE");
  drives.letters['F'] = f;
  dev.reset(new TestDevice);
  ASSERT_TRUE(dev->InitASPI(true, ""));
  // Both drives sit on the virtual adapter 1; adapter 0 counts although it has no drive.
  EXPECT_EQ(dev->HostAdapterCount, 2);
  ASSERT_EQ(dev->DeviceList.size(), 2u);
  EXPECT_EQ(dev->DeviceList[0], "1:0:0,E: ACME    WRITER 52X      1.0A");
  // Vendor and product are padded to 8 and 16 characters. Type 0x04 is marked as not supported,
  // yet SetDevice below still accepts the entry.
  EXPECT_EQ(dev->DeviceList[1], "1:1:0,F: WORMCO  ONCE            1.00 (not supported)");
  dev->SetDevice(dev->DeviceList[0]);
  ASSERT_TRUE(dev->DeviceSelected());
  EXPECT_EQ(dev->GetDriveLetter(), 'E');
  dev->SetDevice(dev->DeviceList[1]);
  EXPECT_TRUE(dev->DeviceSelected());
  EXPECT_EQ(dev->GetDriveLetter(), 'F');
  dev->SelectAddress(1, 5, 0);
  EXPECT_EQ(dev->GetDriveLetter(), 0x7F);
}

}  // namespace
