// The two native ways in: the built-in WNASPI32.DLL with completion by
// event (and abort of a request that never completes), and fake drive
// letters answering the pass-through control codes.
#include <cstring>

#include "device/aspi_records.h"
#include "platform/library.h"
#include "platform/passthrough.h"
#include "platform/ptr32.h"
#include "platform/threads.h"
#include "scsi_helper.h"
#include "tools/vrec/inprocess.h"

namespace vrec_test {
namespace {

// Installs a recorder in the process, then drives it through the two entry points of the loaded
// library. Tests fill the ASPI records themselves or through Exec, and change the drive's
// behaviour behind the library through the shared rec_.
class AspiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    std::string error;
    rec_ = vrec::InstallInProcess(dir_, &error);
    ASSERT_TRUE(rec_) << error;
    ASSERT_TRUE(rec_->NewDisc(vrec::Medium::CdR, "", &error)) << error;
    rec_->Modify([](vrec::Drive& d) { d.becomingReadyPolls = 0; });
    lib_ = platform::Library::Load("wnaspi32.dll");
    ASSERT_TRUE(lib_);
    // Both function pointers belong to lib_ and must not be called once TearDown has reset it.
    support_ = reinterpret_cast<aspi::GetASPI32SupportInfoFn>(lib_->Symbol("GetASPI32SupportInfo"));
    send_ = reinterpret_cast<aspi::SendASPI32CommandFn>(lib_->Symbol("SendASPI32Command"));
    ASSERT_TRUE(support_ && send_);
  }
  void TearDown() override {
    // The library goes first, then this fixture's share of the recorder, then the installation;
    // the folder is removed last, when they are done with it.
    lib_.reset();
    rec_.reset();
    vrec::UninstallAll();
    (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Sends a CDB the way the device layer does: completion by event.
  uint8_t Exec(std::initializer_list<uint8_t> cdb, uint8_t* buf, uint32_t len, uint8_t dir,
               aspi::SRB_ExecSCSICmd* srb, unsigned waitMs = 5000, uint32_t* sendAnswer = nullptr,
               bool* signalled = nullptr) {
    platform::Event done(true, false);
    // Tests reuse one record for several requests; clearing it keeps an earlier status or sense
    // from passing for the new one. The record is the caller's because a request that times out is
    // still outstanding when Exec returns.
    std::memset(srb, 0, sizeof *srb);
    srb->hdr.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    srb->hdr.SRB_Flags = uint8_t(dir | aspi::SRB_EVENT_NOTIFY);
    srb->SRB_Target = 1;
    srb->SRB_BufLen = len;
    srb->SRB_BufPointer = platform::PackPointer(buf);
    srb->SRB_SenseLen = aspi::kSenseLenRequested;
    srb->SRB_CDBLen = uint8_t(cdb.size());
    // With SRB_EVENT_NOTIFY set, this field carries an event handle instead of a callback address.
    srb->SRB_PostProc = done.PostHandle();
    std::copy(cdb.begin(), cdb.end(), srb->CDBByte);
    const uint32_t first = send_(srb);
    if (sendAnswer) *sendAnswer = first;
    // If Send answered anything but SS_PENDING, the zero wait only asks whether the event is
    // already set. So signalled then proves that completion was signalled by the time Send
    // returned.
    const bool set = done.Wait(first == aspi::SS_PENDING ? waitMs : 0);
    if (signalled) *signalled = set;
    // After a timed-out wait this is still SS_PENDING, which the abort test relies on.
    return srb->hdr.SRB_Status;
  }

  std::string dir_;
  std::shared_ptr<vrec::Recorder> rec_;
  std::unique_ptr<platform::Library> lib_;
  aspi::GetASPI32SupportInfoFn support_ = nullptr;
  aspi::SendASPI32CommandFn send_ = nullptr;
};

TEST_F(AspiTest, HostAdapterAndDeviceType) {
  // The low byte is the number of host adapters, 1, and the next byte is the status, SS_COMP.
  EXPECT_EQ(support_(), 0x0101u);
  aspi::SRB_HAInquiry ha{};
  ha.hdr.SRB_Cmd = aspi::SC_HA_INQUIRY;
  EXPECT_EQ(send_(&ha), aspi::SS_COMP);
  EXPECT_EQ(ha.HA_Count, 1);
  uint32_t maxTransfer;
  // The limit sits in bytes 4 to 7 of a plain byte array, so it is copied out rather than read
  // through a cast pointer.
  std::memcpy(&maxTransfer, &ha.HA_Unique[4], 4);
  EXPECT_GE(maxTransfer, 65536u);
  // With one adapter counted, 0 is the only valid number and 1 must be refused.
  ha.hdr.SRB_HaId = 1;
  EXPECT_EQ(send_(&ha), aspi::SS_INVALID_HA);

  aspi::SRB_GDEVBlock dev{};
  dev.hdr.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
  dev.SRB_Target = 1;
  EXPECT_EQ(send_(&dev), aspi::SS_COMP);
  EXPECT_EQ(dev.SRB_DeviceType, aspi::DTYPE_CDROM);
  dev.SRB_Target = 2;
  EXPECT_EQ(send_(&dev), aspi::SS_NO_DEVICE);
}

TEST_F(AspiTest, CommandsCompleteOnTheWorkerAndSignalTheEvent) {
  aspi::SRB_ExecSCSICmd srb;
  uint8_t inquiry[128] = {};
  EXPECT_EQ(Exec({0x12, 0, 0, 0, 128, 0}, inquiry, sizeof inquiry, aspi::SRB_DIR_IN, &srb), aspi::SS_COMP);
  EXPECT_EQ(inquiry[0], 0x05);
  EXPECT_EQ(std::memcmp(inquiry + 8, "ARKVREC ", 8), 0);

  uint8_t none[8];
  // An unknown opcode fails at the target, not in the transport: SS_ERR comes with target status
  // 0x02, and the sense is already in SenseArea without a REQUEST SENSE. Byte 2 is the key and
  // byte 12 the additional code, here 5/20.
  EXPECT_EQ(Exec({0xDD, 0, 0, 0, 0, 0, 0, 0, 0, 0}, none, 0, 0, &srb), aspi::SS_ERR);
  EXPECT_EQ(srb.SRB_TargStat, 0x02);
  EXPECT_EQ(srb.SenseArea[0], 0x70);
  EXPECT_EQ(srb.SenseArea[2], 0x05);
  EXPECT_EQ(srb.SenseArea[12], 0x20);

  // A write, then the data read back, both through the event path.
  std::vector<uint8_t> page(60, 0);
  page[8] = 0x05; page[9] = 0x32; page[10] = 0x01; page[11] = 0xC4; page[12] = 0x08;
  EXPECT_EQ(Exec({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, page.data(), 60, aspi::SRB_DIR_OUT, &srb), aspi::SS_COMP);
  // 27 blocks are 55296 bytes. Reading back block 26, the last one, shows that the whole transfer
  // arrived and not just its start.
  std::vector<uint8_t> data(27 * 2048, 0x77);
  EXPECT_EQ(Exec({0x2A, 0, 0, 0, 0, 0, 0, 0, 27, 0}, data.data(), uint32_t(data.size()), aspi::SRB_DIR_OUT, &srb),
            aspi::SS_COMP);
  std::vector<uint8_t> back(2048, 0);
  EXPECT_EQ(Exec({0x28, 0, 0, 0, 0, 26, 0, 0, 1, 0}, back.data(), 2048, aspi::SRB_DIR_IN, &srb), aspi::SS_COMP);
  EXPECT_EQ(back[0], 0x77);
}

// An unpaced READ(10) ends within Send, up to the adapter's longest
// transfer, with its event signalled all the same; a longer one is refused
// as too big, and a paced one is still answered later on the worker.
TEST_F(AspiTest, InstantReadsEndWithinSendPacedReadsOnTheWorker) {
  aspi::SRB_HAInquiry ha{};
  ha.hdr.SRB_Cmd = aspi::SC_HA_INQUIRY;
  ASSERT_EQ(send_(&ha), aspi::SS_COMP);
  uint32_t maxTransfer;
  std::memcpy(&maxTransfer, &ha.HA_Unique[4], 4);
  const uint32_t blocks = maxTransfer / 2048;
  // From 256 blocks on, the count needs both length bytes of the CDB: 256 gives hi 1 and lo 0.
  ASSERT_GE(blocks, 256u);

  aspi::SRB_ExecSCSICmd srb;
  std::vector<uint8_t> page(60, 0);
  page[8] = 0x05; page[9] = 0x32; page[10] = 0x01; page[11] = 0xC4; page[12] = 0x08;
  ASSERT_EQ(Exec({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, page.data(), 60, aspi::SRB_DIR_OUT, &srb), aspi::SS_COMP);
  // One block more than the limit, so the read that is refused below still has a buffer of its
  // full size.
  std::vector<uint8_t> data(size_t(blocks + 1) * 2048);
  // 2048 is a multiple of 256, so i alone would repeat in every block. The block term shifts the
  // pattern by 7: block 0 starts with 0, block 1 with 7, and a misplaced block shows unless it is
  // a multiple of 256 blocks away.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 2048 * 7 + i);
  const uint8_t hi = uint8_t(blocks >> 8), lo = uint8_t(blocks);
  ASSERT_EQ(Exec({0x2A, 0, 0, 0, 0, 0, 0, hi, lo, 0}, data.data(), maxTransfer, aspi::SRB_DIR_OUT, &srb),
            aspi::SS_COMP);

  std::vector<uint8_t> back(data.size(), 0);
  uint32_t answer = 0;
  bool signalled = false;
  EXPECT_EQ(Exec({0x28, 0, 0, 0, 0, 0, 0, hi, lo, 0}, back.data(), maxTransfer, aspi::SRB_DIR_IN, &srb, 5000,
                 &answer, &signalled),
            aspi::SS_COMP);
  // An immediate SS_COMP made Exec wait zero time, so the next check shows the event was set
  // within Send.
  EXPECT_EQ(answer, aspi::SS_COMP);
  EXPECT_TRUE(signalled);
  EXPECT_EQ(std::memcmp(back.data(), data.data(), maxTransfer), 0);

  const uint8_t hi1 = uint8_t((blocks + 1) >> 8), lo1 = uint8_t(blocks + 1);
  EXPECT_EQ(Exec({0x28, 0, 0, 0, 0, 0, 0, hi1, lo1, 0}, back.data(), maxTransfer + 2048, aspi::SRB_DIR_IN, &srb),
            aspi::SS_BUFFER_TO_BIG);

  // Any pace moves the read to the worker; at this rate 16 KiB takes well under a millisecond, so
  // the test stays quick.
  rec_->Modify([](vrec::Drive& d) { d.settings.readPaceKBps = 100000; });
  // Otherwise the data left by the first read would satisfy the last comparison.
  std::fill(back.begin(), back.end(), 0);
  EXPECT_EQ(Exec({0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}, back.data(), 8 * 2048, aspi::SRB_DIR_IN, &srb, 5000, &answer,
                 &signalled),
            aspi::SS_COMP);
  EXPECT_EQ(answer, aspi::SS_PENDING);
  EXPECT_TRUE(signalled);
  EXPECT_EQ(std::memcmp(back.data(), data.data(), 8 * 2048), 0);
}

TEST_F(AspiTest, ARequestThatNeverCompletesIsAbortedAndLeftAlone) {
  // The hang is expected to take one request only: the last one in this test has the same opcode,
  // with the setting unchanged, and must complete.
  rec_->Modify([](vrec::Drive& d) { d.settings.hangOpcode = 0x00; });
  aspi::SRB_ExecSCSICmd srb;
  uint8_t none[4];
  // Running out of time is the expected result here, hence 300 ms instead of the default 5000.
  EXPECT_EQ(Exec({0, 0, 0, 0, 0, 0}, none, 0, 0, &srb, 300), aspi::SS_PENDING);
  aspi::SRB_Abort abort{};
  abort.hdr.SRB_Cmd = aspi::SC_ABORT_SRB;
  abort.SRB_ToAbort = platform::PackPointer(&srb);
  EXPECT_EQ(send_(&abort), aspi::SS_COMP);
  EXPECT_EQ(srb.hdr.SRB_Status, aspi::SS_PENDING);  // never touched again
  // The first abort already took the request off the unit, so there is nothing left to abort.
  EXPECT_EQ(send_(&abort), aspi::SS_ABORT_FAIL);
  // The unit goes on with the next request.
  EXPECT_EQ(Exec({0, 0, 0, 0, 0, 0}, none, 0, 0, &srb), aspi::SS_COMP);
}

TEST_F(AspiTest, AVanishedUnitTimesOutItsSelection) {
  // Zero makes the unit disappear at the very next command.
  rec_->Modify([](vrec::Drive& d) { d.settings.vanishAfter = 0; });
  aspi::SRB_ExecSCSICmd srb;
  uint8_t none[4];
  EXPECT_EQ(Exec({0, 0, 0, 0, 0, 0}, none, 0, 0, &srb), aspi::SS_ERR);
  // Host status 0x11 is a selection time-out: no target answered, so the failure is reported by
  // the adapter and not through sense data.
  EXPECT_EQ(srb.SRB_HaStat, 0x11);
  aspi::SRB_GDEVBlock dev{};
  dev.hdr.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
  dev.SRB_Target = 1;
  // The target now looks just like one that never had a device, as target 2 does in the first
  // test.
  EXPECT_EQ(send_(&dev), aspi::SS_NO_DEVICE);
}

class PassThroughTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The installed letters go before their folders. Each folder was noted in dirs_ when it was
    // made, so it is removed even if the test stopped half way.
    vrec::UninstallAll();
    for (const std::string& d : dirs_) (void)std::system(("rm -rf '" + d + "'").c_str());
  }
  std::string NewDir() {
    dirs_.push_back(MakeTempDir());
    return dirs_.back();
  }
  bool Send(platform::DeviceHandle h, std::initializer_list<uint8_t> cdb, uint8_t* buf, uint32_t len, uint8_t dataIn,
            aspi::PassThroughBlock* block) {
    std::memset(block, 0, sizeof *block);
    // The length covers the request structure alone, not the sense buffer that follows it in the
    // block.
    block->sptd.Length = sizeof block->sptd;
    block->sptd.CdbLength = uint8_t(cdb.size());
    block->sptd.SenseInfoLength = 24;
    block->sptd.DataIn = dataIn;
    block->sptd.DataTransferLength = len;
    block->sptd.TimeOutValue = 120;
    block->sptd.DataBuffer = platform::PackPointer(buf);
    // The sense offset counts from the start of the block, while the data goes through its own
    // pointer.
    block->sptd.SenseInfoOffset = offsetof(aspi::PassThroughBlock, Sense);
    std::copy(cdb.begin(), cdb.end(), block->sptd.Cdb);
    uint32_t returned = 0;
    // The block is both input and output, so status and sense come back in it. The return value
    // only says that the request was carried out: a CHECK CONDITION still returns true.
    return platform::DeviceControl(h, aspi::IOCTL_SCSI_PASS_THROUGH_DIRECT, block, sizeof *block, block, sizeof *block,
                                   &returned);
  }
  std::vector<std::string> dirs_;
};

TEST_F(PassThroughTest, FakeLettersAnswerPassThroughAndAddress) {
  std::string error;
  auto e = vrec::InstallFakeDriveLetter('E', NewDir(), vrec::ScsiAddress{1, 0, 3, 0}, &error);
  // Without an address F: must refuse the address query later, yet still take pass-through
  // commands.
  auto f = vrec::InstallFakeDriveLetter('F', NewDir(), std::nullopt, &error);
  ASSERT_TRUE(e && f) << error;
  // The readiness polls are left as the load sets them, unlike in the other fixtures, because the
  // not-ready answer is checked below.
  ASSERT_TRUE(e->NewDisc(vrec::Medium::DvdPlusRw, "", &error));
  EXPECT_EQ(platform::GetDriveKind("E:\\"), platform::DriveKind::CdRom);
  EXPECT_EQ(platform::GetDriveKind("F:\\"), platform::DriveKind::CdRom);
  // Neither an unused letter nor the fixed disk may be changed by the fake ones.
  EXPECT_EQ(platform::GetDriveKind("G:\\"), platform::DriveKind::NoRootDir);
  EXPECT_EQ(platform::GetDriveKind("C:\\"), platform::DriveKind::Fixed);

  platform::DeviceHandle h = platform::OpenDevice("\\\\.\\E:", platform::DeviceOpen::ReadWriteShareReadWrite);
  ASSERT_NE(h, platform::kInvalidDevice);
  aspi::SCSI_ADDRESS addr{};
  addr.Length = sizeof addr;
  uint32_t returned = 0;
  ASSERT_TRUE(platform::DeviceControl(h, aspi::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &addr, sizeof addr, &returned));
  EXPECT_EQ(addr.PortNumber, 1);
  EXPECT_EQ(addr.TargetId, 3);

  aspi::PassThroughBlock block;
  uint8_t inquiry[96] = {};
  // INQUIRY is answered even while the drive is still becoming ready, so it can come before the
  // first readiness check.
  ASSERT_TRUE(Send(h, {0x12, 0, 0, 0, 96, 0}, inquiry, 96, aspi::SCSI_IOCTL_DATA_IN, &block));
  EXPECT_EQ(block.sptd.ScsiStatus, 0);
  EXPECT_EQ(inquiry[0], 0x05);
  // Becoming ready after the load, with sense at offset 48.
  ASSERT_TRUE(Send(h, {0, 0, 0, 0, 0, 0}, nullptr, 0, aspi::SCSI_IOCTL_DATA_UNSPECIFIED, &block));
  EXPECT_EQ(block.sptd.ScsiStatus, 0x02);
  // 24 bytes were offered; the field comes back with the 18 actually filled in.
  EXPECT_EQ(block.sptd.SenseInfoLength, 18);
  EXPECT_EQ(block.Sense[2], 0x02);
  EXPECT_EQ(block.Sense[12], 0x04);
  EXPECT_EQ(block.Sense[13], 0x01);
  uint8_t config[8] = {};
  ASSERT_TRUE(Send(h, {0x46, 2, 0, 0, 0, 0, 0, 0, 8, 0}, config, 8, aspi::SCSI_IOCTL_DATA_IN, &block));
  // Bytes 6 and 7 hold the current profile; 0x001A is DVD+RW, the medium loaded above.
  EXPECT_EQ(config[7], 0x1A);
  EXPECT_TRUE(platform::CloseDevice(h));

  platform::DeviceHandle hf = platform::OpenDevice("\\\\.\\F:", platform::DeviceOpen::ReadOnlyShareRead);
  ASSERT_NE(hf, platform::kInvalidDevice);
  EXPECT_FALSE(platform::DeviceControl(hf, aspi::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &addr, sizeof addr, &returned));
  ASSERT_TRUE(Send(hf, {0, 0, 0, 0, 0, 0}, nullptr, 0, aspi::SCSI_IOCTL_DATA_UNSPECIFIED, &block));
  EXPECT_EQ(block.Sense[12], 0x3A);  // no disc in F:
  // A hung request fails the call after its time-out.
  vrec::SetPassThroughHangLimitMs(50);
  f->Modify([](vrec::Drive& d) { d.settings.hangOpcode = 0x00; });
  // Here the call itself fails, unlike a refused command. The 50 ms limit keeps the test from
  // waiting out the 120 seconds that Send asks for.
  EXPECT_FALSE(Send(hf, {0, 0, 0, 0, 0, 0}, nullptr, 0, aspi::SCSI_IOCTL_DATA_UNSPECIFIED, &block));
  platform::CloseDevice(hf);
}

}  // namespace
}  // namespace vrec_test
