// Earlier backups on rewritable media (DVD+RW, DVD-RAM, restricted-
// overwrite DVD-RW) through everything a drive and a host do to the next
// one, as a 1C script burns them through the component's table: reads of
// the disc that fail while the burn decides where its session goes, a
// header read that fails, write errors at the first, the second and a
// middle transfer, a drive that goes away, an abort, a host killed in the
// middle of the data, a drive that reports a next writable address inside
// the existing volume.
//
// Each case lays down backup A (the first session, from block 0) and
// backup B with trees of their own, then meets the fault on the next
// backup (B itself or C). With the fault gone again, independent readers
// (isoinfo and xorriso) read every backup that completed before it byte
// for byte at its own start; a reader without an offset (block 0) finds
// the newest backup that completed, the faulted one only when it
// completed (and then it reads back too); the script's log ends with the
// burn's outcome ("с ошибками" and the cause for one that did not
// complete), a check of the last session with VerifyDisc is clean only
// where block 0 leads to a whole backup, and the next backup completes
// after the last good one without taking any away.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "device/texts.h"
#include "end_to_end/service_fixture.h"
#include "recording/verification.h"

extern char** environ;

using namespace e2e;
using vrec::Medium;

namespace {

using Knobs = std::vector<std::pair<std::string, std::string>>;

// Which backup the fault meets: the second (A is then the only good one)
// or the third.
enum class Faulted { B, C };

// How the fault comes.
enum class Strike {
  Knobs,        // recorder knobs set right before the burn
  OneRead,      // one READ(10) of the burn fails (03/11/00); which one a reference burn shows
  MidTransfer,  // recorder knobs set once the data flows
  Abort,        // AbortOperation once the data flows
  KilledHost,   // the burn runs in a host process that is killed once the data flows
};

// A READ(10) the burn sends of `blocks` blocks at `lba`: the nth (from 1),
// or the last one before the first WRITE(10) (0).
struct ReadOf {
  uint32_t lba;
  uint16_t blocks;
  unsigned nth;
};

// How the faulted backup may end. Where a sound burn may get past the
// fault (another read answers the same question) it may complete, but
// only as a whole backup that block 0 names.
enum class Ends { Completes, Fails, Either };

struct Row {
  const char* name;
  Faulted at;
  Strike strike;
  Knobs knobs;
  Ends ends;
  const char* error = nullptr;  // the exact write-done error of a failure; nullptr: any text
  std::optional<ReadOf> read = std::nullopt;
  std::vector<Medium> media = {};  // empty: every rewritable medium
  bool openBorder = false;         // a DVD-RW whose last border is intermediate (the quick format road)
  bool addressInsideB = false;     // the drive's next writable address lies inside B
  std::vector<Medium> completesOn = {};  // where the fault has no part (the drive is not asked)
};

const std::vector<Medium> kRewritable = {Medium::DvdPlusRw, Medium::DvdRam, Medium::DvdRwRestricted};
const char* kWriteError = "WRITER ERROR [MEDIUM ERROR (WRITE ERROR)]";
const char* kGone = "WRITER ERROR [SELECTION TIMEOUT]";

const Row kRows[] = {
    // Three good backups in a row.
    {"Clean", Faulted::C, Strike::Knobs, {}, Ends::Completes, ""},
    // Every read of the disc fails while C starts: a medium error, or a
    // drive still spinning up.
    {"ReadsFailMediumError", Faulted::C, Strike::Knobs, {{"fault.sense_script", "28:03/11/00x*"}}, Ends::Fails},
    {"ReadsFailNotReady", Faulted::C, Strike::Knobs, {{"fault.sense_script", "28:02/04/01x*"}}, Ends::Fails},
    // ... on a DVD-RW whose last border is intermediate, where a disc
    // without a volume would take a quick format.
    {"ReadsFailOpenBorder", Faulted::C, Strike::Knobs, {{"fault.sense_script", "28:03/11/00x*"}}, Ends::Fails,
     nullptr, std::nullopt, {Medium::DvdRwRestricted}, true},
    // Every read of block 16 fails, while C or while B starts.
    {"Block16Unreadable", Faulted::C, Strike::Knobs, {{"fault.read_error_lba", "16"}}, Ends::Either},
    {"Block16UnreadableAtB", Faulted::B, Strike::Knobs, {{"fault.read_error_lba", "16"}}, Ends::Either},
    // One read of block 16 fails, while C or B starts: the first, or the
    // last before anything is written (whether the first session's
    // descriptors must be kept).
    {"FirstReadOfBlock16Fails", Faulted::C, Strike::OneRead, {}, Ends::Either, nullptr, ReadOf{16, 1, 1}},
    {"LastReadOfBlock16Fails", Faulted::C, Strike::OneRead, {}, Ends::Either, nullptr, ReadOf{16, 1, 0}},
    {"FirstReadOfBlock16FailsAtB", Faulted::B, Strike::OneRead, {}, Ends::Either, nullptr, ReadOf{16, 1, 1}},
    {"LastReadOfBlock16FailsAtB", Faulted::B, Strike::OneRead, {}, Ends::Either, nullptr, ReadOf{16, 1, 0}},
    // The read of blocks 0-31 the header's transfer is made of fails.
    {"HeaderReadFails", Faulted::C, Strike::OneRead, {}, Ends::Either, nullptr, ReadOf{0, 32, 1}},
    {"HeaderReadFailsAtB", Faulted::B, Strike::OneRead, {}, Ends::Either, nullptr, ReadOf{0, 32, 1}},
    // Write errors: the first transfer, the second and one in the middle.
    {"FirstWriteFails", Faulted::C, Strike::Knobs, {{"fault.sense_script", "2A:03/0C/00"}}, Ends::Fails, kWriteError},
    {"FirstWriteFailsAtB", Faulted::B, Strike::Knobs, {{"fault.sense_script", "2A:03/0C/00"}}, Ends::Fails,
     kWriteError},
    {"SecondWriteFails", Faulted::C, Strike::Knobs, {{"fault.sense_script", "2A@1:03/0C/00"}}, Ends::Fails,
     kWriteError},
    {"SecondWriteFailsAtB", Faulted::B, Strike::Knobs, {{"fault.sense_script", "2A@1:03/0C/00"}}, Ends::Fails,
     kWriteError},
    {"MiddleWriteFails", Faulted::C, Strike::Knobs, {{"fault.sense_script", "2A@4:03/0C/00"}}, Ends::Fails,
     kWriteError},
    // The drive goes away in the middle of the data.
    {"DriveVanishes", Faulted::C, Strike::MidTransfer, {{"fault.vanish_after", "2"}}, Ends::Fails, kGone},
    // The script aborts in the middle of the data.
    {"Aborted", Faulted::C, Strike::Abort, {}, Ends::Fails, device_text::kOperationAborted},
    {"AbortedAtB", Faulted::B, Strike::Abort, {}, Ends::Fails, device_text::kOperationAborted},
    // The host process is killed in the middle of the data.
    {"HostKilled", Faulted::C, Strike::KilledHost, {}, Ends::Fails},
    {"HostKilledAtB", Faulted::B, Strike::KilledHost, {}, Ends::Fails},
    // The drive reports a next writable address inside B, marked valid or
    // not (only a restricted-overwrite DVD-RW is asked for one).
    {"AddressInsideTheVolume", Faulted::C, Strike::Knobs, {{"fault.track_nwa_valid", "1"}}, Ends::Fails, nullptr,
     std::nullopt, {}, false, true, {Medium::DvdPlusRw, Medium::DvdRam}},
    {"AddressNotValid", Faulted::C, Strike::Knobs, {{"fault.track_nwa_valid", "0"}}, Ends::Fails, nullptr,
     std::nullopt, {}, false, true, {Medium::DvdPlusRw, Medium::DvdRam}},
};

struct Case {
  const Row* row;
  Medium medium;
  std::string name;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Row& r : kRows)
    for (Medium m : r.media.empty() ? kRewritable : r.media) {
      const char* medium = m == Medium::DvdPlusRw ? "DvdPlusRw" : m == Medium::DvdRam ? "DvdRam" : "DvdRwRestricted";
      cases.push_back({&r, m, std::string(r.name) + "_" + medium});
    }
  return cases;
}

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

