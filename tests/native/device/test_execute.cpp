// ExecuteCommand: refusal, the record it completes, completion by event,
// time limits and abort, the outcome it returns, the one-shot trace.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "device/cdb.h"
#include "device/device_timing.h"
#include "device_fixture.h"
#include "platform/ptr32.h"
#include "platform/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

// A new device on a loaded transport has no address yet, so the missing selection alone causes the
// refusal. The record must keep its zeros, and the outcome carries no text, so a caller has to go
// by its end value.
TEST_F(DeviceTest, CommandBeforeSelectionIsRefusedWithoutTouchingTheRecord) {
  dev.reset(new TestDevice);
  ASSERT_TRUE(dev->InitASPI(true, ""));
  ASSERT_FALSE(dev->DeviceSelected());
  F().sent.clear();
  cdb::Command c(cdb::TEST_UNIT_READY, 6, kFlagsNoData);
  const device::CommandOutcome refused = dev->ExecuteCommand(c.Srb(), 5000);
  EXPECT_EQ(refused.end, device::CommandEnd::TransportFailure);
  EXPECT_EQ(refused.errorText, "");
  EXPECT_EQ(c.Srb().hdr.SRB_Status, 0x00);
  EXPECT_EQ(c.Srb().hdr.SRB_Cmd, 0x00);
  EXPECT_EQ(c.Srb().SRB_PostProc, 0u);
  const device::CommandOutcome ready = dev->TestUnitReady(5000);
  // An outcome converts to true only for success, so callers can test it directly and look at end
  // for the cause.
  EXPECT_FALSE(ready);
  EXPECT_EQ(ready.end, device::CommandEnd::TransportFailure);
  EXPECT_TRUE(F().sent.empty());
}

TEST_F(DeviceTest, CommandWithoutTransportIsRefused) {
  dev.reset(new TestDevice);
  // The reverse of the test before: an address is set, but InitASPI was never called, so there is
  // nothing to send through.
  dev->SelectAddress(1, 0, 0);
  cdb::Command c(cdb::TEST_UNIT_READY, 6, kFlagsNoData);
  EXPECT_EQ(dev->ExecuteCommand(c.Srb(), 5000).end, device::CommandEnd::TransportFailure);
  EXPECT_EQ(F().sendCalls, 0);
}

// A command without data shows the plain record: only the event flag 0x40 is set, no direction
// bit, and the sense length is 24. Byte 1 of the command must merge both values, (3 << 5) | 0x02 =
// 0x62, or the LUN would wipe out the Immed bit.
TEST_F(DeviceTest, ExecuteFillsAddressSenseLengthEventAndLunBits) {
  F().units.push_back({1, 2, 3, fake::InquiryData(0x05, "VENDOR", "OTHER")});
  TestDevice& d = Selected();
  d.SelectAddress(1, 2, 3);
  EXPECT_TRUE(d.SynchronizeCache(1000, true));
  ASSERT_EQ(F().sent.size(), 1u);
  const aspi::SRB_ExecSCSICmd& s = F().sent[0].srb;
  EXPECT_EQ(s.hdr.SRB_Cmd, 0x02);
  EXPECT_EQ(s.hdr.SRB_HaId, 1);
  EXPECT_EQ(s.SRB_Target, 2);
  EXPECT_EQ(s.SRB_Lun, 3);
  EXPECT_EQ(s.SRB_SenseLen, 24);
  EXPECT_EQ(s.hdr.SRB_Flags, 0x40);
  EXPECT_NE(s.SRB_PostProc, 0u);
  EXPECT_EQ(s.SRB_CDBLen, 10);
  EXPECT_EQ(s.CDBByte[0], 0x35);
  EXPECT_EQ(s.CDBByte[1], (3 << 5) | 0x02);  // LUN in the top bits, Immed kept
}

