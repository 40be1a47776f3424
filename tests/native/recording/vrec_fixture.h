#pragma once
// A burner on the virtual recorder inside the test process: a fresh
// recorder folder with a disc, the built-in WNASPI32.DLL, the burner with
// its drive selected, source trees in a temporary folder, and readers of
// the result (the recorder's command log, the disc image, xorriso and
// isoinfo). The engine's waits are shortened; the drive's are not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device/transport.h"
#include "image/burner.h"
#include "platform/dispatcher.h"
#include "platform/files.h"
#include "recording/engine_state.h"
#include "recording/session_start.h"
#include "recording/write_thread.h"
#include "tools/vrec/bytes.h"
#include "tools/vrec/inprocess.h"
#include "tools/vrec/opcodes.h"

namespace rectest {

inline std::string MakeTempDir(const char* prefix) {
  std::string templ = std::string("/tmp/") + prefix + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const char* dir = mkdtemp(buf.data());
  return dir ? dir : "";
}

inline void RemoveTree(const std::string& dir) {
  if (dir.size() > 5) (void)std::system(("rm -rf '" + dir + "'").c_str());
}

inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = uint8_t(x >> 16);
  }
  return v;
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Output of a shell command (stdout and stderr), and its exit status.
inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A source tree: files with pattern contents below a root folder.
struct SourceTree {
  std::string root;  // native path
  std::map<std::string, std::vector<uint8_t>> files;  // relative path -> bytes

  void Add(const std::string& relative, size_t size, uint32_t seed) {
    const std::string path = root + "/" + relative;
    for (size_t i = root.size() + 1; i < path.size(); ++i)
      if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    files[relative] = Pattern(size, seed);
    WriteFileBytes(path, files[relative]);
  }
};

// The system path of a native path ("C:\tmp\..." on POSIX).
inline std::string Sys(const std::string& native) { return platform::SystemPathFromNative(native); }

class VrecBurnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::BindMainThread();
    recording::ShutdownRecording();
    dir = MakeTempDir("vrec-rec");
    work = MakeTempDir("rec-src");
    ASSERT_FALSE(dir.empty());
    ASSERT_FALSE(work.empty());
    std::string error;
    rec = vrec::InstallInProcess(dir, &error);
    ASSERT_TRUE(rec) << error;
    // The engine's own pauses, shortened; the order of things stays.
    recording::EngineTiming& t = recording::Engine().Timing;
    saved = t;
    t.busyRetryMs = 20;
    t.closeRetryMs = 20;
    t.formatPollMs = 20;
    t.drainStepMs = 20;
    t.dvdRwFormatPollMs = 20;
    t.primeWaitMs = 5;
    t.erasePollMs = 20;
    t.eraseLongWaitMs = 20;
    t.eraseWriteSettleMs = 5;
    t.eraseFormatRetryMs = 20;
  }

  void TearDown() override {
    recording::ShutdownRecording();
    recording::Engine().Timing = saved;
    burner.reset();
    rec.reset();
    vrec::UninstallAll();
    aspi::ShutdownTransport();
    CurrentDiscType = 0;
    RemoveTree(dir);
    RemoveTree(work);
  }

  void InsertDisc(vrec::Medium m) {
    std::string error;
    ASSERT_TRUE(rec->NewDisc(m, "", &error)) << error;
    rec->Modify([](vrec::Drive& d) { d.becomingReadyPolls = 0; });
  }
  void Set(const std::string& key, const std::string& value) {
    rec->Modify([&](vrec::Drive& d) { ASSERT_TRUE(vrec::SetSetting(d.settings, key, value, nullptr)) << key; });
  }

  // A burner with the recorder's drive selected, as the service module
  // configures it.
  void MakeBurner() {
    burner.reset(new TBurner(nullptr));
    burner->UnderrunProtection = true;
    burner->WritePostGap = true;
    ASSERT_TRUE(burner->InitASPI(false, ""));
    ASSERT_FALSE(burner->DeviceList.empty());
    burner->SetDevice(burner->DeviceList[0]);
    ASSERT_TRUE(burner->DeviceSelected());
    burner->OnWriteDone = [this](void*, const std::string& error) {
      doneErrors.push_back(error);
      doneFiles.push_back(recording::ProcessedFile());
    };
    burner->OnFinalizingTrack = [this](void*) { ++finalizing; };
    burner->OnEraseDone = [this](void*, bool withError) { eraseDone.push_back(withError); };
    burner->OnDebugMessage = [this](void*, const std::string& m, uint8_t) { messages.push_back(m); };
  }

  // Fills the compilation with folders and files (system paths), as the
  // service does for a burn.
  void Compile(const std::vector<std::string>& items, int32_t files = 65535, int32_t dirs = 8191) {
    burner->ClearCompilation(files, dirs);
    for (const std::string& item : items) {
      if (platform::DirectoryExists(item)) {
        burner->LastFolderOnly = true;
        burner->InsertDir("\\", item, "*.*", 63, true, true, false);
      }
      burner->InsertFile("\\", item, false);
    }
  }

  // A tree below the work folder: the files (relative path, size) with
  // pattern contents, seeded from `seed` on.
  SourceTree MakeTree(const std::string& name, const std::vector<std::pair<std::string, size_t>>& files,
                      uint32_t seed) {
    SourceTree t;
    t.root = work + "/" + name;
    mkdir(t.root.c_str(), 0755);
    for (const auto& [path, size] : files) t.Add(path, size, ++seed);
    return t;
  }

  // Burns the tree's top-level folders and files as the service does and
  // waits until the write thread has ended (a refused start only for
  // OnWriteDone); the session's start block.
  uint32_t BurnTree(const SourceTree& t) {
    rec->ClearLog();
    std::vector<std::string> items;
    for (const auto& entry : t.files) {
      const std::string top = Sys(t.root + "/" + entry.first.substr(0, entry.first.find('/')));
      if (items.empty() || items.back() != top) items.push_back(top);
    }
    Compile(items);
    recording::MeasureDiscSession(*burner);
    const size_t before = doneErrors.size();
    const bool started = recording::BurnCompilation(*burner);
    EXPECT_TRUE(WaitWriteDone(before + 1));
    if (started) {
      EXPECT_TRUE(recording::Engine().ActiveWriter->WaitUntilEnded(10000));
    }
    if (std::getenv("REC_TEST_DUMP") || (doneErrors.size() > before && !doneErrors.back().empty() && started))
      for (const vrec::LogEntry& e : Log()) std::printf("%s\n", vrec::CommandLog::Format(e).c_str());
    return uint32_t(burner->SessionStart);
  }

  // Waits for OnWriteDone while serving the main thread's calls.
  bool WaitWriteDone(size_t count = 1, unsigned ms = 120000) {
    return platform::PumpMessagesUntil([&] { return doneErrors.size() >= count; }, ms);
  }
  bool WaitEraseDone(unsigned ms = 120000) {
    return platform::PumpMessagesUntil([&] { return !eraseDone.empty(); }, ms);
  }

  std::vector<vrec::LogEntry> Log() { return rec->Log(); }
  std::vector<vrec::LogEntry> Commands(uint8_t opcode) {
    std::vector<vrec::LogEntry> r;
    for (const vrec::LogEntry& e : rec->Log())
      if (e.Opcode() == opcode) r.push_back(e);
    return r;
  }
  size_t CountWrites() {
    size_t blocks = 0;
    for (const vrec::LogEntry& e : Commands(0x2A))
      if (e.Good()) blocks += e.blocks;
    return blocks;
  }
  std::string DiscImage() const { return dir + "/disc.img"; }
  vrec::Disc DiscState() {
    vrec::Disc d;
    rec->Inspect([&](const vrec::Drive& drive) { d = drive.disc; });
    return d;
  }

  // Reads every file of the session at startBlock back with isoinfo (the
  // Joliet tree) and compares it with the sources; an empty text when all
  // is equal.
  std::string CompareSession(const std::string& image, uint32_t startBlock,
                             const std::map<std::string, std::vector<uint8_t>>& expected) {
    std::string problems;
    const std::string session = startBlock ? " -T " + std::to_string(startBlock) : "";
    int status = 0;
    const std::string listing = Shell("isoinfo -i '" + image + "'" + session + " -j cp1251 -J -f | iconv -f cp1251 -t utf-8", &status);
    if (status != 0) return "isoinfo failed: " + listing;
    for (const auto& [path, bytes] : expected) {
      // Joliet names carry the version ";1", and a name without an
      // extension a trailing ".".
      std::string listed;
      for (const std::string& candidate : {"/" + path, "/" + path + ";1", "/" + path + ".;1"})
        if (listing.find(candidate + "\n") != std::string::npos) listed = candidate;
      if (listed.empty()) {
        problems += "missing " + path + " in [" + listing + "]; ";
        continue;
      }
      const std::string out = work + "/readback.bin";
      // isoinfo names files in the code page it is given.
      Shell("isoinfo -i '" + image + "'" + session + " -j cp1251 -J -x \"$(printf '%s' '" + listed +
            "' | iconv -f utf-8 -t cp1251)\" > '" + out + "'");
      if (ReadFileBytes(out) != bytes) problems += "differs " + path + "; ";
    }
    return problems;
  }

  // The same with xorriso, loading the session by its start block (given
  // before the image: xorriso loads the tree when it takes the image, and
  // one behind a broken block 0 must not depend on it).
  std::string CompareSessionXorriso(const std::string& image, uint32_t startBlock,
                                    const std::map<std::string, std::vector<uint8_t>>& expected) {
    const std::string out = work + "/xo";
    const std::string failed = ExtractSessionXorriso(image, startBlock, out);
    if (!failed.empty()) return failed;
    std::string problems;
    for (const auto& [path, bytes] : expected)
      if (ReadFileBytes(out + "/" + path) != bytes) problems += "differs " + path + "; ";
    RemoveTree(out);
    return problems;
  }
  // xorriso's extraction of the session at startBlock into a new folder
  // `out` (made writable again); empty, or why it failed.
  std::string ExtractSessionXorriso(const std::string& image, int64_t startBlock, const std::string& out) {
    RemoveTree(out);
    int status = 0;
    const std::string load = startBlock ? " -load sbsector " + std::to_string(startBlock) : "";
    const std::string text = Shell("xorriso -abort_on FAILURE" + load + " -indev '" + image + "'" +
                                     " -osirrox on -extract / '" + out + "'",
                                 &status);
    Shell("chmod -R u+w '" + out + "'");
    return status == 0 ? "" : "xorriso failed: " + text;
  }

  std::string dir, work;
  std::shared_ptr<vrec::Recorder> rec;
  std::unique_ptr<TBurner> burner;
  std::vector<std::string> doneErrors, doneFiles, messages;
  std::vector<bool> eraseDone;
  std::atomic<int> finalizing{0};  // raised on the write thread
  recording::EngineTiming saved;
};

}  // namespace rectest