bool IsRead(const vrec::LogEntry& e, const ReadOf& r) {
  return e.Opcode() == 0x28 && vrec::Be32(&e.cdb[2]) == r.lba && vrec::Be16(&e.cdb[7]) == r.blocks;
}

struct Backup {
  SourceTree tree;
  uint32_t start = 0;  // where a reader finds it
};

class BackupFaultsTest : public ServiceTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The drive's 5-second readiness pauses in moments; no command's time
    // limit gets shorter (the pauses object puts the timing back).
    device::Timing().divisor = 1000;
  }
  void Start(Medium m) {
    module.reset();
    aspi::ShutdownTransport();
    InsertDisc(m);
    Set("knob.long_op_polls", "0");
    Attach();
  }
  // A host's module on the drive; every write-done and check result also reaches the test.
  void Attach() {
    MakeModule();
    RecordWriteDone(errors);
    auto inner = recording::Verification().OnNotice;
    recording::Verification().OnNotice = [this, inner](const recording::VerifyNotice& n) {
      if (n.finished) checks.push_back(*n.result);
      inner(n);
    };
  }

  // A backup's tree: names of its own, so that a reader tells the backups apart.
  SourceTree Tree(const std::string& name, uint32_t seed, size_t big = 0) {
    SourceTree t;
    t.root = work + "/" + name;
    mkdir(t.root.c_str(), 0755);
    t.Add(name + "/a.bin", 150000 + seed, seed + 1);
    t.Add(name + "/sub/b.txt", 10 + seed, seed + 2);
    if (big) t.Add(name + "/big.bin", big, seed + 3);
    t.Add(name + ".TXT", 3000 + seed, seed + 4);
    return t;
  }
  static std::string List(const SourceTree& t) {
    std::set<std::string> tops;
    for (const auto& entry : t.files) tops.insert(Sys(t.root + "/" + entry.first.substr(0, entry.first.find('/'))));
    std::string list;
    for (const std::string& top : tops) list += (list.empty() ? "" : ",") + top;
    return list;
  }

  // BurnDisc as a script calls it; `whileData` runs once the data flows.
  // The write-done error ("" for none), or nullopt when none came.
  std::optional<std::string> Burn(const SourceTree& t, const std::function<void()>& whileData = nullptr) {
    const size_t mark = Finishes();
    const size_t before = errors.size();
    rec->ClearLog();
    EXPECT_EQ(Call("BurnDisc", {List(t), "BACKUP", device, "Max"}).ToText(), "");
    if (whileData) {
      EXPECT_TRUE(platform::PumpMessagesUntil(
          [&] {
            Call("Position");
            return recording::BytesWritten() > 400000 || errors.size() > before;
          },
          30000))
          << "the data never flowed";
      whileData();
    }
    if (errors.size() == before) {
      EXPECT_TRUE(WaitFinished(mark, 60000)) << "no write-done";
    }
    if (recording::Engine().ActiveWriter) recording::Engine().ActiveWriter->WaitUntilEnded(10000);
    if (errors.size() != before + 1) return std::nullopt;
    return errors.back();
  }

  // The number of READ(10)s a burn sends before the read `r`, on a disc
  // laid down like the case's (the same commands come in the same order),
  // or nullopt when it sends no such read.
  std::optional<size_t> ReadsBefore(Medium m, Faulted at, const ReadOf& r) {
    Start(m);
    LayDown(at == Faulted::C ? 2 : 1);
    if (HasFatalFailure()) return std::nullopt;
    const std::optional<std::string> done = Burn(Tree("ref", 70));
    EXPECT_EQ(done, std::optional<std::string>("")) << "the reference burn";
    size_t reads = 0;
    unsigned seen = 0;
    std::optional<size_t> last;
    for (const vrec::LogEntry& e : Log()) {
      if (e.Opcode() == 0x2A && r.nth == 0) return last;
      if (e.Opcode() != 0x28) continue;
      if (IsRead(e, r)) {
        if (++seen == r.nth) return reads;
        last = reads;
      }
      ++reads;
    }
    return std::nullopt;
  }

  // Backups A (and B) as the first sessions of the disc in the drive.
  void LayDown(size_t count) {
    backups.clear();
    for (size_t i = 0; i < count; ++i) {
      const std::string name = i == 0 ? "A" : "B";
      Backup b{Tree(name + std::to_string(errors.size()), uint32_t(10 + 40 * i)), 0};
      const std::optional<std::string> done = Burn(b.tree);
      ASSERT_EQ(done, std::optional<std::string>("")) << "backup " << name;
      b.start = uint32_t(module->burner->SessionStart);
      backups.push_back(b);
    }
    if (count == 2) {
      ASSERT_EQ(backups[0].start, 0u);
      ASSERT_GT(backups[1].start, 16u);
      // A session laid out from block 0 is read where the next one kept its descriptors.
      backups[0].start = backups[1].start - 16;
    }
  }

  // The burn of `t` in a host process of its own, killed once more than
  // 1 MB of its data is on the disc; the disc as it was left.
  void BurnInAKilledHost(const SourceTree& t) {
#ifndef V7HOST_NATIVE
    GTEST_SKIP() << "built without the native stand-in host";
#else
    const char* host = V7HOST_NATIVE;
    const std::string scenario = work + "/killed.v7s";
    std::ofstream(scenario) << "call InitializeASPI -> expect 1\n"
                            << "call CheckDrives 0 -> save dev\n"
                            << "call BurnDisc \"" << List(t) << "\" \"BACKUP\" $dev \"Max\" -> expect empty\n"
                            << "wait IsBurnNow == 0 timeout 120000\n";
    rec->Save();
    struct stat st {};
    ASSERT_EQ(stat(DiscImage().c_str(), &st), 0);
    const int64_t before = int64_t(st.st_blocks) * 512;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "VREC_", 5) != 0) env.push_back(*e);
    env.push_back("VREC_KNOB_PACE=1500");  // a few seconds of data
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {host, "--vrec", dir, scenario};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // What the host prints goes to a file of its own, for a failure to show.
    const std::string output = work + "/killed.out";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, host, &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    ASSERT_EQ(spawned, 0) << host;
    int status = 0;
    bool exited = false;
    const bool flowed = platform::PumpMessagesUntil(
        [&] {
          if (waitpid(pid, &status, WNOHANG) == pid) return exited = true;
          struct stat now {};
          return stat(DiscImage().c_str(), &now) == 0 && int64_t(now.st_blocks) * 512 - before > 1048576;
        },
        60000);
    if (!exited) {
      kill(pid, SIGKILL);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    EXPECT_TRUE(flowed) << "the host's data never reached the disc";
    ASSERT_FALSE(exited) << "the host ended before it was killed: " << Shell("cat '" + output + "'");
    ASSERT_TRUE(WIFSIGNALED(status));
    // The host that comes next finds the drive where the killed one left it.
    module.reset();
    aspi::ShutdownTransport();
    Attach();
#endif
  }

  // Every backup reads back at its start with both readers; "" when all do.
  // (In short: a reader's whole output would bury the table's result.)
  std::string ReadsBack(const Backup& b) {
    const auto brief = [](const std::string& text) {
      return text.size() > 160 ? text.substr(0, 160) + "..." : text;
    };
    std::string problems;
    const std::string i = CompareSession(DiscImage(), b.start, b.tree.files);
    if (!i.empty()) problems += "isoinfo: " + brief(i) + " ";
    const std::string x = CompareSessionXorriso(DiscImage(), b.start, b.tree.files);
    if (!x.empty()) problems += "xorriso: " + brief(x.substr(0, x.find('\n')) + " " + x.substr(x.rfind(": ") + 2));
    return problems;
  }
  std::string AtBlockZero(const Backup& b) {
    Backup zero = b;
    zero.start = 0;
    return ReadsBack(zero);
  }

  void ClearFaults() {
    for (const char* key : {"fault.sense_script", "fault.read_error_lba", "fault.track_nwa"}) Set(key, "none");
    Set("fault.vanish_after", "-1");
    Set("fault.track_nwa_valid", "-1");
    Set("fault.vanished", "0");
    Set("knob.pace", "0");
  }

  // VerifyDisc of the last session; its last log line.
  std::string CheckLastSession() {
    const size_t before = checks.size();
    const std::string r = Call("VerifyDisc", {0}).ToText();
    if (!r.empty()) return r;
    EXPECT_TRUE(platform::PumpMessagesUntil(
        [&] {
          Call("Position");
          return checks.size() > before && !Int("IsVerifyNow");
        },
        60000));
    return LastLog();
  }

  std::vector<std::string> errors;
  std::vector<recording::VerifyResult> checks;
  std::vector<Backup> backups;
};

