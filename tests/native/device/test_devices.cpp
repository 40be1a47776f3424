// Device list, selection and the known-drive list.
#include <set>

#include "device_fixture.h"
#include "fake_drives.h"
#include "tests/standins/drive_letters.h"

namespace {

// One row: an identity and the flags that selecting such a drive must leave behind.
struct KnownDrive {
  const char* vendor;
  const char* product;  // the 16-character field as the drive reports it
  bool underrun, linkSize, slowFamily, immediateClose, slowDrive;
};

TEST_F(DeviceTest, KnownDriveFlagsAreSetAndClearedOnEverySelection) {
  // The rows run on one device in turn, so a flag left over from the row before would fail the
  // next. Near misses show how exact the match is: one letter more after CD-W512EB, or one space
  // less before CRX800E, and the drive is not recognised.
  const KnownDrive drives[] = {
      {"ACME", "CD-W512EB       ", true, false, false, true, false},
      {"ACME", "CD-W512EBX      ", false, false, false, true, false},
      {"ACME", "CRX175E         ", false, true, false, true, false},
      {"ACME", "CD-RW  CRX800E  ", false, true, false, true, false},
      {"ACME", "CD-RW CRX800E   ", false, false, false, true, false},
      {"ACME", "UJDA755 DVD/CDRW", false, false, true, true, false},
      {"TDK", "CDRW121032      ", false, false, true, true, false},
      {"TDKX", "WRITER          ", false, false, true, true, false},
      {"TD", "WRITER          ", false, false, false, true, false},  // two letters: treated as five spaces
      {"ACME", "CDRW321040X     ", false, false, false, false, false},
      {"ACME", "DVD-RW  DVR-104 ", false, false, false, true, true},
      {"ACME", "DVD-RW  DVR-103 ", false, false, false, true, true},
      {"ACME", "DVD-RW DVR-104  ", false, false, false, true, false},
      {"ACME", "DVD-RW  DVR-1040", false, false, false, true, false},
      {"ACME", "PLAIN WRITER    ", false, false, false, true, false},
  };
  TestDevice& d = Selected();
  for (const KnownDrive& k : drives) {
    SCOPED_TRACE(std::string(k.vendor) + "/" + k.product);
    F().units[0].inquiry = fake::InquiryData(0x05, k.vendor, k.product);
    // Selecting reads the INQUIRY data again, which is how the changed unit is noticed; the text
    // after the address plays no part.
    d.SetDevice("1:0:0,E: whatever");
    ASSERT_TRUE(d.DeviceSelected());
    EXPECT_EQ(d.UnderrunQuirk, k.underrun);
    EXPECT_EQ(d.LinkSizeQuirk, k.linkSize);
    // This flag and ImmediateSessionClose are not members of the device: they are shared by the
    // process and hold the values of the last selection.
    EXPECT_EQ(SlowReadyFamily.load(), k.slowFamily);
    EXPECT_EQ(ImmediateSessionClose.load(), k.immediateClose);
    EXPECT_EQ(d.SlowReadyDrive, k.slowDrive);
  }
}

TEST_F(DeviceTest, ControlCharactersInTheIdentityBecomeSpaces) {
  auto inq = fake::InquiryData(0x05, "ACME", "DVD-RW  DVR-104");
  // Byte 31 is the last of the product field (16 to 31). The drive is still recognised, so the
  // zero must be turned into a space before the names are compared.
  inq[31] = 0x00;  // the product field ends in a zero byte instead of a space
  F().units[0].inquiry = inq;
  TestDevice& d = Selected();
  EXPECT_TRUE(d.SlowReadyDrive);
  EXPECT_EQ(d.InquiryData()[31], ' ');
}

TEST_F(DeviceTest, SelectionOfBadLinesDeselectsWithTheMessage) {
  // A unit that answers but is a hard disk (type 0), so its line fails on the device type and not
  // on a missing unit.
  F().units.push_back({1, 1, 0, fake::InquiryData(0x00, "DISK", "HARD DISK")});
  TestDevice& d = Selected();
  int changes = 0;
  // Set after Selected(), so the first selection is not counted.
  d.OnDeviceChange = [&](void* sender) {
    EXPECT_EQ(sender, &d);
    ++changes;
  };
  Messages();
  struct {
    const char* line;
    bool message;
  } bad[] = {{"", false}, {"1:0", true}, {"x:0:0,E: DRIVE", true}, {"1:y:0,E:", true},
             {"1:0:z,E:", true}, {"1:1:0,E: HARD DISK", true}, {"1:5:0,E: MISSING", true}};
  for (auto b : bad) {
    SCOPED_TRACE(b.line);
    // Each bad line starts from a good selection; otherwise the checks below could pass on a
    // device that was already deselected.
    d.SetDevice("1:0:0,E:");
    ASSERT_TRUE(d.DeviceSelected());
    messages.clear();
    d.SetDevice(b.line);
    EXPECT_FALSE(d.DeviceSelected());
    // 0xFE in all three parts marks that nothing is selected.
    EXPECT_EQ(d.CurrentAdapter(), 0xFE);
    EXPECT_EQ(d.CurrentTarget(), 0xFE);
    EXPECT_EQ(d.CurrentLun(), 0xFE);
    EXPECT_EQ(d.CurrentDevice, "");
    if (b.message) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], "INVALID DEVICE ID / NOT A CD OR DVD DRIVE");
      EXPECT_EQ(types.back(), 0);
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
  EXPECT_EQ(changes, int(sizeof bad / sizeof bad[0]));  // once per good selection only
}

