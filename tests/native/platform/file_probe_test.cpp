// Probing a batch of files for reading: the answers of a batch, probed on
// helper threads or not, are those of each file probed alone, in order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_probe.h"
#include "platform/files.h"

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

}  // namespace
