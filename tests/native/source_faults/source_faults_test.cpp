// Source files that change between the listing (the compilation is filled
// from the file search) and the reading (the burn or the image file reads
// them): deleted, shrunk, grown, a folder or a FIFO in the file's place, at
// the first, a middle and the last file of the file table; the whole source
// folder removed. None may hang, crash or end with a copy that passes for
// good: each ends with the file's message through write-done and the log
// line with errors. Then image files on a disk that fills up (at the
// metadata, in the file data, at the last block) and in a folder that
// cannot take them.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "device/texts.h"
#include "end_to_end/service_fixture.h"
#include "image/compilation_tree.h"
#include "tests/standins/message_boxes.h"

using namespace e2e;
using vrec::Medium;

namespace {

enum class Fault { Deleted, Shrunk, Grown, FolderInPlace, FifoInPlace };
enum class Where { First, Middle, Last };

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::Deleted: return "deleted";
    case Fault::Shrunk: return "shrunk";
    case Fault::Grown: return "grown";
    case Fault::FolderInPlace: return "a folder in its place";
    default: return "a FIFO in its place";
  }
}
const char* WhereName(Where w) { return w == Where::First ? "first" : w == Where::Middle ? "middle" : "last"; }

// Five files in one flat folder, 1.5 MB in all: the listing sees them in
// the order the file table keeps them.
constexpr int kFiles = 5;
constexpr size_t kSizes[kFiles] = {300000, 5000, 700001, 2048, 480000};

class SourceFaults : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    InsertDisc(Medium::DvdPlusRw);
    MakeModule();
    RecordWriteDone(errors);
    tree.root = work + "/src";
    mkdir(tree.root.c_str(), 0755);
    for (int i = 0; i < kFiles; ++i) tree.Add("DATA/f" + std::to_string(i) + ".bin", kSizes[i], uint32_t(i + 1));
  }
  void TearDown() override {
    if (!fifo.empty()) ReleaseFifo();
    Disarm();
    ServiceTest::TearDown();
  }

  // Runs `fault` on the file at `where` in the file table once the listing
  // is over and before the session reads anything. The listing adds the
  // listed folder's own record last, after it found every file in the
  // folder and probed it; the compilation's add-file event for that record
  // runs on the script's thread inside the command, so the fault comes
  // there once, whatever the machine's load, and the session that reads the
  // files starts only after it.
  void ArmFault(Where where, const std::function<void(const std::string&)>& fault) {
    ArmFaultAt(where == Where::First ? 0 : where == Where::Middle ? kFiles / 2 : kFiles - 1, fault);
  }
  void ArmFaultAt(int index, const std::function<void(const std::string&)>& fault) {
    target.clear();
    applied = false;
    module->burner->ClearCompilation(65535, 8191);
    const std::string listed = Sys(tree.root + "/DATA");
    module->burner->OnAddFile = [this, index, fault, listed](void*, const std::string& fullPath, std::string&,
                                                            std::string&, TDateTime&, int32_t attr, int64_t,
                                                            bool&) {
      if (applied || !(attr & 0x10) || fullPath != listed) return;
      const std::vector<std::string> files = TableFiles();
      ASSERT_EQ(int(files.size()), kFiles) << "the listing did not take every file";
      target = platform::NativePathFromSystem(files[size_t(index)]);
      fault(target);
      applied = true;
    };
  }
  void Disarm() {
    if (module) module->burner->OnAddFile = nullptr;
  }

  // Fresh sources, their bytes made from `seed`, and a fresh disc.
  void FreshCase(int seed) {
    RemoveTree(tree.root + "/DATA");
    for (int i = 0; i < kFiles; ++i)
      tree.Add("DATA/f" + std::to_string(i) + ".bin", kSizes[i], uint32_t(seed * 10 + i));
    InsertDisc(Medium::DvdPlusRw);
    module->OperationLog.clear();
  }

  // CreateISO of the sources into imagePath, or BurnDisc of them.
  void StartCommand(bool image, const std::string& imagePath) {
    if (image) {
      Call("CreateISO", {Sys(tree.root + "/DATA"), Sys(imagePath)});
    } else {
      Call("BurnDisc", {Sys(tree.root + "/DATA"), "FAULTS", device, "Max"});
    }
  }

  // The source files of the file table in its order.
  static std::vector<std::string> TableFiles() {
    std::vector<std::string> r;
    for (int32_t i = 0; i < ::FileCount; ++i) {
      const TFileEntry* e = FileTable[size_t(i)];
      if (e && !(e->Attr & 0x10) && !e->SourcePath.empty()) r.push_back(e->SourcePath);
    }
    return r;
  }

  static void Apply(Fault f, const std::string& path, std::string* fifoPath) {
    switch (f) {
      case Fault::Deleted:
        ASSERT_EQ(unlink(path.c_str()), 0);
        break;
      case Fault::Shrunk: {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        ASSERT_EQ(truncate(path.c_str(), st.st_size / 2), 0);
        break;
      }
      case Fault::Grown: {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "more", 4), 4);
        close(fd);
        break;
      }
      case Fault::FolderInPlace:
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        break;
      case Fault::FifoInPlace:
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        *fifoPath = path;
        break;
    }
  }

  // A reader stuck opening the FIFO gets a writer, so that a hang found
  // here does not also hang the teardown.
  void ReleaseFifo() {
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) {
      platform::SleepMs(200);
      close(fd);
    }
    fifo.clear();
  }

  SourceTree tree;
  std::vector<std::string> errors;
  std::string target, fifo;
  bool applied = false;
};

}  // namespace

