/*
 * Gives each test its own recorder over an empty temporary folder and turns command bytes into a
 * Result with the reply and the bytes answered. The command helpers build a CDB and hand it to
 * Run, so buffer set-up and trimming happen in one place. A test loads a disc with NewDisc before
 * commands that need one. Reopen closes the recorder and opens it again on the same folder.
 */
#pragma once
// Raw-CDB helpers for the recorder's tests: a fresh folder per test and
// commands sent straight to the recorder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tools/vrec/bytes.h"
#include "tools/vrec/recorder.h"

namespace vrec_test {

using vrec::Be16;
using vrec::Be32;

// mkdtemp fills in the X's in place, so the template must be a writable array. A failure gives an
// empty string, which SetUp turns into a failed test.
inline std::string MakeTempDir() {
  char templ[] = "/tmp/vrec-test-XXXXXX";
  const char* dir = mkdtemp(templ);
  return dir ? dir : "";
}

struct Result {
  vrec::Reply reply;
  std::vector<uint8_t> data;
  bool Good() const { return reply.delivery == vrec::Delivery::Done && reply.status == vrec::ScsiStatus::Good; }
  vrec::Sense sense() const { return reply.sense; }
};

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    Reopen();
  }
  void TearDown() override {
    rec_.reset();
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }
  void Reopen() {
    // The old recorder must go first: in a plain assignment Open would run while it still held the
    // same folder.
    rec_.reset();
    std::string error;
    rec_ = vrec::Recorder::Open(dir_, &error);
    ASSERT_TRUE(rec_) << error;
  }
  void NewDisc(vrec::Medium m) {
    std::string error;
    ASSERT_TRUE(rec_->NewDisc(m, "", &error)) << error;
    // Without this the first commands after the load could answer NOT READY; a test of that phase
    // sets the count again.
    rec_->Modify([](vrec::Drive& d) { d.becomingReadyPolls = 0; });
  }
  void Set(const std::string& key, const std::string& value) {
    rec_->Modify([&](vrec::Drive& d) { ASSERT_TRUE(vrec::SetSetting(d.settings, key, value, nullptr)); });
  }

  // Sends a CDB; `inLen` bytes of data in, or `out` as data out.
  Result Run(std::initializer_list<uint8_t> cdb, size_t inLen = 0, const std::vector<uint8_t>& out = {}) {
    std::vector<uint8_t> c(cdb);
    Result res;
    // The filler makes bytes that were counted as answered but not written stand out from real
    // zeros.
    res.data.assign(inLen, 0xCC);
    vrec::Command cmd;
    cmd.cdb = c.data();
    cmd.cdbLen = c.size();
    cmd.dataOut = out.empty() ? nullptr : out.data();
    cmd.dataOutLen = uint32_t(out.size());
    cmd.dataIn = inLen ? res.data.data() : nullptr;
    cmd.dataInCap = uint32_t(inLen);
    res.reply = rec_->Execute(cmd);
    // From here data.size() is the length answered, not the length asked for, so check Good()
    // before indexing.
    res.data.resize(res.reply.dataInLen);
    return res;
  }

  // The standard commands, built as their table rows.
  Result TestUnitReady() { return Run({0x00, 0, 0, 0, 0, 0}); }
  Result DiscInfo() { return Run({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34); }
  Result TrackInfo(uint8_t track) { return Run({0x52, 0x01, 0, 0, 0, track, 0, 0, 48, 0}, 48); }
  Result Toc(uint8_t format, bool msf = false, uint8_t number = 0) {
    return Run({0x43, uint8_t(msf ? 2 : 0), format, 0, 0, 0, number, 0x03, 0x24, 0}, 0x324);
  }
  Result ModeSelectPage05(uint8_t b2, uint8_t b3, uint8_t b4 = 0x08, uint8_t link = 0, uint32_t packet = 0) {
    // An 8-byte header and a 52-byte page: 0x32 counts the 50 bytes after the page's first two.
    // Offsets in p are page offsets plus 8, so p[18] is page byte 10.
    std::vector<uint8_t> p(8 + 52, 0);
    p[8] = 0x05;
    p[9] = 0x32;
    p[10] = b2;
    p[11] = b3;
    p[12] = b4;
    p[13] = link;
    vrec::PutBe32(&p[18], packet);
    vrec::PutBe16(&p[22], 150);
    return Run({0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(p.size()), 0}, 0, p);
  }
  Result Write(uint32_t lba, uint16_t blocks, uint8_t fill = 0x5A) {
    std::vector<uint8_t> data(size_t(blocks) * 2048, fill);
    // Only the first block of a command carries the address: after Write(48, 16), block 48 begins
    // with 48 and block 49 is all fill.
    if (!data.empty()) vrec::PutBe32(data.data(), lba);  // each write names its address
    return Run({0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                uint8_t(blocks >> 8), uint8_t(blocks), 0},
               0, data);
  }
  Result Read(uint32_t lba, uint16_t blocks) {
    return Run({0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                uint8_t(blocks >> 8), uint8_t(blocks), 0},
               size_t(blocks) * 2048);
  }
  Result Close(uint8_t function, uint16_t number = 0, bool immediate = false) {
    return Run({0x5B, uint8_t(immediate ? 1 : 0), function, 0, uint8_t(number >> 8), uint8_t(number), 0, 0, 0, 0});
  }
  Result Blank(uint8_t type, bool immediate) { return Run({0xA1, uint8_t(type | (immediate ? 0x10 : 0)), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }

  // Writes `blocks` at the next writable address in 16-block commands.
  void WriteBlocks(uint32_t start, uint32_t blocks) {
    for (uint32_t done = 0; done < blocks;) {
      // 40 blocks go out as 16, 16 and 8. The count is never 0 inside the loop, so it ends.
      uint16_t n = uint16_t(std::min<uint32_t>(16, blocks - done));
      Result r = Write(start + done, n);
      ASSERT_TRUE(r.Good()) << "write at " << start + done;
      done += n;
    }
  }
  // Polls TEST UNIT READY until ready; returns the number of NOT READY answers.
  int PollUntilReady(vrec::Sense expected) {
    // There is no pause between polls, so the result counts commands, not time: ready on the
    // fourth poll returns 3. A wrong sense is recorded but polling goes on.
    for (int polls = 0; polls < 100; ++polls) {
      Result r = TestUnitReady();
      if (r.Good()) return polls;
      EXPECT_EQ(r.sense(), expected);
    }
    ADD_FAILURE() << "never became ready";
    return -1;
  }

  std::string dir_;
  std::unique_ptr<vrec::Recorder> rec_;
};

// Returns an AssertionResult so that a failed EXPECT_TRUE prints the sense that did come.
inline ::testing::AssertionResult HasSense(const Result& r, uint8_t key, uint8_t asc, uint8_t ascq) {
  if (r.reply.status != vrec::ScsiStatus::CheckCondition)
    return ::testing::AssertionFailure() << "no CHECK CONDITION";
  if (r.reply.sense == vrec::Sense{key, asc, ascq}) return ::testing::AssertionSuccess();
  char b[64];
  std::snprintf(b, sizeof b, "sense %X/%02X/%02X", r.reply.sense.key, r.reply.sense.asc, r.reply.sense.ascq);
  return ::testing::AssertionFailure() << b;
}

}  // namespace vrec_test
