// Probing a batch of files for reading: the answers of a batch, probed on
// helper threads or not, are those of each file probed alone, in order; the
// bytes asked for come only for a file of the size asked, and a read that
// never comes back holds a helper, not the caller.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_probe.h"
#include "platform/files.h"
#include "tests/standins/file_hooks.h"

using namespace platform;

namespace {

struct ProbeTree {
  std::string native;
  std::vector<std::string> paths;  // system paths, in the order probed
  std::vector<bool> opens;         // what each should answer

  explicit ProbeTree(int count) {
    char pattern[] = "/tmp/arkburn-probe-XXXXXX";
    native = mkdtemp(pattern);
    const std::string system = SystemPathFromNative(native);
    for (int i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i);
      // Every third name is not there, every seventh is a folder.
      const bool missing = i % 3 == 1;
      const bool folder = i % 7 == 5;
      if (folder) {
        EXPECT_EQ(mkdir((native + "/" + name).c_str(), 0755), 0);
      } else if (!missing) {
        FILE* f = std::fopen((native + "/" + name).c_str(), "wb");
        std::fputs("data", f);
        std::fclose(f);
      }
      paths.push_back(system + "\\" + name);
      opens.push_back(!missing && !folder);
    }
  }
  ~ProbeTree() { std::system(("rm -rf '" + native + "'").c_str()); }
};

TEST(FileProber, BatchAnswersAreThoseOfEachFileAloneInOrder) {
  ProbeTree tree(300);
  std::vector<FileProbe> alone;
  for (const std::string& path : tree.paths) alone.push_back(ProbeFileForReading(path));
  for (size_t i = 0; i < tree.paths.size(); ++i) {
    ASSERT_EQ(alone[i].opens, tree.opens[i]) << tree.paths[i];
    ASSERT_EQ(alone[i].error.empty(), tree.opens[i]) << tree.paths[i];
  }
  struct Case {
    unsigned helpers;
    size_t batch;  // paths per call; the last call takes what is left
  } cases[] = {{0, 300}, {1, 300}, {2, 300}, {3, 7}, {2, 1}, {2, 4}, {5, 3}};
  for (const Case& c : cases) {
    FileProber prober(c.helpers);
    // Twice over: the helpers serve one batch after another.
    for (int round = 0; round < 2; ++round) {
      for (size_t from = 0; from < tree.paths.size(); from += c.batch) {
        const size_t to = std::min(tree.paths.size(), from + c.batch);
        const std::vector<std::string> part(tree.paths.begin() + from, tree.paths.begin() + to);
        const std::vector<FileProbe> got = prober.Probe(part);
        ASSERT_EQ(got.size(), part.size());
        for (size_t i = 0; i < part.size(); ++i) {
          EXPECT_EQ(got[i].opens, alone[from + i].opens) << c.helpers << " helpers, " << part[i];
          EXPECT_EQ(got[i].error, alone[from + i].error) << c.helpers << " helpers, " << part[i];
        }
      }
    }
    EXPECT_TRUE(prober.Probe({}).empty());
  }
}

// Files of "data" (4 bytes), a missing name and a folder, each asked for
// its bytes at a size: they come for the size the file has, and only from
// a prober with helpers; the verdicts are those of a plain probe.
TEST(FileProber, BytesComeOnlyForTheSizeTheFileHasAndOnlyFromHelpers) {
  ProbeTree tree(8);  // f0 file, f1 missing, f2 file, f3 file, f4 missing, f5 folder, f6 file, f7 missing
  struct Case {
    size_t path;
    int64_t size;
    bool bytes;
  } cases[] = {
      {0, 4, true},                      // as listed
      {2, 3, false},                     // grown since it was listed
      {3, 5, false},                     // shrunk since
      {6, platform::kNoContents, false},  // not asked
      {1, 4, false},                     // missing
      {5, 4, false},                     // a folder
      {0, 0, false},                     // emptied since
  };
  std::vector<std::string> paths;
  std::vector<int64_t> sizes;
  for (const Case& c : cases) {
    paths.push_back(tree.paths[c.path]);
    sizes.push_back(c.size);
  }
  for (unsigned helpers : {0u, 2u}) {
    FileProber prober(helpers);
    const std::vector<FileProbe> got = prober.Probe(paths, sizes);
    ASSERT_EQ(got.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(std::to_string(helpers) + " helpers, " + paths[i] + " asked at " + std::to_string(sizes[i]));
      EXPECT_EQ(got[i].opens, tree.opens[cases[i].path]);
      const bool expected = cases[i].bytes && helpers > 0;
      ASSERT_EQ(got[i].contents != nullptr, expected);
      if (expected) EXPECT_EQ(std::string(got[i].contents->begin(), got[i].contents->end()), "data");
    }
    // The same bytes when read ahead.
    const std::vector<FileProbe> ahead = prober.ReadAhead(paths, sizes);
    ASSERT_EQ(ahead.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(std::to_string(helpers) + " helpers, read ahead " + paths[i]);
      ASSERT_EQ(ahead[i].contents != nullptr, got[i].contents != nullptr);
      if (ahead[i].contents) EXPECT_EQ(*ahead[i].contents, *got[i].contents);
    }
  }
}