TEST_F(DeviceTest, WaitsForACompletionSignalledFromAnotherThread) {
  TestDevice& d = Selected();
  // The status arrives 150 ms after the send returns, so ReadCapacity gives the right numbers only
  // if it waits for completion before it decodes the buffer.
  F().asyncDelayMs = 150;
  F().byOpcode[0x25].data = {0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x08, 0x00};
  uint32_t last = 0, len = 0;
  EXPECT_TRUE(d.ReadCapacity(last, len));
  EXPECT_EQ(last, 0x12345u);
  EXPECT_EQ(len, 2048u);
  EXPECT_TRUE(F().aborts.empty());
}

TEST_F(DeviceTest, CommandThatNeverCompletesIsAbortedAfterAtLeastTenSeconds) {
  TestDevice& d = Selected();
  F().byOpcode[0x00].neverCompletes = true;
  cdb::Command c(cdb::TEST_UNIT_READY, 6, kFlagsNoData);
  const auto start = Clock::now();
  const device::CommandOutcome o = d.ExecuteCommand(c.Srb(), 500);  // 500 ms is raised to 10,000 ms
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // The bounds leave room for clock granularity below and a loaded machine above. The lower one
  // proves that the 500 ms asked for was not used.
  EXPECT_GE(waited, 9900);
  EXPECT_LT(waited, 15000);
  // No status came from the library, so ExecuteCommand fills in the caller's record itself: status
  // 0x04 with adapter status 0x09, the pair that reads as COMMAND TIMEOUT.
  EXPECT_EQ(c.Srb().hdr.SRB_Status, 0x04);
  EXPECT_EQ(c.Srb().SRB_HaStat, 0x09);
  EXPECT_EQ(o.end, device::CommandEnd::TransportFailure);
  EXPECT_EQ(o.errorText, "COMMAND TIMEOUT");
  ASSERT_EQ(F().aborts.size(), 1u);
  EXPECT_EQ(F().aborts[0].hdr.SRB_Cmd, 0x03);
  EXPECT_EQ(F().aborts[0].hdr.SRB_HaId, 1);
  ASSERT_EQ(F().sent.size(), 1u);
  // The abort must name the record the library was handed, so the pointer is compared with the one
  // the fake received and not with the caller's own record.
  EXPECT_EQ(platform::UnpackPointer(F().aborts[0].SRB_ToAbort), F().sent[0].record);
}

// A library may signal the event before it writes the status (or a late
// signal of the request before may arrive): the command waits for the
// status all the same, and a write under load is not taken for a time-out.
TEST_F(DeviceTest, AWakeUpBeforeTheStatusIsNoTimeOut) {
  TestDevice& d = Selected();
  F().asyncDelayMs = 200;
  // The event comes first and the status up to 200 ms later, so a wait that trusted the event
  // alone would read an unfinished record.
  F().signalFirst = true;
  const std::vector<uint8_t> data(2048, 0x5A);
  const device::CommandOutcome o = d.Write10(0, 1, data.data(), uint32_t(data.size()));
  EXPECT_TRUE(o);
  EXPECT_EQ(o.errorText, "");
  EXPECT_TRUE(F().aborts.empty());
}

