// Source folders as real offices have them, through BurnDisc and CreateISO:
// links that lead back into the tree, folders and files the user may not
// read, links that lead nowhere, sessions that do not fit the disc, a
// source read that stalls, and an image file written over a good one on a
// disk that fills up. Each call returns within a bound; the result is a
// refusal line naming the entry with the rest written and read back byte
// for byte, or a failure whose log names the cause; never an end without
// errors with content missing, and no write-once disc left with an open
// session by what the listing could find.
//
// The cases about rights need a user without root rights: run as root
// they are left out here with a message, and native_source_faults_unprivileged
// runs this program as nobody.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <mutex>

#include "common/file_size_limit.h"
#include "device/texts.h"
#include "end_to_end/service_fixture.h"
#include "recording/session_start.h"
#include "tests/standins/file_hooks.h"
#include "tests/standins/message_boxes.h"

using namespace e2e;
using vrec::Medium;

namespace {

constexpr unsigned kCallBoundMs = 15000;   // a script's call comes back within this
constexpr unsigned kFinishBoundMs = 60000;  // ... and the operation ends within this
const char* const kLeftOutPrefix = "Не добавлено к записи файлов и папок: ";
const char* const kWithErrors = "Запись завершена - с ошибками.";
const char* const kNoSpace =
    "Ошибка.Объем свободного места на диске меньше,\r\nчем объем подготовленных данных для записи;";

bool Privileged() { return geteuid() == 0; }

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

class FolderFaults : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    InsertDisc(Medium::CdR);
    MakeModule();
    RecordWriteDone(errors);
    // Readable for the unprivileged run as well.
    chmod(work.c_str(), 0755);
  }
  void TearDown() override {
    standin::SetReadHook(nullptr);
    // The tree may hold folders nobody may enter: give them back for the cleanup.
    (void)std::system(("chmod -R u+rwx '" + work + "' 2>/dev/null").c_str());
    ServiceTest::TearDown();
  }

  // Runs the command and waits for its end; false when the call or the
  // operation did not come back within its bound.
  bool Run(bool image, const std::string& list, const std::string& imagePath, bool expectFinish = true) {
    const size_t mark = Finishes();
    const auto t0 = std::chrono::steady_clock::now();
    if (image)
      Call("CreateISO", {list, Sys(imagePath)});
    else
      Call("BurnDisc", {list, "FAULTS", device, "Max"});
    callMs = MsSince(t0);
    if (callMs > kCallBoundMs) return false;
    return !expectFinish || WaitFinished(mark, kFinishBoundMs);
  }

  // The log line that names a refused entry, or "".
  std::string RefusalLine(const std::string& nativePath) {
    const std::string prefix = "Не добавлено к записи: \"" + Sys(nativePath) + "\" (";
    for (const std::string& line : LogTexts())
      if (line.rfind(prefix, 0) == 0) return line;
    return "";
  }

  // A session with data in it that was never closed (an appendable disc
  // keeps an empty open one for the next).
  bool AnySessionOpen() {
    for (const vrec::Session& s : DiscState().sessions) {
      if (s.closed) continue;
      for (const vrec::Track& t : s.tracks)
        if (t.recorded > 0) return true;
    }
    return false;
  }

  // The log for a failure message.
  std::string Report() {
    std::string r;
    for (const std::string& line : LogTexts()) r += "\n  " + line;
    return r;
  }

  void StalledRead(bool image, bool early);

  std::vector<std::string> errors;
  double callMs = 0;
};

// One case of the table: a tree under DATA (built by `make` in the
// native folder given), the entries it must refuse with a piece of the
// reason, and the files that must come back.
struct TreeCase {
  const char* name;
  bool needsUnprivileged;
  std::function<void(SourceTree& tree)> make;
  std::vector<std::pair<std::string, std::string>> refused;  // relative path, a piece of the log line
  std::vector<std::string> extraItems;  // further listed items, relative to the case's root
};