TEST_F(SourceFaults, AFileThatChangesAfterTheListingNeverPassesForAGoodCopy) {
  const Fault faults[] = {Fault::Deleted, Fault::Shrunk, Fault::Grown, Fault::FolderInPlace, Fault::FifoInPlace};
  int run = 0;
  for (bool image : {false, true}) {
    for (Fault f : faults) {
      for (Where w : {Where::First, Where::Middle, Where::Last}) {
        ++run;
        SCOPED_TRACE(std::string(image ? "CreateISO" : "BurnDisc") + ", " + WhereName(w) + " file " + FaultName(f));
        FreshCase(run);
        ArmFault(w, [&](const std::string& path) { Apply(f, path, &fifo); });

        const std::string imagePath = work + "/case" + std::to_string(run) + ".iso";
        // A reader stuck opening the FIFO (even inside the script's call)
        // gets a writer after a while, so that a hang shows as a failure.
        std::atomic<bool> caseDone{false}, released{false};
        std::thread watchdog([&] {
          for (int i = 0; i < 200 && !caseDone; ++i) platform::SleepMs(100);
          if (!caseDone && !fifo.empty()) {
            released = true;
            ReleaseFifo();
          }
        });
        const size_t mark = Finishes(), errorMark = errors.size();
        StartCommand(image, imagePath);
        const bool ended = WaitFinished(mark, 40000);
        caseDone = true;
        watchdog.join();
        EXPECT_FALSE(released) << "the session hung until the FIFO got a writer";
        ASSERT_TRUE(ended) << "no write-done: the session hung";
        fifo.clear();
        Disarm();
        ASSERT_TRUE(applied) << "the fault never came between the listing and the reading";
        ASSERT_EQ(errors.size(), errorMark + 1);
        EXPECT_EQ(errors.back(), device_text::CantOpenFileText(Sys(target)));
        EXPECT_TRUE(LogHas("Ошибка записи: " + device_text::CantOpenFileText(Sys(target)))) << "the log does not name the file";
        EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
        if (image) {
          EXPECT_FALSE(platform::FileExists(Sys(imagePath))) << "a failed image was left behind";
        } else {
          // Only what got out whole counts: the folder with the files
          // before the failed one at most, none after it.
          const int index = w == Where::First ? 0 : w == Where::Middle ? kFiles / 2 : kFiles - 1;
          const std::string count = "Записано файлов: ";
          int written = -1;
          for (const std::string& line : LogTexts())
            if (line.rfind(count, 0) == 0) written = std::atoi(line.c_str() + count.size());
          EXPECT_GE(written, 0);
          EXPECT_LE(written, 1 + index);
        }
        EXPECT_FALSE(Busy());
        if (HasFatalFailure()) return;
      }
    }
  }
  std::printf("source faults tried: %d\n", run);
}