// After a time-out the library keeps the record it was handed and may
// complete it later: that record (and its event) stays alive until the
// library is released, and the next command goes out in another one.
TEST_F(DeviceTest, ATimedOutRecordOutlivesTheCommandUntilTheLibraryIsReleased) {
  // Timing returns a reference to state shared with the other tests, so the old values are kept
  // here and put back at the end.
  device::DeviceTiming saved = device::Timing();
  device::Timing().divisor = 100;  // 10 s limit: 100 ms
  device::Timing().limitFloorMs = 100;
  TestDevice& d = Selected();
  F().byOpcode[0x00].neverCompletes = true;
  EXPECT_EQ(d.TestUnitReady(1000).errorText, "COMMAND TIMEOUT");
  ASSERT_EQ(F().sent.size(), 1u);
  // Points into memory that is kept on behalf of the library. It may be used only until DoneASPI
  // below releases it.
  auto* abandoned = static_cast<aspi::SRB_ExecSCSICmd*>(F().sent[0].record);
  EXPECT_EQ(aspi::KeptRecordCount(), 1u);

  F().byOpcode[0x00].neverCompletes = false;
  EXPECT_TRUE(d.TestUnitReady(1000));
  ASSERT_EQ(F().sent.size(), 2u);
  EXPECT_NE(F().sent[1].record, F().sent[0].record) << "a record the library still holds was sent again";

  // The library completes the abandoned request now: its record and event are still there.
  EXPECT_EQ(abandoned->CDBByte[0], 0x00);
  EXPECT_EQ(abandoned->SRB_PostProc, F().sent[0].srb.SRB_PostProc);
  abandoned->SenseArea[0] = 0x70;
  // The order matters: sense first, then the status with release semantics, then the event.
  // Whoever sees the status with acquire semantics also sees the sense written before it.
  __atomic_store_n(&abandoned->hdr.SRB_Status, aspi::SS_ERR, __ATOMIC_RELEASE);
  platform::SignalPostHandle(abandoned->SRB_PostProc);
  // The late completion belongs to the abandoned record, so its error status and its signal must
  // not leak into this new command.
  const device::CommandOutcome after = d.TestUnitReady(1000);
  EXPECT_TRUE(after);
  EXPECT_EQ(after.errorText, "");

  EXPECT_TRUE(d.DoneASPI());
  // Kept records go away with the library and not before, since only then can nothing write to
  // them any more.
  EXPECT_EQ(aspi::KeptRecordCount(), 0u);
  device::Timing() = saved;
}

// A request the library completes after its sender gave up reaches only
// the record's own data buffer. A READ's late data never lands in the
// caller's buffer (freed here: a write there would be a use after free),
// and a WRITE's late transfer takes the bytes it was given, not those its
// caller put in the same buffer for the next write.
TEST_F(DeviceTest, ALateCompletionReachesOnlyTheRecordsOwnDataBuffer) {
  device::DeviceTiming saved = device::Timing();
  device::Timing().divisor = 100;  // 10 s limit: 100 ms
  device::Timing().limitFloorMs = 100;
  TestDevice& d = Selected();

  F().byOpcode[0x28].neverCompletes = true;
  std::unique_ptr<uint8_t[]> readBuffer(new uint8_t[2048]);
  std::memset(readBuffer.get(), 0x11, 2048);
  const auto freedStart = reinterpret_cast<uintptr_t>(readBuffer.get());
  EXPECT_EQ(d.Read10(16, 1, readBuffer.get(), 2048).errorText, "COMMAND TIMEOUT");
  readBuffer.reset();

  F().byOpcode[0x2A].neverCompletes = true;
  std::vector<uint8_t> chunk(65536, 0xA1);
  EXPECT_EQ(d.Write10(100, 32, chunk.data(), uint32_t(chunk.size())).errorText, "COMMAND TIMEOUT");
  std::fill(chunk.begin(), chunk.end(), 0xB2);
  F().byOpcode[0x2A].neverCompletes = false;
  EXPECT_TRUE(d.Write10(132, 32, chunk.data(), uint32_t(chunk.size())));
  ASSERT_EQ(F().sent.size(), 3u);
  EXPECT_EQ(aspi::KeptRecordCount(), 2u);
  EXPECT_EQ(F().sent[2].dataOut, chunk);

  // Where the library would write the late READ's data: not the freed buffer.
  const auto lateRead = reinterpret_cast<uintptr_t>(platform::UnpackPointer(F().sent[0].srb.SRB_BufPointer));
  ASSERT_NE(lateRead, 0u);
  ASSERT_FALSE(lateRead + 2048 > freedStart && lateRead < freedStart + 2048)
      << "the library holds the caller's freed buffer";
  fake::Reply late;
  late.data.assign(2048, 0xEE);
  F().CompleteLate(0, late);
  EXPECT_EQ(static_cast<uint8_t*>(platform::UnpackPointer(F().sent[0].srb.SRB_BufPointer))[2047], 0xEE);

  const std::vector<uint8_t> takenLate = F().CompleteLate(1, fake::Reply());
  EXPECT_EQ(takenLate, std::vector<uint8_t>(65536, 0xA1)) << "the late WRITE took the next write's bytes";
  EXPECT_EQ(chunk, std::vector<uint8_t>(65536, 0xB2));

  EXPECT_TRUE(d.DoneASPI());
  EXPECT_EQ(aspi::KeptRecordCount(), 0u);
  device::Timing() = saved;
}