void Link(const std::string& target, const std::string& at) { ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at; }

std::vector<TreeCase> TreeCases() {
  return {
      {"two links to the folder itself and one to its parent", false,
       [](SourceTree& t) {
         t.Add("DATA/a.bin", 70000, 1);
         t.Add("DATA/sub/b.bin", 3000, 2);
         Link(".", t.root + "/DATA/x");
         Link(".", t.root + "/DATA/y");
         Link("..", t.root + "/DATA/sub/up");
       },
       {{"DATA/x", "папка является ссылкой"}, {"DATA/y", "папка является ссылкой"},
        {"DATA/sub/up", "папка является ссылкой"}},
       {}},
      {"a link that leads nowhere and a link to itself", false,
       [](SourceTree& t) {
         t.Add("DATA/a.bin", 5000, 3);
         Link("nowhere.bin", t.root + "/DATA/gone.bin");
         Link("self.bin", t.root + "/DATA/self.bin");
         t.Add("DATA/z.bin", 9000, 4);
       },
       {{"DATA/gone.bin", "файл не открывается для чтения: No such file or directory"},
        {"DATA/self.bin", "файл не открывается для чтения"}},
       {}},
      {"a sub-folder without the right to list it", true,
       [](SourceTree& t) {
         t.Add("DATA/a.bin", 5000, 5);
         t.Add("DATA/locked/c.bin", 4000, 6);
         t.files.erase("DATA/locked/c.bin");
         chmod((t.root + "/DATA/locked").c_str(), 0);
       },
       {{"DATA/locked", "нет доступа к папке или файлу: Permission denied"}},
       {}},
      {"a sub-folder that may be listed but not entered", true,
       [](SourceTree& t) {
         t.Add("DATA/a.bin", 5000, 7);
         t.Add("DATA/noenter/d.bin", 4000, 8);
         t.files.erase("DATA/noenter/d.bin");
         chmod((t.root + "/DATA/noenter").c_str(), 0444);
       },
       {{"DATA/noenter/d.bin", "нет доступа к папке или файлу: Permission denied"}},
       {}},
      {"a file nobody may read", true,
       [](SourceTree& t) {
         t.Add("DATA/a.bin", 5000, 9);
         t.Add("DATA/secret.bin", 4000, 10);
         t.files.erase("DATA/secret.bin");
         chmod((t.root + "/DATA/secret.bin").c_str(), 0);
       },
       {{"DATA/secret.bin", "файл не открывается для чтения: Permission denied"}},
       {}},
      {"a listed folder that cannot be read", true,
       [](SourceTree& t) {
         t.Add("DATA/a.bin", 5000, 11);
         t.Add("LOCKED/e.bin", 4000, 12);
         t.files.erase("LOCKED/e.bin");
         chmod((t.root + "/LOCKED").c_str(), 0);
       },
       {{"LOCKED", "нет доступа к папке или файлу: Permission denied"}},
       {"LOCKED"}},
  };
}

}  // namespace

