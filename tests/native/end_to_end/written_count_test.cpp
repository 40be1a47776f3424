// What a script is told of a session that did not complete: the count of
// files written ("Записано файлов") names only files whose bytes reached
// the disc or the image file, and the progress a script polls never runs
// ahead of what the drive or the file took. What reached the disc is judged
// from the recorder's side (the WRITE(10)s it answered GOOD and the bytes
// it holds), what reached an image file from the file system.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "common/file_size_limit.h"
#include "device/texts.h"
#include "image/burner.h"
#include "image/compilation_tree.h"
#include "service_fixture.h"
#include "tests/standins/file_hooks.h"

using namespace e2e;
using vrec::Medium;

namespace {

// A gate a file hook waits at until the test opens it (or a long time
// passes, so that a broken test fails instead of hanging).
class Gate {
 public:
  void WaitHere() {
    std::unique_lock<std::mutex> lock(m_);
    entered_ = true;
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
  }
  bool Entered() {
    std::lock_guard<std::mutex> lock(m_);
    return entered_;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false, open_ = false;
};

std::string PathOfHandle(platform::FileHandle file) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(file);
  const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

int64_t FileSize(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

enum class Fault {
  None,
  WriteError,        // the recorder's sense script fails a WRITE(10)
  FolderFull,        // the image's folder takes not one byte of it
  FolderRunsFull,    // the image's folder takes only part of it
  FlushFails,        // the system cannot write the image's data out
  CloseFails,        // the close of the image file fails
  ReplaceFails,      // the finished image cannot take the old one's place
  AbortWhileBusy,    // the drive answers BUSY to a WRITE(10) until the abort
  AbortWhileReading  // a source file's read is held until the abort
};

struct CountCase {
  const char* name;
  Medium medium;
  bool image;  // CreateISO instead of BurnDisc
  Fault fault;
  const char* script;  // fault.sense_script
  const char* error;   // how the engine's text starts; empty: no error
};

const CountCase kCases[] = {
    {"Complete_CdR", Medium::CdR, false, Fault::None, "", ""},
    {"FirstWriteFails_CdR", Medium::CdR, false, Fault::WriteError, "2A:03/0C/00", "WRITER ERROR ["},
    {"EighthWriteFails_CdR", Medium::CdR, false, Fault::WriteError, "2A@7:03/0C/00", "WRITER ERROR ["},
    {"FirstWriteFails_DvdR", Medium::DvdR, false, Fault::WriteError, "2A:03/0C/00", "WRITER ERROR ["},
    {"SeventhWriteFails_DvdR", Medium::DvdR, false, Fault::WriteError, "2A@6:03/0C/00", "WRITER ERROR ["},
    {"AbortWhileTheDriveIsBusy_CdR", Medium::CdR, false, Fault::AbortWhileBusy, "2A@7:busyx*",
     device_text::kOperationAborted},
    {"Complete_Image", Medium::CdR, true, Fault::None, "", ""},
    {"FirstWriteFails_Image", Medium::CdR, true, Fault::FolderFull, "", "WRITER ERROR [File too large]"},
    {"FolderRunsFull_Image", Medium::CdR, true, Fault::FolderRunsFull, "", "WRITER ERROR [File too large]"},
    {"FlushFails_Image", Medium::CdR, true, Fault::FlushFails, "", "WRITER ERROR [Input/output error]"},
    {"CloseFails_Image", Medium::CdR, true, Fault::CloseFails, "", "WRITER ERROR [No space left on device]"},
    {"ReplaceFails_Image", Medium::CdR, true, Fault::ReplaceFails, "", "WRITER ERROR [Permission denied]"},
    {"AbortWhileReading_Image", Medium::CdR, true, Fault::AbortWhileReading, "", device_text::kOperationAborted},
};

class WrittenCount : public ServiceTest, public ::testing::WithParamInterface<CountCase> {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    tree.root = work + "/src";
    mkdir(tree.root.c_str(), 0755);
    // Small files of two blocks each: every transfer (27 blocks on CD, 32
    // on DVD) past the session's records carries the ends of several, so a
    // count that takes one transfer too many names files that are not there.
    for (int i = 0; i < 40; ++i) tree.Add("DATA/f" + std::to_string(100 + i) + ".txt", 3000, uint32_t(i + 1));
    tree.Add("DATA/SUB/g.txt", 5000, 77);
    // Last in the layout and larger than the cache: still read while the
    // data before it goes out.
    tree.Add("DATA/z_big.bin", 12 * 1048576, 78);
    image = work + "/backup.iso";
  }
  void TearDown() override {
    standin::SetCallHook(nullptr);
    standin::SetReadHook(nullptr);
    ServiceTest::TearDown();
  }

  // The set of blocks the recorder answered GOOD to a WRITE(10) for.
  bool Recorded(int64_t from, int64_t count, const std::vector<vrec::LogEntry>& writes) {
    for (int64_t b = from; b < from + count;) {
      bool found = false;
      for (const vrec::LogEntry& e : writes)
        if (e.Good() && b >= int64_t(e.firstLba) && b < int64_t(e.firstLba) + e.blocks) {
          b = int64_t(e.firstLba) + e.blocks;
          found = true;
          break;
        }
      if (!found) return false;
    }
    return true;
  }
  // Blocks recorded without a gap from the session's start.
  int64_t RecordedFromStart() {
    const std::vector<vrec::LogEntry> writes = Commands(0x2A);
    int64_t end = module->burner->SessionStart;
    for (bool grown = true; grown;) {
      grown = false;
      for (const vrec::LogEntry& e : writes)
        if (e.Good() && int64_t(e.firstLba) <= end && int64_t(e.firstLba) + e.blocks > end) {
          end = int64_t(e.firstLba) + e.blocks;
          grown = true;
        }
    }
    return end - module->burner->SessionStart;
  }
  // The entries of the compilation that are on the disc: the session's
  // records all recorded, and for a file its blocks recorded and holding
  // its bytes.
  int32_t EntriesOnDisc() {
    const std::vector<vrec::LogEntry> writes = Commands(0x2A);
    const TBurner& b = *module->burner;
    if (!Recorded(b.SessionStart, b.FirstFileLocation - b.SessionStart, writes)) return 0;
    const std::vector<uint8_t> disc = ReadFileBytes(DiscImage());
    int32_t n = 0;
    for (int32_t i = 0; i < ::FileCount; ++i) {
      const TFileEntry* e = ::FileTable[size_t(i)];
      if (e->IsFolder() || e->IsoSize == 0) {
        ++n;
        continue;
      }
      const int64_t at = b.FirstFileLocation + e->IsoLocation;
      if (!Recorded(at, (e->IsoSize + 2047) / 2048, writes)) continue;
      const size_t from = size_t(at) * 2048;
      if (disc.size() < from + size_t(e->IsoSize)) continue;
      const std::vector<uint8_t> onDisc(disc.begin() + from, disc.begin() + from + e->IsoSize);
      if (onDisc == ReadFileBytes(platform::NativePathFromSystem(e->SourcePath))) ++n;
    }
    return n;
  }
  int32_t CountInLog() {
    const std::string count = "Записано файлов: ";
    int32_t n = -1;
    for (const std::string& line : LogTexts())
      if (line.rfind(count, 0) == 0) n = std::atoi(line.c_str() + count.size());
    return n;
  }

  // The progress a script polls against what the drive or the file holds:
  // what it shows now is never more than what is there.
  void CheckPosition() {
    const int position = Call("Position").ToInteger();
    if (!recording::WriteSessionRunning() || Int("IsFinalizingTrackNow")) return;
    const int64_t blocks = module->burner->ImageBlocksToWrite();
    if (blocks <= 0) return;
    int64_t there = 0;
    if (GetParam().image) {
      const int64_t part = FileSize(image + ".part");
      if (part < 0) return;  // renamed or deleted: the session is at its end
      there = part / 2048;
    } else {
      there = RecordedFromStart();
    }
    EXPECT_LE(position, int(there * 100 / blocks)) << "with " << there << " of " << blocks << " blocks there";
    maxPosition = std::max(maxPosition, position);
  }

  std::string image;
  SourceTree tree;
  int maxPosition = 0;
};

TEST_P(WrittenCount, NamesOnlyWhatReachedTheDiscOrTheFile) {
  const CountCase& c = GetParam();
  InsertDisc(c.medium);
  if (*c.script) Set("fault.sense_script", c.script);
  // The disc's data goes out over many polls (a complete session closes at
  // once: the paced close takes long).
  Set("knob.pace", c.image || c.fault == Fault::None ? "0" : "4000");
  MakeModule();
  module->progressTimer.SetInterval(1);
  std::vector<std::string> errors;
  RecordWriteDone(errors);
  const std::vector<uint8_t> oldImage = Pattern(5000, 99);
  if (c.image) WriteFileBytes(image, oldImage);

  Gate held;
  const std::string part = image + ".part";
  switch (c.fault) {
    case Fault::FlushFails:
      standin::SetCallHook([&](standin::FileCall call, const std::string& path) {
        return call == standin::FileCall::Flush && path == part ? EIO : 0;
      });
      break;
    case Fault::CloseFails:
      standin::SetCallHook([&](standin::FileCall call, const std::string& path) {
        return call == standin::FileCall::Close && path == part ? ENOSPC : 0;
      });
      break;
    case Fault::ReplaceFails:
      standin::SetCallHook([&](standin::FileCall call, const std::string& path) {
        return call == standin::FileCall::Replace && path == image ? EACCES : 0;
      });
      break;
    case Fault::AbortWhileReading: {
      const std::string big = tree.root + "/DATA/z_big.bin";
      standin::SetReadHook([&held, big](platform::FileHandle file) {
        if (recording::BytesWritten() > 0 && PathOfHandle(file) == big) held.WaitHere();
      });
      break;
    }
    default:
      break;
  }

  const size_t mark = Finishes();
  std::unique_ptr<FileSizeLimit> full;
  if (c.fault == Fault::FolderFull || c.fault == Fault::FolderRunsFull) {
    // Nothing, or the records and the small files.
    full = std::make_unique<FileSizeLimit>(c.fault == Fault::FolderFull ? 1 : 600000);
    ASSERT_TRUE(full->Set());
  }
  if (c.image)
    Call("CreateISO", {Sys(tree.root + "/DATA"), Sys(image)});
  else
    Call("BurnDisc", {Sys(tree.root + "/DATA"), "BACKUP", device, "Max"});

  bool aborted = false;
  const bool ended = platform::PumpMessagesUntil(
      [&] {
        CheckPosition();
        if (!aborted && c.fault == Fault::AbortWhileBusy) {
          size_t busy = 0;
          for (const vrec::LogEntry& e : Commands(0x2A)) busy += !e.Good();
          if (busy >= 5) {
            Call("AbortOperation", {0});
            aborted = true;
          }
        }
        if (!aborted && c.fault == Fault::AbortWhileReading && held.Entered() && recording::BytesWritten() > 0) {
          // The records and the small files are out; the big one is held.
          const int64_t records = (module->burner->FirstFileLocation - module->burner->SessionStart) * 2048;
          if (recording::BytesWritten() >= records) {
            Call("AbortOperation", {0});
            aborted = true;
            held.Open();
          }
        }
        return Finishes() > mark || HasFatalFailure();
      },
      90000);
  held.Open();
  full.reset();
  ASSERT_TRUE(ended) << "no outcome line";
  ASSERT_EQ(errors.size(), 1u);
  if (*c.error) {
    EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    EXPECT_TRUE(LogHas("Ошибка записи: " + errors[0]));
    EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
  } else {
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  }

  int32_t truth = 0;
  if (c.image) {
    EXPECT_FALSE(platform::FileExists(Sys(part))) << "a part of an image was left behind";
    if (*c.error) {
      EXPECT_EQ(ReadFileBytes(image), oldImage) << "the old image was not kept";
    } else {
      EXPECT_EQ(CompareSessionXorriso(image, 0, tree.files), "");
      truth = ::FileCount;
    }
  } else {
    truth = EntriesOnDisc();
    if (!*c.error) {
      EXPECT_EQ(truth, ::FileCount);
      EXPECT_EQ(CompareSessionXorriso(DiscImage(), 0, tree.files), "");
    }
  }
  EXPECT_EQ(CountInLog(), truth) << "the log counts files that are not there";
  EXPECT_GE(::FileCount, 43);
  if (c.fault == Fault::WriteError && std::string(c.script) != "2A:03/0C/00") {
    EXPECT_GT(truth, 0) << "the files before the failed transfer are on the disc";
  }
  EXPECT_FALSE(Busy());
}

INSTANTIATE_TEST_SUITE_P(Failures, WrittenCount, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

}  // namespace