// The library answers in the record's buffer; the caller gets the bytes
// back as the drive left them: a reply shorter than the buffer leaves the
// rest as the caller had it, not as an earlier command left the record.
TEST_F(DeviceTest, ADataInComesBackAsTheDriveLeftTheCallersBuffer) {
  TestDevice& d = Selected();
  F().byOpcode[0x28].data.assign(2048, 0x77);
  std::vector<uint8_t> first(2048, 0);
  EXPECT_TRUE(d.Read10(0, 1, first.data(), uint32_t(first.size())));
  EXPECT_EQ(first, std::vector<uint8_t>(2048, 0x77));
  EXPECT_NE(platform::UnpackPointer(F().sent[0].srb.SRB_BufPointer), static_cast<void*>(first.data()));

  F().byOpcode[0x28].data.assign(8, 0x5C);
  F().byOpcode[0x28].status = aspi::SS_ERR;
  F().byOpcode[0x28].targStat = 0x02;
  F().byOpcode[0x28].sense = fake::Fail(0x03, 0x11, 0x00).sense;
  std::vector<uint8_t> second(2048, 0xCC);
  EXPECT_FALSE(d.Read10(1, 1, second.data(), uint32_t(second.size())));
  std::vector<uint8_t> expected(2048, 0xCC);
  std::fill(expected.begin(), expected.begin() + 8, 0x5C);
  EXPECT_EQ(second, expected);
}

// One row of the table below: the answer the fake gives, and the text and end value the outcome
// must show for it.
struct ErrorCase {
  const char* name;
  fake::Reply reply;
  std::string text;
  device::CommandEnd end;
};

// Sets the raw status bytes directly, for answers that carry no sense data or sense that should
// not be decoded.
fake::Reply Status(uint8_t status, uint8_t ha, uint8_t targ, std::vector<uint8_t> sense = {}) {
  fake::Reply r;
  r.status = status;
  r.haStat = ha;
  r.targStat = targ;
  r.sense = sense;
  return r;
}

TEST_F(DeviceTest, OutcomesFromStatusAndSense) {
  using End = device::CommandEnd;
  std::vector<uint8_t> zeroSense(24, 0);
  // Byte 7, the additional length, stays zero. The sense then ends before the ASC, so the text
  // names the sense key alone.
  std::vector<uint8_t> unitAttention(18, 0);
  unitAttention[0] = 0x70;
  unitAttention[2] = 0x06;
  std::vector<uint8_t> oddResponse(18, 0);
  oddResponse[0] = 0x72;  // descriptor format: not decoded
  oddResponse[2] = 0x05;
  std::vector<uint8_t> deferred(18, 0);
  // 0xF1 is a deferred error, 0x71, with the valid bit set. An additional length of 10 extends the
  // sense to byte 17, so bytes 12 and 13 count.
  deferred[0] = 0xF1;
  deferred[2] = 0x02;
  deferred[7] = 10;
  deferred[12] = 0x04;
  deferred[13] = 0x01;
  // A target status of 0x02 alone does not make a CheckCondition: all-zero sense and the undecoded
  // format end as TargetStatus. Codes without a known text are printed in decimal, so 0x82 and
  // 0x03 become (130,3).
  const ErrorCase cases[] = {
      {"illegal request", fake::Fail(0x05, 0x24, 0x00), "ILLEGAL REQUEST (INVALID FIELD IN CDB)", End::CheckCondition},
      {"medium error without text", fake::Fail(0x03, 0x82, 0x03), "MEDIUM ERROR (130,3)", End::CheckCondition},
      {"all-zero sense", Status(0x04, 0x00, 0x02, zeroSense), "", End::TargetStatus},
      {"unit attention, no additional length", Status(0x04, 0x00, 0x02, unitAttention), "UNIT ATTENTION",
       End::CheckCondition},
      {"descriptor sense", Status(0x04, 0x00, 0x02, oddResponse), "UNKNOWN", End::TargetStatus},
      {"deferred sense", Status(0x04, 0x00, 0x02, deferred),
       "NOT READY (LOGICAL UNIT IS IN PROCESS OF BECOMING READY)", End::CheckCondition},
      {"busy", Status(0x04, 0x00, 0x08), "TARGET BUSY", End::TargetBusy},
      {"reservation conflict", Status(0x04, 0x00, 0x18), "TARGET RESERVATION CONFLICT", End::TargetStatus},
      {"adapter time-out", Status(0x04, 0x09, 0x00), "COMMAND TIMEOUT", End::TransportFailure},
      {"selection timeout", Status(0x04, 0x11, 0x00), "SELECTION TIMEOUT", End::TransportFailure},
      {"no device", Status(0x82, 0x00, 0x00), "NO DEVICE", End::TransportFailure},
  };
  TestDevice& d = Selected();
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    F().byOpcode[0x00] = c.reply;
    const device::CommandOutcome o = d.TestUnitReady(5000);
    EXPECT_FALSE(o);
    EXPECT_EQ(o.errorText, c.text);
    EXPECT_EQ(o.end, c.end);
    // The sense bytes are passed on as they came, even where they were not decoded. The outcome is
    // compared for at most 24 bytes, the length asked for.
    for (size_t i = 0; i < c.reply.sense.size() && i < 24; ++i) EXPECT_EQ(o.sense[i], c.reply.sense[i]);
  }
  // Sense key, ASC and ASCQ belong to a check condition only.
  F().byOpcode[0x00] = fake::Fail(0x02, 0x3A, 0x01);
  const device::CommandOutcome noDisc = d.TestUnitReady(5000);
  EXPECT_EQ(noDisc.SenseKey(), 0x02);
  EXPECT_EQ(noDisc.Asc(), 0x3A);
  EXPECT_EQ(noDisc.Ascq(), 0x01);
  EXPECT_TRUE(noDisc.NoMedium());
  // The sense key is 2, not ready, but ASC 3Ah counts as a missing disc only, so a caller that
  // waits on NotReady does not wait for an empty drive.
  EXPECT_FALSE(noDisc.NotReady());
  std::vector<uint8_t> descriptorNotReady(18, 0);
  descriptorNotReady[0] = 0x72;
  // In fixed format this byte would be the ASC for a drive becoming ready. In a response of type
  // 0x72 it means something else, so Asc must give 0.
  descriptorNotReady[12] = 0x04;
  F().byOpcode[0x00] = Status(0x04, 0x00, 0x02, descriptorNotReady);
  const device::CommandOutcome undecoded = d.TestUnitReady(5000);
  EXPECT_EQ(undecoded.Asc(), 0);
  EXPECT_FALSE(undecoded.NotReady());
  // A success carries no text and no sense, whatever came before.
  F().byOpcode.erase(0x00);
  const device::CommandOutcome good = d.TestUnitReady(5000);
  EXPECT_TRUE(good);
  EXPECT_EQ(good.end, End::Good);
  EXPECT_EQ(good.errorText, "");
  for (uint8_t b : good.sense) EXPECT_EQ(b, 0);
}