// A small file of an image's compilation is read while the listing checks
// that it opens, and written from what was read: a change after the
// listing neither reaches the image nor fails it, and the image holds the
// file as it was listed. A disc session reads every file at its turn, and
// the same change fails it as any other.
TEST_F(SourceFaults, ASmallFileOfAnImageIsWrittenAsItWasListed) {
  const int small = 1;  // f1.bin, 5,000 bytes
  int run = 0;
  for (Fault f : {Fault::Deleted, Fault::Shrunk, Fault::Grown, Fault::FolderInPlace, Fault::FifoInPlace}) {
    for (bool image : {true, false}) {
      ++run;
      SCOPED_TRACE(std::string(image ? "CreateISO" : "BurnDisc") + ", the small file " + FaultName(f));
      FreshCase(run);
      ArmFaultAt(small, [&](const std::string& path) { Apply(f, path, &fifo); });
      const std::string imagePath = work + "/small" + std::to_string(run) + ".iso";
      const size_t mark = Finishes(), errorMark = errors.size();
      StartCommand(image, imagePath);
      const bool ended = WaitFinished(mark, 40000);
      if (!fifo.empty()) ReleaseFifo();
      Disarm();
      ASSERT_TRUE(ended) << "no write-done: the session hung";
      ASSERT_TRUE(applied) << "the fault never came between the listing and the reading";
      ASSERT_EQ(errors.size(), errorMark + 1);
      if (image) {
        EXPECT_EQ(errors.back(), "");
        EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
        EXPECT_EQ(CompareSessionXorriso(imagePath, 0, tree.files), "");
      } else {
        EXPECT_EQ(errors.back(), device_text::CantOpenFileText(Sys(target)));
        EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
      }
      EXPECT_FALSE(Busy());
      if (HasFatalFailure()) return;
    }
  }
}

// The whole source folder removed after the listing: the first file
// cannot be opened, whichever command reads it.
TEST_F(SourceFaults, TheSourceFolderRemovedAfterTheListing) {
  for (bool image : {false, true}) {
    SCOPED_TRACE(image ? "CreateISO" : "BurnDisc");
    for (int i = 0; i < kFiles; ++i) tree.Add("DATA/f" + std::to_string(i) + ".bin", kSizes[i], uint32_t(i + 1));
    InsertDisc(Medium::CdR);
    ArmFault(Where::Last, [&](const std::string&) { RemoveTree(tree.root + "/DATA"); });
    const std::string imagePath = work + "/gone.iso";
    const size_t mark = Finishes(), errorMark = errors.size();
    StartCommand(image, imagePath);
    ASSERT_TRUE(WaitFinished(mark, 30000));
    Disarm();
    ASSERT_TRUE(applied);
    ASSERT_EQ(errors.size(), errorMark + 1);
    EXPECT_EQ(errors.back(), device_text::CantOpenFileText(TableFiles().at(0)));
    EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
    EXPECT_EQ(CountWrites(), 0u) << "nothing reaches the disc before the first file";
    EXPECT_FALSE(platform::FileExists(Sys(imagePath)));
    EXPECT_FALSE(Busy());
  }
}