TEST_F(DeviceTest, SelectionReadsOnlyTheThreeDigits) {
  // Type 4, a write-once device, is accepted like a CD/DVD unit.
  F().units.push_back({1, 2, 3, fake::InquiryData(0x04, "WORM", "ONCE")});
  TestDevice& d = Selected();
  d.SetDevice("1:2:3,Q: anything at all (not supported)");
  EXPECT_TRUE(d.DeviceSelected());
  EXPECT_EQ(d.CurrentAdapter(), 1);
  EXPECT_EQ(d.CurrentTarget(), 2);
  EXPECT_EQ(d.CurrentLun(), 3);
  // The line is kept as given, although its text does not match the unit's identity.
  EXPECT_EQ(d.CurrentDevice, "1:2:3,Q: anything at all (not supported)");
}

// Adapters from 10 on have two digits in their lines (the pass-through
// emulation numbers adapters by the system's SCSI ports): such a line
// selects its own unit, not the one its first digits would name.
TEST_F(DeviceTest, LinesOfAdaptersFromTenOnSelectTheirUnit) {
  // Twelve adapters are numbered 0 to 11, so the scan reaches adapter 11. The unit at 1:1:0 is
  // there to be picked wrongly if a digit were lost.
  F().haCount = 12;
  F().units.push_back({11, 1, 0, fake::InquiryData(0x05, "VENDOR", "USB WRITER")});
  F().units.push_back({1, 1, 0, fake::InquiryData(0x05, "VENDOR", "OTHER WRITER")});
  TestDevice& d = Selected();
  d.ScanDevices();
  std::string line;
  for (const std::string& l : d.DeviceList)
    if (l.rfind("11:1:0,", 0) == 0) line = l;
  ASSERT_FALSE(line.empty());
  d.SetDevice(line);
  ASSERT_TRUE(d.DeviceSelected());
  EXPECT_EQ(d.CurrentAdapter(), 11);
  EXPECT_EQ(d.CurrentTarget(), 1);
  EXPECT_EQ(d.CurrentLun(), 0);
  EXPECT_EQ(d.CurrentDevice, line);
  // Parts beyond a byte are no address; the single-digit reading applies.
  d.SetDevice("1:1:0256,E:");
  // 256 does not fit a byte, so this line is read as 1:1:0, which exists. The line starting with
  // 256 ends with nothing selected.
  EXPECT_TRUE(d.DeviceSelected());
  EXPECT_EQ(d.CurrentAdapter(), 1);
  d.SetDevice("256:1:0,E:");
  EXPECT_FALSE(d.DeviceSelected());
}

TEST_F(DeviceTest, ScanProbesEveryAddressOfEveryAdapter) {
  F().haCount = 2;
  F().units.push_back({0, 7, 7, fake::InquiryData(0x05, "LAST", "ADDRESS")});
  // 0x85 is type 5 with a non-zero peripheral qualifier, so the unit answers the probe but must
  // stay out of the list.
  F().units.push_back({1, 3, 0, fake::InquiryData(0x85, "QUALIF", "NOT CONNECTED")});
  F().diskInfoDrive = 4;
  dev.reset(new TestDevice);
  // Debugging and the message handler are set before InitASPI, because the library and adapter
  // names are reported while it runs.
  dev->DoDebug = true;
  Messages();
  ASSERT_TRUE(dev->InitASPI(true, ""));
  // 2 adapters x 8 targets x 8 LUNs = 128 probes.
  EXPECT_EQ(F().Of(0x12).size(), 128u);
  ASSERT_EQ(dev->DeviceList.size(), 2u);
  // Drive number 4 counts from A, giving E. The vendor is padded to 8 characters and the product
  // to 16.
  EXPECT_EQ(dev->DeviceList[0], "0:7:7,E: LAST    ADDRESS         1.00");
  EXPECT_EQ(dev->DeviceList[1], "1:0:0,E: VENDOR  CD-RW DRIVE     1.00");
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], ">>> WNASPI32.DLL");
  EXPECT_EQ(messages[1], ">>> FAKE ASPI LAYER  (FAKE HA)");
  EXPECT_EQ(types[0], 1);
  EXPECT_FALSE(dev->DeviceSelected());  // the scan leaves the selection as it was

  // No letter anywhere: "?:".
  F().diskInfoDrive = 0xFF;
  dev->ScanDevices();
  EXPECT_EQ(dev->DeviceList[1], "1:0:0,?: VENDOR  CD-RW DRIVE     1.00");
}