void Dump(const std::vector<vrec::LogEntry>& log) {
  for (const vrec::LogEntry& e : log) std::printf("%s\n", vrec::CommandLog::Format(e).c_str());
}

}  // namespace

TEST_P(BackupFaultsTest, EveryEarlierBackupStaysAndBlockZeroNamesTheLastGoodOne) {
  const Row& row = *GetParam().row;
  const Medium medium = GetParam().medium;
  Knobs knobs = row.knobs;
  if (row.strike == Strike::OneRead) {
    const std::optional<size_t> reads = ReadsBefore(medium, row.at, *row.read);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(reads) << "the burn sends no such READ(10) of " << row.read->blocks << " blocks at " << row.read->lba;
    knobs.push_back({"fault.sense_script", "28@" + std::to_string(*reads) + ":03/11/00"});
  }

  Start(medium);
  LayDown(row.at == Faulted::C ? 2 : 1);
  ASSERT_FALSE(HasFatalFailure());
  if (row.name == std::string("Clean")) {
    // Two backups in a row: each at its start, the newest at block 0.
    for (const Backup& b : backups) EXPECT_EQ(ReadsBack(b), "") << "backup at " << b.start;
    EXPECT_EQ(AtBlockZero(backups.back()), "");
  }
  if (row.openBorder) rec->Modify([](vrec::Drive& d) { d.disc.borderIntermediate = true; });
  if (row.addressInsideB) knobs.push_back({"fault.track_nwa", std::to_string(backups.back().start + 32)});

  // The faulted backup.
  const size_t logMark = module->OperationLog.size();
  const bool midData = row.strike == Strike::MidTransfer || row.strike == Strike::Abort;
  Backup next{Tree("N", 90, midData || row.strike == Strike::KilledHost ? 3 * 1048576 : 0), 0};
  std::optional<std::string> done;  // the write-done error; none from a killed host
  if (row.strike == Strike::KilledHost) {
    BurnInAKilledHost(next.tree);
    ASSERT_FALSE(HasFatalFailure());
  } else {
    if (midData) Set("knob.pace", "1500");  // seconds of data: the strike comes well before their end
    if (row.strike != Strike::MidTransfer)
      for (const auto& [key, value] : knobs) Set(key, value);
    done = Burn(next.tree, !midData ? std::function<void()>() : [&] {
      if (row.strike == Strike::Abort) {
        Call("AbortOperation", {0});
      } else {
        for (const auto& [key, value] : knobs) Set(key, value);
      }
      Set("knob.pace", "0");
    });
    ASSERT_TRUE(done) << "no single write-done";
    next.start = uint32_t(module->burner->SessionStart);
  }
  const std::vector<vrec::LogEntry> commands = Log();
  ClearFaults();
  if (row.strike == Strike::OneRead) {
    // The read the case is about failed.
    bool failed = false;
    for (const vrec::LogEntry& e : commands) failed = failed || (IsRead(e, *row.read) && !e.Good());
    EXPECT_TRUE(failed) << "the READ(10) of block " << row.read->lba << " did not fail";
  }

  // What the script was told.
  const bool completed = done && done->empty();
  Ends ends = row.ends;
  if (std::find(row.completesOn.begin(), row.completesOn.end(), medium) != row.completesOn.end())
    ends = Ends::Completes;
  if (done) {
    std::string logText;
    for (size_t i = std::min(logMark, module->OperationLog.size()); i < module->OperationLog.size(); ++i)
      logText += module->OperationLog[i].substr(module->OperationLog[i].find(" --  ") + 5) + "\n";
    if (ends == Ends::Completes) {
      EXPECT_EQ(*done, "") << "the backup did not complete";
    }
    if (ends == Ends::Fails) {
      EXPECT_NE(*done, "") << "a backup that did not complete reported no error";
    }
    if (!completed && row.error) {
      EXPECT_EQ(*done, row.error);
    }
    EXPECT_EQ(LastLog(), completed ? "Запись завершена - без ошибок." : "Запись завершена - с ошибками.") << logText;
    if (!completed) {
      EXPECT_EQ(logText.find("без ошибок"), std::string::npos) << logText;
      EXPECT_NE(logText.find("Ошибка записи: " + *done + "\n"), std::string::npos) << "no cause in the log: " << logText;
    }
  }
  std::printf("%s: %s\n", GetParam().name.c_str(),
              !done ? "killed" : completed ? "completed" : ("failed: " + *done).c_str());

  // What is on the disc: every backup before it at its start, and at block 0
  // the newest that completed (then the new one also at its start).
  if (completed && row.at == Faulted::B) backups[0].start = next.start - 16;
  for (const Backup& b : backups) EXPECT_EQ(ReadsBack(b), "") << "the earlier backup at " << b.start;
  if (completed) {
    EXPECT_EQ(ReadsBack(next), "") << "the new backup at " << next.start;
  }
  const std::string atZero = AtBlockZero(completed ? next : backups.back());
  EXPECT_EQ(atZero, "") << "block 0 does not lead to the " << (completed ? "backup that completed" : "last good backup");
  const bool blockZeroWhole = atZero.empty();

  // The check of the last session is clean only where it is whole.
  const std::string check = CheckLastSession();
  const bool clean = check == "Проверка записанных данных завершена - без ошибок.";
  if (blockZeroWhole) {
    EXPECT_TRUE(clean) << "the whole last session did not check clean: " << check;
  } else {
    EXPECT_FALSE(clean) << "a damaged last session checked clean";
  }

  // The next backup, the fault gone: it completes after the last good one
  // and every backup before it stays.
  if (completed) backups.push_back(next);
  Backup last{Tree("D", 130), 0};
  ASSERT_EQ(Burn(last.tree), std::optional<std::string>("")) << "the backup after the fault";
  last.start = uint32_t(module->burner->SessionStart);
  EXPECT_GT(last.start, backups.back().start);
  if (backups.size() == 1) backups[0].start = last.start - 16;
  for (const Backup& b : backups) EXPECT_EQ(ReadsBack(b), "") << "after the next backup, the one at " << b.start;
  EXPECT_EQ(ReadsBack(last), "") << "the next backup at " << last.start;
  EXPECT_EQ(AtBlockZero(last), "") << "block 0 does not lead to the next backup";

  if (HasFailure() && std::getenv("BACKUP_FAULTS_DUMP")) {
    Dump(commands);
    // The disc as the case left it, for a look with other readers.
    Shell("cp --sparse=always '" + DiscImage() + "' '" + std::getenv("BACKUP_FAULTS_DUMP") + "'");
  }
}

INSTANTIATE_TEST_SUITE_P(Rewritable, BackupFaultsTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });
