// Block 0 of an overwritable disc (DVD+RW, DVD-RAM, restricted-overwrite
// DVD-RW) shows a reader there the newest backup through a header: the new
// session's descriptors, then the disc's own blocks up to the end of one
// 32-block transfer. The header goes out last, in one command, once the
// session is written, flushed, closed and (when asked) read back. A session
// that ends in any other way leaves blocks 0-31 byte for byte as they were,
// so the earlier backups A and B still read back, B from block 0. A read of
// blocks 0-31 that fails stops the burn before anything is written.
#include <algorithm>

#include "common/readiness_pauses.h"
#include "device/texts.h"
#include "recording/verification.h"
#include "vrec_fixture.h"

using namespace rectest;
using vrec::Medium;

namespace {

constexpr uint32_t kHeaderBlocks = 32;

struct MediumCase {
  const char* name;
  Medium medium;
};

enum class Fault {
  None,
  WriteErrorMidway,     // a WRITE(10) of the new session's data fails
  FirstTransferFails,   // the first block of the new session cannot be written
  Abort,                // the script aborts while the data goes out
  DriveVanishes,        // the drive is gone while the data goes out
  HeaderReadFails,      // the READ(10) of blocks 0-31 answers a medium error
  HeaderReadNotReady,   // ... or NOT READY, still becoming ready
  HeaderWriteFails,     // the header's WRITE(10) answers a write error
  HeaderReadsBackLost,  // checked after write: a header block was not stored
  HeaderReadsBackWrong, // ... a header block is stored altered, every time
};

struct FaultCase {
  const char* name;
  Fault fault;
  std::string error;  // the session's error text starts with it ("" for a clean burn)
  bool anyWrite;      // whether the burn may write anything at all
};

const MediumCase kMedia[] = {
    {"DvdPlusRw", Medium::DvdPlusRw},
    {"DvdRam", Medium::DvdRam},
    {"DvdRwRestricted", Medium::DvdRwRestricted},
};

const std::string kHeaderKept = "THE HEADER AT BLOCK 0 WAS NOT WRITTEN: BLOCK 0 STILL SHOWS THE EARLIER BACKUP";

const FaultCase kFaults[] = {
    {"Clean", Fault::None, "", true},
    {"WriteErrorMidway", Fault::WriteErrorMidway, "WRITER ERROR [MEDIUM ERROR (WRITE ERROR)]", true},
    {"FirstTransferFails", Fault::FirstTransferFails, "WRITER ERROR [MEDIUM ERROR (WRITE ERROR)]", true},
    {"Abort", Fault::Abort, device_text::kOperationAborted, true},
    {"DriveVanishes", Fault::DriveVanishes, "WRITER ERROR [SELECTION TIMEOUT]", true},
    {"HeaderReadFails", Fault::HeaderReadFails,
     "CAN'T READ BLOCKS 0-31 FOR THE HEADER AT BLOCK 0 [MEDIUM ERROR", false},
    {"HeaderReadNotReady", Fault::HeaderReadNotReady, "CAN'T READ BLOCKS 0-31 FOR THE HEADER AT BLOCK 0 [NOT READY",
     false},
    {"HeaderWriteFails", Fault::HeaderWriteFails, "WRITER ERROR [MEDIUM ERROR (WRITE ERROR)]: " + kHeaderKept, true},
    {"HeaderReadsBackLost", Fault::HeaderReadsBackLost,
     "VERIFY ERROR [HEADER AT BLOCK 0 NOT READ BACK AS WRITTEN]: " + kHeaderKept, true},
    {"HeaderReadsBackWrong", Fault::HeaderReadsBackWrong,
     "VERIFY ERROR [HEADER AT BLOCK 0 NOT READ BACK AS WRITTEN]: THE HEADER AT BLOCK 0 WAS NOT WRITTEN: BLOCK 0 MAY "
     "SHOW NO BACKUP NOW",
     true},
};

std::ostream& operator<<(std::ostream& os, const MediumCase& c) { return os << c.name; }
std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

using Param = std::tuple<MediumCase, FaultCase>;

class BlockZeroTest : public VrecBurnerTest, public ::testing::WithParamInterface<Param> {
 protected:
  void TearDown() override {
    VrecBurnerTest::TearDown();
    recording::Verification().AfterWrite = false;
  }