TEST_F(DeviceTest, AdapterCountZeroProbesSevenAdaptersAndAFailedInquiryNone) {
  dev.reset(new TestDevice);
  F().haCount = 0;
  ASSERT_TRUE(dev->InitASPI(true, ""));
  // A reported count of 0 is replaced by 7, so adapters 0 to 6 are probed.
  EXPECT_EQ(dev->HostAdapterCount, 7);
  std::set<int> adapters;
  for (const fake::Sent& s : F().Of(0x12)) adapters.insert(s.srb.hdr.SRB_HaId);
  EXPECT_EQ(adapters, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
  F().sent.clear();
  F().haFails = true;
  dev->HostAdapterInquiry(0);
  // 0xFF marks the failed inquiry. The scan then sends no command, yet still empties the old list.
  EXPECT_EQ(dev->HostAdapterCount, 0xFF);
  dev->ScanDevices();
  EXPECT_TRUE(F().sent.empty());
  EXPECT_TRUE(dev->DeviceList.empty());
}

TEST_F(DeviceTest, DriveLetterWithTheLibraryComparesPortAndTargetOnly) {
  fake::Drives drives;
  fake::Letter d;
  d.cdrom = false;  // not scanned by the emulation, still opened by the letter search
  d.hasAddress = true;
  d.port = 1;
  d.target = 0;
  // No unit has LUN 5, so D can match only if the LUN is ignored. E has the exact LUN of the first
  // unit, yet D is taken for both because it comes first.
  d.lun = 5;
  drives.letters['D'] = d;
  fake::Letter e = d;
  e.lun = 0;
  drives.letters['E'] = e;
  standin::SetFakeDriveProvider(&drives);
  F().units.push_back({1, 0, 1, fake::InquiryData(0x05, "VENDOR", "SECOND LUN")});
  dev.reset(new TestDevice);
  ASSERT_TRUE(dev->InitASPI(true, ""));
  ASSERT_EQ(aspi::TransportName(), "WNASPI32.DLL");
  ASSERT_EQ(dev->DeviceList.size(), 2u);
  EXPECT_EQ(dev->DeviceList[0].substr(0, 9), "1:0:0,D: ");
  EXPECT_EQ(dev->DeviceList[1].substr(0, 9), "1:0:1,D: ");
  // The letter search must close each drive it opened.
  EXPECT_EQ(standin::OpenDeviceCount(), 0);
  dev->SelectAddress(2, 0, 0);
  // No letter has port 2 and the disk info request fails, so there is no letter. Once that request
  // answers 6, the result is 'A' + 6 = 'G'.
  EXPECT_EQ(dev->GetDriveLetter(), '\0');
  F().diskInfoDrive = 6;
  EXPECT_EQ(dev->GetDriveLetter(), 'G');
  // Done here because `drives` is a local object and goes before TearDown runs; the provider
  // pointer must not outlive it.
  aspi::ShutdownTransport();
  standin::SetFakeDriveProvider(nullptr);
}

TEST_F(DeviceTest, ConstructionAfterLoadScansAtOnce) {
  TestDevice& first = Selected();
  (void)first;
  // The library is already loaded by the first device, so the constructor fills the list without a
  // call to InitASPI, but selects nothing.
  TestDevice second;
  EXPECT_FALSE(second.DeviceSelected());
  ASSERT_EQ(second.DeviceList.size(), 1u);
  EXPECT_EQ(second.DeviceList[0], "1:0:0,?: VENDOR  CD-RW DRIVE     1.00");
  EXPECT_TRUE(second.DoneASPI());
  EXPECT_FALSE(second.ASPIInitialized());
}

}  // namespace