namespace {

// CreateISO into a disk that takes only `limit` bytes per file (the
// process's file size limit stands in for a full disk).
class FullDisk : public SourceFaults {
 protected:
  void SetUp() override {
    SourceFaults::SetUp();
    previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    SourceFaults::TearDown();
  }
  void Limit(rlim_t bytes) {
    rlimit r = saved;
    r.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
  }
  void Unlimit() { setrlimit(RLIMIT_FSIZE, &saved); }
  rlimit saved{};
  void (*previous)(int) = SIG_DFL;
};

}  // namespace

TEST_F(FullDisk, TheImageEndsWithErrorsWhereverTheDiskFillsUp) {
  // The image's size and its metadata's, from a run with room.
  const std::string probe = work + "/room.iso";
  {
    const size_t mark = Finishes();
    Call("CreateISO", {Sys(tree.root + "/DATA"), Sys(probe)});
    ASSERT_TRUE(WaitFinished(mark));
    ASSERT_EQ(errors.back(), "");
    ASSERT_EQ(CompareSession(probe, 0, tree.files), "");
  }
  const int64_t imageBytes = module->burner->BlocksToWrite * 2048;
  const int64_t metadataBytes = (module->burner->FirstFileLocation - module->burner->SessionStart) * 2048;
  ASSERT_GT(imageBytes, 3 * 65536);
  RemoveTree(probe);

  struct Case {
    const char* where;
    int64_t room;
  } cases[] = {
      {"no room at all", 0},
      {"in the metadata", metadataBytes / 2},
      {"in the file data", imageBytes / 2 + 1000},
      {"at the last block", imageBytes - 2048},
      {"one byte short", imageBytes - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string image = work + "/full.iso";
    const size_t mark = Finishes(), errorMark = errors.size();
    Limit(rlim_t(c.room));
    Call("CreateISO", {Sys(tree.root + "/DATA"), Sys(image)});
    const bool ended = WaitFinished(mark, 30000);
    Unlimit();
    ASSERT_TRUE(ended);
    ASSERT_EQ(errors.size(), errorMark + 1);
    EXPECT_EQ(errors.back().rfind("WRITER ERROR [", 0), 0u) << errors.back();
    EXPECT_NE(errors.back(), "WRITER ERROR []") << "the reason is missing";
    EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
    EXPECT_FALSE(platform::FileExists(Sys(image))) << "a truncated image was left behind";
    EXPECT_FALSE(Busy());
  }
  // With room again the same call succeeds.
  const std::string image = work + "/after.iso";
  const size_t mark = Finishes();
  Call("CreateISO", {Sys(tree.root + "/DATA"), Sys(image)});
  ASSERT_TRUE(WaitFinished(mark));
  EXPECT_EQ(errors.back(), "");
  EXPECT_EQ(CompareSessionXorriso(image, 0, tree.files), "");
}

// A target the system refuses to create: its folder is a file, its folder
// does not exist, or the name is a folder. The message names the file;
// nothing is left behind.
TEST_F(SourceFaults, AnImageTargetThatCannotBeCreated) {
  WriteFileBytes(work + "/plainfile", Pattern(10, 1));
  mkdir((work + "/taken.iso").c_str(), 0755);
  const std::string targets[] = {work + "/plainfile/x.iso", work + "/no/such/folder/x.iso", work + "/taken.iso"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    standin::QueueAnswer(platform::kAnswerYes);  // "the file exists", for the folder of that name
    const size_t mark = Finishes(), errorMark = errors.size();
    Call("CreateISO", {Sys(tree.root + "/DATA"), Sys(target)});
    ASSERT_TRUE(WaitFinished(mark, 30000));
    ASSERT_EQ(errors.size(), errorMark + 1);
    EXPECT_EQ(errors.back(), device_text::CantCreateFileText(Sys(target)));
    EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
    EXPECT_FALSE(Busy());
    standin::ClearBoxes();
  }
  EXPECT_TRUE(platform::DirectoryExists(Sys(work + "/taken.iso"))) << "the folder of the image's name was touched";
}