  SourceTree Backup(const std::string& name, uint32_t seed, size_t big) {
    return MakeTree(name, {{"DATA/a.bin", 70000 + seed}, {"DATA/sub/one.txt", 7}, {"DATA/big.bin", big},
                           {"NOTE.TXT", 1500 + seed}}, seed);
  }

  std::vector<uint8_t> Blocks(uint32_t first, uint32_t count) {
    const std::vector<uint8_t> image = ReadFileBytes(DiscImage());
    std::vector<uint8_t> out(size_t(count) * 2048, 0);
    const size_t from = size_t(first) * 2048;
    if (image.size() > from) std::copy_n(image.begin() + ptrdiff_t(from), std::min(out.size(), image.size() - from), out.begin());
    return out;
  }

  void ExpectReadable(uint32_t start, const SourceTree& t, const std::string& what) {
    EXPECT_EQ(CompareSession(DiscImage(), start, t.files), "") << what << " at " << start;
    EXPECT_EQ(CompareSessionXorriso(DiscImage(), start, t.files), "") << what << " at " << start;
  }

  // The new session's burn with its fault; a fault of the data holds the
  // drive with BUSY answers until it has been raised, so that it always
  // comes while the data goes out.
  void BurnWithFault(const SourceTree& t, Fault fault, uint32_t start) {
    switch (fault) {
      case Fault::WriteErrorMidway:
        Set("fault.sense_script", "2A@3:03/0C/00");
        break;
      case Fault::FirstTransferFails:
        Set("fault.medium_error_lba", std::to_string(start));
        break;
      case Fault::Abort:
      case Fault::DriveVanishes:
        Set("fault.sense_script", "2A@4:busyx*");
        break;
      case Fault::HeaderReadFails:
      case Fault::HeaderReadNotReady: {
        // The first READ(10) after the write thread announced itself is the
        // one of blocks 0-31 (the session's placement reads before that).
        const std::string answer = fault == Fault::HeaderReadFails ? "28:03/11/00" : "28:02/04/01";
        burner->OnDebugMessage = [this, answer](void*, const std::string& m, uint8_t) {
          if (m.rfind(">>> STARTING WRITE PROCESS", 0) == 0) Set("fault.sense_script", answer);
        };
        break;
      }
      case Fault::HeaderWriteFails:
        // Raised once the data is out: the next WRITE(10) is the header's.
        burner->OnFinalizingTrack = [this](void*) { Set("fault.sense_script", "2A:03/0C/00"); };
        break;
      case Fault::HeaderReadsBackLost:
        recording::Verification().AfterWrite = true;
        burner->OnFinalizingTrack = [this](void*) { Set("fault.lost_write_lba", "16"); };
        break;
      case Fault::HeaderReadsBackWrong:
        recording::Verification().AfterWrite = true;
        burner->OnFinalizingTrack = [this](void*) { Set("fault.corrupt_lba", "17"); };
        break;
      case Fault::None:
        break;
    }
    if (fault != Fault::Abort && fault != Fault::DriveVanishes) {
      BurnTree(t);
      return;
    }
    rec->ClearLog();
    Compile({Sys(t.root + "/DATA"), Sys(t.root + "/NOTE.TXT")});
    recording::MeasureDiscSession(*burner);
    const size_t before = doneErrors.size();
    ASSERT_TRUE(recording::BurnCompilation(*burner));
    ASSERT_TRUE(platform::PumpMessagesUntil(
        [&] {
          for (const vrec::LogEntry& e : Commands(0x2A))
            if (e.reply.status == vrec::ScsiStatus::Busy) return true;
          return false;
        },
        30000))
        << "the data never met the busy drive";
    if (fault == Fault::Abort)
      recording::AbortWriting();
    else
      Set("fault.vanished", "1");
    ASSERT_TRUE(WaitWriteDone(before + 1));
    ASSERT_TRUE(recording::Engine().ActiveWriter->WaitUntilEnded(10000));
  }

  script::ShortReadinessPauses pauses;
};

}  // namespace