// The argument goes into the low bits of byte 1 next to the immediate bit 0x10: 1 gives 0x11 and 0
// gives 0x10.
TEST_F(DeviceTest, BlankReadsLikeItsTableRowAndReturnsItsOutcome) {
  TestDevice& d = Selected();
  EXPECT_TRUE(d.Blank(1));
  F().byOpcode[0xA1] = fake::Fail(0x05, 0x30, 0x00);  // no rewritable disc
  const device::CommandOutcome refused = d.Blank(0);
  EXPECT_EQ(refused.end, device::CommandEnd::CheckCondition);
  EXPECT_EQ(refused.Asc(), 0x30);
  const std::vector<fake::Sent> sent = F().Of(0xA1);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].srb.SRB_CDBLen, 12);
  EXPECT_EQ(sent[0].srb.hdr.SRB_Flags, 0x40);
  EXPECT_EQ(sent[0].srb.SRB_BufLen, 0u);
  EXPECT_EQ(sent[0].Cdb(1), 0x11);  // minimal, immediate
  EXPECT_EQ(sent[1].Cdb(1), 0x10);  // whole disc, immediate
  for (int i = 2; i < 12; ++i) EXPECT_EQ(sent[0].Cdb(i), 0) << i;
}

TEST_F(DeviceTest, MisalignedBufferIsReportedAndStillSent) {
  TestDevice& d = Selected();
  Messages();
  alignas(4) uint8_t buf[64] = {};
  F().byOpcode[0x28].data.assign(32, 0x3D);
  EXPECT_TRUE(d.Read10(0, 1, buf + 1, 32));
  ASSERT_EQ(F().sent.size(), 1u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "UNALIGNED DATA BUFFER AT " + std::to_string(platform::PackPointer(buf + 1)));
  EXPECT_EQ(types[0], 0);
  // The library gets the record's aligned buffer; the data reaches the caller's.
  EXPECT_EQ(F().sent[0].srb.SRB_BufPointer % 4, 0u);
  EXPECT_EQ(buf[0], 0x00);
  for (int i = 1; i <= 32; ++i) EXPECT_EQ(buf[i], 0x3D) << i;
  EXPECT_EQ(buf[33], 0x00);
}

// The object's first command decides the one failure report.
TEST_F(DeviceTest, OneShotReportOnlyForTheFirstCommandWhenItFails) {
  F().byOpcode[0x25] = fake::Fail(0x03, 0x82, 0x03);
  dev.reset(new TestDevice);
  // The library is loaded and the address set directly, so that READ CAPACITY is really the first
  // command this object sends.
  ASSERT_TRUE(aspi::LoadASPI(true, ""));
  dev->SelectAddress(1, 0, 0);
  Messages();
  uint32_t a = 0, b = 0;
  EXPECT_FALSE(dev->ReadCapacity(a, b));
  std::string cdb;
  // Fifteen bytes, because the first of the sixteen command bytes is the opcode already shown in
  // parentheses.
  for (int i = 0; i < 15; ++i) cdb += "00 ";
  // The braces hold the flags and the command length, 0x48 and 10, then come address, status and
  // buffer length, and after the bar the eight data bytes. The four values after the equals sign
  // are adapter status, target status, response code and sense key.
  const std::string expected = std::string("<<< ") + "READ CAPACITY         " + " " + "(25) {48|0A} - " +
                               "1:0:0 <04> [00008]" + " " + cdb + " " + "|" + "00 00 00 00 00 00 00 00 " +
                               "= 00 02 70 03 ASC:82,ASQ:03 MEDIUM ERROR (130,3)";
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], expected);
  EXPECT_EQ(types[0], 0);
  EXPECT_FALSE(dev->ReadCapacity(a, b));
  // The second failure is the same as the first but adds no message, since the report was already
  // used.
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(DeviceTest, QuietFirstFailuresSpendTheReport) {
  F().byOpcode[0x25] = fake::Fail(0x03, 0x82, 0x03);
  dev.reset(new TestDevice);
  ASSERT_TRUE(aspi::LoadASPI(true, ""));
  dev->SelectAddress(1, 0, 0);
  Messages();
  // The refused INQUIRY gives no message, yet it was the object's first command, so the later READ
  // CAPACITY failure stays silent too.
  F().custom = [](const aspi::SRB_ExecSCSICmd& s, fake::Reply& r) {
    if (s.CDBByte[0] != 0x12) return false;
    r = fake::Fail(0x05, 0x24, 0x00);
    return true;
  };
  EXPECT_FALSE(dev->Inquiry());
  uint32_t a = 0, b = 0;
  EXPECT_FALSE(dev->ReadCapacity(a, b));
  EXPECT_TRUE(messages.empty());
}