namespace {

// Every read of the files named waits until released, as a read from a
// share that stopped answering. The state lives as long as the hook: a
// thread that copied the hook before it was taken away may still call it.
class HeldRead {
 public:
  explicit HeldRead(std::vector<std::string> nativePaths) : state_(std::make_shared<State>()) {
    state_->paths = std::move(nativePaths);
    std::shared_ptr<State> state = state_;
    standin::SetReadHook([state](FileHandle fd) {
      char link[4096];
      const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
      if (n <= 0 || std::find(state->paths.begin(), state->paths.end(), std::string(link, size_t(n))) == state->paths.end())
        return;
      std::unique_lock<std::mutex> lock(state->m);
      ++state->inside;
      state->cv.notify_all();
      state->cv.wait(lock, [&] { return state->released; });
      --state->inside;
      state->cv.notify_all();
    });
  }
  ~HeldRead() {
    standin::SetReadHook(nullptr);
    {
      std::lock_guard<std::mutex> lock(state_->m);
      state_->released = true;
    }
    state_->cv.notify_all();
    std::unique_lock<std::mutex> lock(state_->m);
    state_->cv.wait_for(lock, std::chrono::seconds(30), [this] { return state_->inside == 0; });
  }
  int Inside() {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->inside;
  }

 private:
  struct State {
    std::vector<std::string> paths;
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    int inside = 0;
  };
  std::shared_ptr<State> state_;
};

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// Reads that never come back hold both helpers: the batch is answered once
// no answer came for the limit, and later batches come without bytes; the
// prober goes while the reads still hang. Probe counts a held file as
// opening and opens the files no helper took on the caller's thread;
// ReadAhead, for a reader that opens every file itself, opens nothing there.
//
// Each round has a folder of its own: the first round's helpers, released
// at its end, go on to the end of the file each held (the read that finds
// no byte more), and that read must not meet the second round's hold.
TEST(FileProber, ReadsThatNeverComeBackHoldHelpersNotTheCaller) {
  const size_t held[] = {9, 11};  // both files; the helpers take paths in order
  // The limit leaves a helper on a loaded machine ample time to go from
  // its last answer to its held read before the caller gives up.
  const unsigned stallLimitMs = 1000;
  for (bool readAhead : {false, true}) {
    SCOPED_TRACE(readAhead ? "ReadAhead" : "Probe");
    ProbeTree tree(40);
    ASSERT_TRUE(tree.opens[held[0]] && tree.opens[held[1]]);
    const std::vector<int64_t> sizes(tree.paths.size(), 4);
    HeldRead hold({tree.native + "/f" + std::to_string(held[0]), tree.native + "/f" + std::to_string(held[1])});
    auto prober = std::make_unique<FileProber>(2, stallLimitMs);
    const auto ask = [&](const std::vector<std::string>& paths) {
      const std::vector<int64_t> asked(sizes.begin(), sizes.begin() + std::ptrdiff_t(paths.size()));
      return readAhead ? prober->ReadAhead(paths, asked) : prober->Probe(paths, asked);
    };
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<FileProbe> got = ask(tree.paths);
    EXPECT_LT(MsSince(t0), 5000.0) << "the caller waited for the held reads";
    EXPECT_EQ(hold.Inside(), 2) << "the held reads were not both made";
    ASSERT_EQ(got.size(), tree.paths.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(tree.paths[i]);
      const bool untaken = i > held[1];
      if (i == held[0] || i == held[1]) {
        EXPECT_TRUE(got[i].opens);
        EXPECT_EQ(got[i].contents, nullptr);
      } else if (untaken) {
        EXPECT_EQ(got[i].opens, readAhead ? false : bool(tree.opens[i]));
        EXPECT_EQ(got[i].contents, nullptr);
      } else {
        EXPECT_EQ(got[i].opens, tree.opens[i]);
        EXPECT_EQ(got[i].contents != nullptr, bool(tree.opens[i]));
      }
    }
    EXPECT_FALSE(prober->HasHelpers());
    // Later batches: no bytes; Probe answers on the caller's thread.
    const std::vector<std::string> again(tree.paths.begin(), tree.paths.begin() + 20);
    const std::vector<FileProbe> second = ask(again);
    ASSERT_EQ(second.size(), again.size());
    for (size_t i = 0; i < again.size(); ++i) {
      EXPECT_EQ(second[i].opens, readAhead ? false : bool(tree.opens[i])) << again[i];
      EXPECT_EQ(second[i].contents, nullptr) << again[i];
    }
    const auto t1 = std::chrono::steady_clock::now();
    prober.reset();
    EXPECT_LT(MsSince(t1), 2000.0) << "the prober waited for its held helpers";
    EXPECT_EQ(hold.Inside(), 2) << "the reads are still held while the prober is gone";
  }
}

}  // namespace