TEST_F(FolderFaults, EveryEntryThatCannotBeTakenIsNamedAndTheRestReadsBack) {
  int run = 0;
  for (const TreeCase& c : TreeCases()) {
    if (c.needsUnprivileged && Privileged()) {
      std::printf("left out as root (native_source_faults_unprivileged runs it): %s\n", c.name);
      continue;
    }
    for (bool image : {false, true}) {
      ++run;
      SCOPED_TRACE(std::string(image ? "CreateISO, " : "BurnDisc, ") + c.name);
      SourceTree tree;
      tree.root = work + "/case" + std::to_string(run);
      mkdir(tree.root.c_str(), 0755);
      c.make(tree);
      if (HasFatalFailure()) return;
      std::string list = Sys(tree.root + "/DATA");
      for (const std::string& item : c.extraItems) list += "," + Sys(tree.root + "/" + item);
      InsertDisc(Medium::CdR);
      module->OperationLog.clear();
      const size_t errorMark = errors.size();
      const std::string imagePath = work + "/case" + std::to_string(run) + ".iso";

      ASSERT_TRUE(Run(image, list, imagePath)) << "no end within the bound (call " << callMs << " ms)";
      ASSERT_EQ(errors.size(), errorMark + 1);
      EXPECT_EQ(errors.back(), "") << "what the listing found failed the recording";
      for (const auto& [path, reason] : c.refused) {
        const std::string line = RefusalLine(tree.root + "/" + path);
        EXPECT_NE(line, "") << "no refusal line names " << path;
        EXPECT_NE(line.find(reason), std::string::npos) << line;
      }
      const std::vector<std::string> log = LogTexts();
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2], kLeftOutPrefix + std::to_string(c.refused.size()) + " шт.");
      EXPECT_EQ(log.back(), kWithErrors);
      const std::string result = image ? imagePath : DiscImage();
      EXPECT_EQ(CompareSessionXorriso(result, 0, tree.files), "");
      if (!image) EXPECT_FALSE(AnySessionOpen()) << "the CD-R was left with an open session";
      EXPECT_FALSE(Busy());
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(run, 0);
}

// The space check counts what the session really takes: every file
// rounded up to whole blocks, and the descriptors and directories. Files
// of 10,241 bytes take 6 blocks each, not the 5 their bytes make.
TEST_F(FolderFaults, TheSpaceCheckCountsTheSessionsBlocks) {
  SourceTree tree;
  tree.root = work + "/many";
  mkdir(tree.root.c_str(), 0755);
  for (int i = 0; i < 40; ++i) tree.Add("DATA/f" + std::to_string(i) + ".bin", 10241, uint32_t(i + 1));
  // The session's size as the layout gives it.
  module->burner->ClearCompilation(65535, 8191);
  module->burner->LastFolderOnly = true;
  module->burner->InsertDir("\\", Sys(tree.root + "/DATA"), "*.*", 63, true, true, false);
  recording::MeasureDiscSession(*module->burner);
  const int64_t needed = module->burner->ImageBlocksToWrite();
  ASSERT_GT(needed, 40 * 6);
  ASSERT_LT(40 * 10241 / 2048 + 20, needed - 1) << "the bytes alone must seem to fit";

  // One block short: refused with the box before anything is recorded.
  rec->Modify([needed](vrec::Drive& d) { d.disc.capacity = uint32_t(needed - 1); });
  standin::QueueAnswer(platform::kAnswerYes);
  ASSERT_TRUE(Run(false, Sys(tree.root + "/DATA"), "", false));
  EXPECT_TRUE(LogHas(kNoSpace)) << Report();
  EXPECT_EQ(standin::ShownBoxes().size(), 1u);
  EXPECT_FALSE(LogHas("Происходит запись."));
  EXPECT_EQ(CountWrites(), 0u);
  EXPECT_FALSE(AnySessionOpen());
  EXPECT_EQ(Int("IsBurnNow"), 0);
  standin::ClearBoxes();

  // Exactly room for it: burnt, and read back.
  rec->Modify([needed](vrec::Drive& d) { d.disc.capacity = uint32_t(needed); });
  ASSERT_TRUE(Run(false, Sys(tree.root + "/DATA"), ""));
  EXPECT_EQ(errors.back(), "");
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_EQ(CompareSessionXorriso(DiscImage(), 0, tree.files), "");
  EXPECT_TRUE(standin::ShownBoxes().empty());
}