TEST_P(BlockZeroTest, BlockZeroNamesTheNewBackupOnlyWhenItIsComplete) {
  const MediumCase& m = std::get<0>(GetParam());
  const FaultCase& f = std::get<1>(GetParam());
  InsertDisc(m.medium);
  Set("knob.long_op_polls", "0");
  MakeBurner();

  // Two good backups: A laid out from block 0, B after it with its header.
  const SourceTree a = Backup("a", 3, 20000);
  ASSERT_EQ(BurnTree(a), 0u);
  ASSERT_EQ(doneErrors.back(), "");
  const SourceTree b = Backup("b", 30, 30000);
  const uint32_t startB = BurnTree(b);
  ASSERT_EQ(doneErrors.back(), "");
  ASSERT_GT(startB, kHeaderBlocks);
  const uint32_t startC = uint32_t(burner->VolumeEnd);  // the new session follows B's volume
  const std::vector<uint8_t> headerB = Blocks(0, kHeaderBlocks);

  const SourceTree c = Backup("c", 60, 1048576);
  BurnWithFault(c, f.fault, startC);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(doneErrors.empty());
  EXPECT_EQ(doneErrors.back().rfind(f.error, 0), 0u) << doneErrors.back();
  EXPECT_EQ(doneErrors.back().empty(), f.error.empty()) << doneErrors.back();
  ASSERT_EQ(uint32_t(burner->SessionStart), startC);

  const std::vector<vrec::LogEntry> log = Log();
  auto isHeaderWrite = [](const vrec::LogEntry& e) { return e.Opcode() == 0x2A && vrec::Be32(&e.cdb[2]) == 0; };
  if (!f.anyWrite) {
    // Stopped before anything of the session was sent.
    EXPECT_TRUE(Commands(0x2A).empty());
  }

  if (f.error.empty()) {
    // The newest backup at block 0 and at its start; the earlier ones stay.
    ExpectReadable(0, c, "C from block 0");
    ExpectReadable(startC, c, "C");
    ExpectReadable(startB, b, "B");
    ExpectReadable(startB - 16, a, "A");
    // The header carries the disc's own blocks past its descriptors.
    const std::vector<uint8_t> now = Blocks(0, kHeaderBlocks);
    const size_t own = size_t(16 + 3) * 2048;
    EXPECT_TRUE(std::equal(now.begin() + ptrdiff_t(own), now.end(), headerB.begin() + ptrdiff_t(own)));
    // Block 16 names C's volume (its size, both-byte-order field, little-endian half).
    const uint8_t* size = &now[16 * 2048 + 80];
    EXPECT_EQ(uint32_t(size[0] | size[1] << 8 | size[2] << 16 | uint32_t(size[3]) << 24), uint32_t(burner->VolumeEnd));

    // The order: blocks 0-31 read before any write; the data, its flush,
    // (the close), then the header in one WRITE(10) of 32 blocks, flushed,
    // and the drive restored.
    size_t readUnder = log.size(), firstWrite = log.size(), lastData = 0, header = log.size(), headers = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      const vrec::LogEntry& e = log[i];
      if (e.Opcode() == 0x28 && vrec::Be32(&e.cdb[2]) == 0 && vrec::Be16(&e.cdb[7]) == kHeaderBlocks &&
          readUnder == log.size())
        readUnder = i;
      if (e.Opcode() != 0x2A) continue;
      if (firstWrite == log.size()) firstWrite = i;
      if (isHeaderWrite(e)) {
        ++headers;
        header = i;
        EXPECT_TRUE(e.Good());
        EXPECT_EQ(e.repeat, 1u);
        EXPECT_EQ(e.blocks, kHeaderBlocks);
      } else {
        lastData = i;
      }
    }
    EXPECT_EQ(headers, 1u);
    ASSERT_LT(header, log.size());
    EXPECT_LT(readUnder, firstWrite);
    EXPECT_LT(lastData, header);
    bool flushBetween = false, closeBetween = false;
    for (size_t i = lastData; i < header; ++i) {
      flushBetween = flushBetween || log[i].Opcode() == 0x35;
      closeBetween = closeBetween || log[i].Opcode() == 0x5B;
    }
    EXPECT_TRUE(flushBetween) << "the data was not flushed before the header";
    EXPECT_EQ(closeBetween, m.medium != Medium::DvdRam) << "the session was not closed before the header";
    ASSERT_LT(header + 1, log.size());
    EXPECT_EQ(log[header + 1].Opcode(), 0x35) << "the header is flushed at once";
    EXPECT_EQ(log.back().Opcode(), 0x00) << "the drive is restored last";
  } else if (f.fault == Fault::HeaderReadsBackWrong) {
    // A block the drive alters on every write: the header could not be
    // put right nor the earlier one back, and the text does not claim it.
    // Every backup still reads at its own start.
    ExpectReadable(startC, c, "C");
    ExpectReadable(startB, b, "B");
    ExpectReadable(startB - 16, a, "A");
  } else {
    // Block 0 as it was: B from block 0, B and A at their own starts.
    EXPECT_TRUE(Blocks(0, kHeaderBlocks) == headerB) << "blocks 0-31 changed";
    ExpectReadable(0, b, "B from block 0");
    ExpectReadable(startB, b, "B");
    ExpectReadable(startB - 16, a, "A");
    if (f.fault != Fault::HeaderWriteFails && f.fault != Fault::HeaderReadsBackLost &&
        f.fault != Fault::HeaderReadsBackWrong) {
      // The session never got to its header.
      EXPECT_TRUE(std::none_of(log.begin(), log.end(), isHeaderWrite));
    }
  }
  if (f.fault == Fault::HeaderWriteFails || f.fault == Fault::HeaderReadsBackLost) {
    // The new session is complete where it lies; the text says where.
    EXPECT_NE(doneErrors.back().find("THE NEW ONE READS FROM BLOCK " + std::to_string(startC)), std::string::npos);
    ExpectReadable(startC, c, "C");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOverwritableMedium, BlockZeroTest,
                         ::testing::Combine(::testing::ValuesIn(kMedia), ::testing::ValuesIn(kFaults)),
                         [](const ::testing::TestParamInfo<Param>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

namespace {

class CheckAfterWriteTest : public VrecBurnerTest {
 protected:
  void TearDown() override {
    VrecBurnerTest::TearDown();
    recording::Verification().AfterWrite = false;
  }
  script::ShortReadinessPauses pauses;
};

}  // namespace

// The check after write reads at the drive's fastest whatever read speed
// the script set for the burn, as it did when it ran after the drive was
// restored; the header follows the check, and the drive is restored last.
TEST_F(CheckAfterWriteTest, TheCheckReadsAtTheFastestAndTheHeaderFollowsIt) {
  InsertDisc(Medium::DvdPlusRw);
  Set("knob.long_op_polls", "0");
  MakeBurner();
  recording::Verification().AfterWrite = true;
  burner->ReadSpeed = 1385;
  const SourceTree a = MakeTree("a", {{"DATA/a.bin", 300000}, {"NOTE.TXT", 100}}, 1);
  ASSERT_EQ(BurnTree(a), 0u);
  ASSERT_EQ(doneErrors.back(), "");
  const SourceTree b = MakeTree("b", {{"DATA/b.bin", 400000}, {"NOTE.TXT", 200}}, 9);
  const uint32_t start = BurnTree(b);
  ASSERT_EQ(doneErrors.back(), "");
  ASSERT_GT(start, 0u);
  const uint16_t fastest = burner->GetMaxReadSpeed();
  ASSERT_NE(fastest, 1385);

  const std::vector<vrec::LogEntry> log = Log();
  size_t firstCheckRead = log.size(), header = log.size(), lastData = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    const vrec::LogEntry& e = log[i];
    if (e.Opcode() == 0x2A && vrec::Be32(&e.cdb[2]) == 0) header = i;
    if (e.Opcode() == 0x2A && vrec::Be32(&e.cdb[2]) >= start) lastData = i;
  }
  for (size_t i = lastData; i < log.size(); ++i)
    if (log[i].Opcode() == 0x28 && vrec::Be32(&log[i].cdb[2]) >= start) {
      firstCheckRead = i;
      break;
    }
  ASSERT_LT(firstCheckRead, log.size()) << "the session was not read back";
  ASSERT_LT(header, log.size());
  EXPECT_LT(firstCheckRead, header);
  uint16_t readSpeed = 0;
  for (size_t i = 0; i < firstCheckRead; ++i)
    if (log[i].Opcode() == 0xBB) readSpeed = vrec::Be16(&log[i].cdb[2]);
  EXPECT_EQ(readSpeed, fastest) << "the check did not read at the drive's fastest";
  bool restoredAfterHeader = false;
  for (size_t i = header; i < log.size(); ++i) restoredAfterHeader = restoredAfterHeader || log[i].Opcode() == 0xBB;
  EXPECT_TRUE(restoredAfterHeader);
}