TEST_F(DeviceTest, LongWriteInProgressIsNotReported) {
  // Sense 02/04/08 means a long write is in progress. Drives give it in normal recording, so even
  // as the first failure it is not worth a message.
  F().byOpcode[0x2A] = fake::Fail(0x02, 0x04, 0x08);
  dev.reset(new TestDevice);
  ASSERT_TRUE(aspi::LoadASPI(true, ""));
  dev->SelectAddress(1, 0, 0);
  Messages();
  uint8_t block[2048] = {};
  EXPECT_FALSE(dev->Write10(0, 1, block, sizeof block));
  EXPECT_TRUE(messages.empty());
}

TEST_F(DeviceTest, TraceAllCommandsSendsEveryLineWithTheTime) {
  TestDevice& d = Selected();
  Messages();
  TraceAllCommands = true;
  EXPECT_TRUE(d.TestUnitReady(5000));
  EXPECT_TRUE(d.SetCDSpeed(0, 1764));
  ASSERT_EQ(messages.size(), 2u);
  // "<<< nn:ss:zzz TEST UNIT READY ..."
  ASSERT_GT(messages[0].size(), 14u);
  // The prefix takes 4 characters and the time 9, with colons at 6 and 9. After a blank the name
  // starts at 14 and is padded to 22.
  EXPECT_EQ(messages[0].substr(0, 4), "<<< ");
  EXPECT_EQ(messages[0][6], ':');
  EXPECT_EQ(messages[0][9], ':');
  EXPECT_EQ(messages[0].substr(14, 22), "TEST UNIT READY       ");
  // A read speed of 0 goes out as FF FF, and the write speed 1764 is 0x06E4. The command length of
  // 12 shows as 0C.
  EXPECT_NE(messages[1].find("SET CD SPEED           (BB) {40|0C} - 1:0:0 <01> [00000] 00 FF FF 06 E4 "),
            std::string::npos);
  EXPECT_EQ(messages[1].substr(messages[1].size() - 28), "= 00 00 00 00 ASC:00,ASQ:00 ");
}

// Names are padded to 22 characters to keep the trace columns aligned. An opcode without a name
// gives its two hex digits, except 0xFF, which gives an empty text.
TEST(CommandNames, NamedAndUnnamedOpcodes) {
  EXPECT_EQ(CommandName(0x00), "TEST UNIT READY       ");
  EXPECT_EQ(CommandName(0x4A), "GET EVENT/STATUS NOTIF");
  EXPECT_EQ(CommandName(0xBF), "SEND DVD STRUCTURE    ");
  EXPECT_EQ(CommandName(0x02), "02");
  EXPECT_EQ(CommandName(0xFE), "FE");
  EXPECT_EQ(CommandName(0xFF), "");
  for (int op : {0x00, 0x12, 0x23, 0x5B, 0xA6, 0xBE}) EXPECT_EQ(CommandName(uint8_t(op)).size(), 22u);
}

}  // namespace