// A file of 5 GiB fits no CD: the compilation refuses it with its line, it
// does not count against the disc, and the rest is burnt.
TEST_F(FolderFaults, AFileTooLargeForACdIsRefusedAndTheRestBurnt) {
  SourceTree tree;
  tree.root = work + "/big";
  mkdir(tree.root.c_str(), 0755);
  tree.Add("DATA/a.bin", 70000, 1);
  tree.Add("DATA/z.bin", 3000, 2);
  const std::string huge = tree.root + "/DATA/huge.bin";
  { std::ofstream(huge).close(); }
  ASSERT_EQ(truncate(huge.c_str(), 5LL << 30), 0) << std::strerror(errno);
  ASSERT_TRUE(Run(false, Sys(tree.root + "/DATA"), ""));
  EXPECT_FALSE(LogHas(kNoSpace));
  EXPECT_TRUE(standin::ShownBoxes().empty());
  EXPECT_EQ(RefusalLine(huge), "Не добавлено к записи: \"" + Sys(huge) + "\" (размер файла 4 ГБ и более).");
  EXPECT_EQ(errors.back(), "");
  EXPECT_EQ(LastLog(), kWithErrors);
  EXPECT_EQ(CompareSessionXorriso(DiscImage(), 0, tree.files), "");
}

// On a DVD the same file is taken (in several sections): it is no longer
// left out without the backup noticing, and a disc it does not fit is
// refused before anything is recorded.
TEST_F(FolderFaults, AFileAboveFourGiBCountsAgainstADvd) {
  InsertDisc(Medium::DvdR);
  SourceTree tree;
  tree.root = work + "/big";
  mkdir(tree.root.c_str(), 0755);
  tree.Add("DATA/a.bin", 70000, 1);
  const std::string huge = tree.root + "/DATA/huge.bin";
  { std::ofstream(huge).close(); }
  ASSERT_EQ(truncate(huge.c_str(), 5LL << 30), 0) << std::strerror(errno);
  standin::QueueAnswer(platform::kAnswerYes);
  ASSERT_TRUE(Run(false, Sys(tree.root + "/DATA"), "", false));
  EXPECT_EQ(RefusalLine(huge), "");
  EXPECT_TRUE(LogHas(kNoSpace)) << Report();
  EXPECT_EQ(standin::ShownBoxes().size(), 1u);
  EXPECT_FALSE(LogHas("Происходит запись."));
  EXPECT_EQ(CountWrites(), 0u);
  EXPECT_FALSE(AnySessionOpen());
  EXPECT_EQ(Int("IsBurnNow"), 0);
}

namespace {

// A read of one file that does not come back until released, as a read
// from a share that stopped answering: the stand-in sits in the file
// layer's read call.
class StallingRead {
 public:
  explicit StallingRead(std::string nativePath) : path_(std::move(nativePath)) {
    standin::SetReadHook([this](platform::FileHandle fd) {
      char link[4096];
      const std::string proc = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
      if (n <= 0 || std::string(link, size_t(n)) != path_) return;
      std::unique_lock<std::mutex> lock(m_);
      stalled_ = true;
      ++inside_;
      cv_.wait(lock, [this] { return released_; });
      --inside_;
      cv_.notify_all();
    });
  }
  // A read still in the stand-in leaves it before the stand-in goes.
  ~StallingRead() {
    standin::SetReadHook(nullptr);
    Release();
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(30), [this] { return inside_ == 0; });
  }
  bool Stalled() {
    std::lock_guard<std::mutex> lock(m_);
    return stalled_;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::string path_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stalled_ = false, released_ = false;
  int inside_ = 0;
};

}  // namespace

// A read that stalls, in the first 4 MiB (the start waits for them) or
// after them: the call comes back, the log names the file where the start
// went on without it, AbortOperation ends the session, and the component's
// Done returns while the read still hangs.
void FolderFaults::StalledRead(bool image, bool early) {
  recording::Engine().Timing.primeLimitMs = 500;
  recording::Engine().Timing.cacheEndLimitMs = 500;
  SourceTree tree;
  tree.root = work + "/stall";
  mkdir(tree.root.c_str(), 0755);
  tree.Add("DATA/a.bin", early ? 10000 : 6 * 1048576, 1);
  tree.Add("DATA/b_share.bin", 20000, 2);
  StallingRead stall(tree.root + "/DATA/b_share.bin");
  const std::string imagePath = work + "/stall.iso";

  ASSERT_TRUE(Run(image, Sys(tree.root + "/DATA"), imagePath, false)) << "the call hung: " << callMs << " ms";
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { Call("Position"); return stall.Stalled(); }, 20000)) << Report();
  const std::string notice = "Файл не читается: \"" + Sys(tree.root + "/DATA/b_share.bin") +
                             "\". Запись ждет его данных; операцию можно прервать.";
  EXPECT_EQ(LogHas(notice), early) << Report();
  EXPECT_EQ(Int(image ? "IsCreateISONow" : "IsBurnNow"), 1);

  const size_t mark = Finishes();
  Call("AbortOperation", {0});
  ASSERT_TRUE(WaitFinished(mark, kFinishBoundMs)) << "the abort did not end the session";
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.back(), device_text::kOperationAborted);
  EXPECT_TRUE(LogHas(std::string("Ошибка записи: ") + device_text::kOperationAborted));
  EXPECT_EQ(LastLog(), kWithErrors);
  EXPECT_FALSE(platform::FileExists(Sys(imagePath)));
  // Nothing was recorded yet: no session is left open (one aborted later
  // stays open until the next burn closes it).
  if (!image && early) EXPECT_FALSE(AnySessionOpen()) << "the aborted burn left an open session";

  // Done: the module goes while the read still hangs.
  const auto t0 = std::chrono::steady_clock::now();
  module.reset();
  EXPECT_LT(MsSince(t0), double(kCallBoundMs)) << "Done waited for the stalled read";
  EXPECT_TRUE(stall.Stalled());
}

TEST_F(FolderFaults, AStalledReadInTheFirst4MiB_BurnDisc) { StalledRead(false, true); }
TEST_F(FolderFaults, AStalledReadAfterThem_BurnDisc) { StalledRead(false, false); }
TEST_F(FolderFaults, AStalledReadInTheFirst4MiB_CreateISO) { StalledRead(true, true); }
TEST_F(FolderFaults, AStalledReadAfterThem_CreateISO) { StalledRead(true, false); }

// CreateISO over a good image, answered Yes, on a disk that fills up: the
// old image stays as it was and nothing half-written is left beside it;
// with room the new image takes its place.
TEST_F(FolderFaults, AFailedOverwriteKeepsTheOldImage) {
  SourceTree oldTree, newTree;
  oldTree.root = work + "/old";
  mkdir(oldTree.root.c_str(), 0755);
  oldTree.Add("DATA/old.bin", 50000, 1);
  newTree.root = work + "/new";
  mkdir(newTree.root.c_str(), 0755);
  newTree.Add("DATA/new.bin", 400000, 2);
  const std::string image = work + "/backup.iso";
  ASSERT_TRUE(Run(true, Sys(oldTree.root + "/DATA"), image)) << Report();
  ASSERT_EQ(errors.back(), "");
  const std::vector<uint8_t> good = ReadFileBytes(image);
  ASSERT_FALSE(good.empty());

  bool ended;
  {
    FileSizeLimit full(200000);
    ASSERT_TRUE(full.Set());
    standin::QueueAnswer(platform::kAnswerYes);  // "the file exists: overwrite?"
    ended = Run(true, Sys(newTree.root + "/DATA"), image);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(errors.back().rfind("WRITER ERROR [", 0), 0u) << errors.back();
  EXPECT_TRUE(LogHas("Ошибка записи: " + errors.back()));
  EXPECT_EQ(LastLog(), kWithErrors);
  EXPECT_EQ(ReadFileBytes(image), good) << "the old image was lost";
  EXPECT_FALSE(platform::FileExists(Sys(image + ".part")));

  standin::QueueAnswer(platform::kAnswerYes);
  ASSERT_TRUE(Run(true, Sys(newTree.root + "/DATA"), image));
  EXPECT_EQ(errors.back(), "");
  EXPECT_EQ(CompareSessionXorriso(image, 0, newTree.files), "");
  EXPECT_FALSE(platform::FileExists(Sys(image + ".part")));
}
