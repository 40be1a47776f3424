// Data integrity of backups made the way a script makes them: random trees
// (tests/property/random_tree.py) burnt through the service table to the
// virtual recorder as a first and an appended session on several media,
// and written into an ISO image file with CreateISO; every session read
// back by independent readers and compared with its sources
// (tests/property/check_backup.py).
//
// Seeds: a fixed list; ARKBURN_PROPERTY_SEEDS="7,8" runs the given ones
// (to reproduce a failure), ARKBURN_PROPERTY_ROUNDS=N adds N seeds drawn
// from the clock. Every finding names its seed, medium, session and path.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_timing.h"
#include "end_to_end/service_fixture.h"

using namespace e2e;
using vrec::Medium;

namespace {

const char* const kScripts = ARKBURN_PROPERTY_SCRIPTS;
const char* const kDone = "Запись завершена - без ошибок.";
const char* const kRefusedPrefix = "Не добавлено к записи: \"";

std::vector<unsigned> Seeds() {
  std::vector<unsigned> seeds;
  if (const char* given = std::getenv("ARKBURN_PROPERTY_SEEDS")) {
    std::stringstream s(given);
    std::string one;
    while (std::getline(s, one, ','))
      if (!one.empty()) seeds.push_back(unsigned(std::stoul(one)));
    return seeds;
  }
  seeds = {1, 2, 3, 4};
  if (const char* rounds = std::getenv("ARKBURN_PROPERTY_ROUNDS")) {
    const unsigned base = unsigned(std::chrono::system_clock::now().time_since_epoch().count() % 1000000007);
    for (int i = 0; i < std::atoi(rounds); ++i) seeds.push_back(base + unsigned(i) * 7919u);
  }
  return seeds;
}

struct MediumCase {
  Medium medium;
  const char* name;
  bool overwritable;  // the newest session's descriptors are copied to block 0
};
const MediumCase kMedia[] = {
    {Medium::CdR, "cd-r", false},
    {Medium::DvdPlusRw, "dvd+rw", true},
    {Medium::DvdR, "dvd-r", false},
    {Medium::DvdRwRestricted, "dvd-rw-ro", true},
};
// One more per seed, in turn.
const MediumCase kExtraMedia[] = {
    {Medium::CdRw, "cd-rw", false},
    {Medium::DvdPlusR, "dvd+r", false},
    {Medium::DvdRam, "dvd-ram", true},
};

std::string JsonText(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      r += buf;
    } else {
      r += char(c);
    }
  }
  return r + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string r = "[";
  for (size_t i = 0; i < items.size(); ++i) r += (i ? ", " : "") + JsonText(items[i]);
  return r + "]";
}

// The volume space size in the primary descriptor at block `start` + 16.
uint32_t VolumeEnd(const std::string& image, uint32_t start) {
  std::ifstream f(image, std::ios::binary);
  f.seekg(std::streamoff(start + 16) * 2048 + 80);
  uint8_t b[4] = {};
  f.read(reinterpret_cast<char*>(b), 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The recorder keeps the disc in a sparse file and leaves out zero blocks
// at its end; a drive reads them back as zeros, readers of the file find
// it short. The file is made as long as the recorded area.
void ExtendTo(const std::string& image, uint64_t blocks) {
  struct stat st;
  if (stat(image.c_str(), &st) == 0 && uint64_t(st.st_size) < blocks * 2048)
    (void)truncate(image.c_str(), off_t(blocks * 2048));
}

class DataIntegrity : public ServiceTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  // The drive's own pauses (readiness polls of seconds) divided: the order
  // of things stays, the minutes go.
  void SetUp() override {
    ServiceTest::SetUp();
    device::Timing().divisor = 20;
  }
  void TearDown() override {
    ServiceTest::TearDown();
    device::Timing() = device::DeviceTiming();
  }

  // What the check of one session needs besides the sources.
  struct Check {
    std::string tag, image;
    uint32_t start = 0;
    std::vector<std::string> items, refused, readers;
    std::string saveExtents, checkExtents;
  };

  void MakeTrees(unsigned seed) {
    int status = 0;
    const std::string out = Shell("/usr/bin/python3 '" + std::string(kScripts) + "/random_tree.py' " +
                                      std::to_string(seed) + " '" + work + "/tree'",
                                  &status);
    ASSERT_EQ(status, 0) << out;
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      (line[0] == '1' ? items1 : items2).push_back(line.substr(tab + 1));
    }
    ASSERT_FALSE(items1.empty());
    ASSERT_FALSE(items2.empty());
  }

  static std::string ListText(const std::vector<std::string>& items) {
    std::string list;
    for (const std::string& item : items) list += (list.empty() ? "" : ",") + Sys(item);
    return list;
  }

  // The entries the log names as not added since log line `from`, as
  // native paths (a bare name stays as it is).
  // The end line of a run whose log lines start at `from`: without errors
  // only when nothing was left out (a file listed twice is no loss).
  std::string ExpectedEnd(size_t from) {
    const std::vector<std::string> texts = LogTexts();
    for (size_t i = from; i < texts.size(); ++i)
      if (texts[i].rfind("Не добавлено к записи файлов и папок: ", 0) == 0) {
        EXPECT_FALSE(Refused(from).empty()) << "entries counted as left out, none named";
        return "Запись завершена - с ошибками.";
      }
    return kDone;
  }

  std::vector<std::string> Refused(size_t from) {
    std::vector<std::string> r;
    const std::vector<std::string> texts = LogTexts();
    for (size_t i = from; i < texts.size(); ++i) {
      const std::string& t = texts[i];
      if (t.rfind(kRefusedPrefix, 0) != 0) continue;
      const size_t end = t.rfind("\" (");
      std::string path = t.substr(std::strlen(kRefusedPrefix), end - std::strlen(kRefusedPrefix));
      r.push_back(path.size() > 2 && path[1] == ':' ? platform::NativePathFromSystem(path) : path);
    }
    return r;
  }

  // Runs the readers over one session; the findings go to the test's output.
  void Verify(const Check& c) {
    const std::string job = work + "/job.json";
    {
      std::ofstream f(job);
      f << "{\"tag\": " << JsonText(c.tag) << ", \"image\": " << JsonText(c.image) << ", \"start\": " << c.start
        << ", \"items\": " << JsonList(c.items) << ", \"refused\": " << JsonList(c.refused)
        << ", \"readers\": " << JsonList(c.readers) << ", \"work\": " << JsonText(work + "/readers")
        << ", \"save_extents\": " << JsonText(c.saveExtents) << ", \"check_extents\": " << JsonText(c.checkExtents)
        << "}\n";
    }
    RemoveTree(work + "/readers");
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    const std::string out = Shell("/usr/bin/python3 '" + std::string(kScripts) + "/check_backup.py' '" + job + "'", &status);
    std::printf("%s", out.c_str());
    std::printf("  [%s] read back in %.1f s\n", c.tag.c_str(), Seconds(t0));
    std::fflush(stdout);
    EXPECT_EQ(status, 0) << c.tag;
    const size_t at = out.find("COMPARED files=");
    if (at != std::string::npos) {
      unsigned long long files = 0, bytes = 0;
      std::sscanf(out.c_str() + at, "COMPARED files=%llu bytes=%llu", &files, &bytes);
      comparedFiles += files;
      comparedBytes += bytes;
    }
    RemoveTree(work + "/readers");
  }

  // One BurnDisc as a script makes it, to its end; the log lines it added
  // start at the returned index.
  size_t Burn(const std::vector<std::string>& items, const std::string& label, const std::string& tag) {
    const size_t from = LogTexts().size();
    const size_t mark = Finishes();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Call("BurnDisc", {ListText(items), label, device, "Max"}).IsEmpty()) << tag;
    EXPECT_TRUE(WaitFinished(mark, 300000)) << tag;
    std::printf("  [%s] burnt in %.1f s\n", tag.c_str(), Seconds(t0));
    EXPECT_EQ(LastLog(), ExpectedEnd(from)) << tag;
    if (LastLog() != ExpectedEnd(from)) {
      // What went wrong, for the one who reproduces it: the engine's error
      // and the drive's last refusals.
      std::printf("  engine: %s\n", lastError.c_str());
      std::vector<vrec::LogEntry> refused;
      for (const vrec::LogEntry& e : Log())
        if (!e.Good()) refused.push_back(e);
      for (size_t i = refused.size() > 4 ? refused.size() - 4 : 0; i < refused.size(); ++i)
        std::printf("  drive: %s\n", vrec::CommandLog::Format(refused[i]).c_str());
    }
    EXPECT_FALSE(Busy()) << tag;
    return from;
  }

  // The drive was sent every block of the session that starts at `start`
  // up to its volume end (the last burn's writes); the disc file is made
  // as long as what was recorded.
  void CheckWritten(uint32_t start, const std::string& tag) {
    uint64_t end = 0;
    for (const vrec::LogEntry& e : Commands(0x2A))
      if (e.Good()) end = std::max<uint64_t>(end, uint64_t(e.firstLba) + e.blocks);
    const uint32_t volumeEnd = VolumeEnd(DiscImage(), start);
    EXPECT_GE(end, volumeEnd) << tag << ": the volume at block " << start << " ends at block " << volumeEnd;
    ExtendTo(DiscImage(), end);
    rec->ClearLog();
  }

  void BurnTwoSessions(const MediumCase& m, unsigned seed) {
    const std::string tag = "seed " + std::to_string(seed) + " " + m.name;
    SCOPED_TRACE(tag);
    InsertDisc(m.medium);
    if (!module) {
      MakeModule();
      module->burner->OnWriteDone = [this](void* sender, const std::string& error) {
        lastError = error;
        module->HandleWriteDone(sender, error);
      };
    }
    rec->ClearLog();
    const std::string extents = work + "/extents.json";

    size_t from = Burn(items1, "BACKUP " + std::to_string(seed), tag + " session 1");
    CheckWritten(0, tag + " session 1");
    const std::vector<std::string> refused1 = Refused(from);
    Verify({tag + " session 1", DiscImage(), 0, items1, refused1, {"xorriso", "isoinfo"}, extents, ""});
    const uint32_t volumeEnd1 = VolumeEnd(DiscImage(), 0);

    from = Burn(items2, "Архив 2", tag + " session 2");
    const std::vector<std::string> refused2 = Refused(from);
    // Where the new session starts: after the existing volume on media
    // written in place, where the drive recorded it on the others (an
    // open empty session may follow).
    uint32_t start2 = volumeEnd1;
    if (!m.overwritable) {
      std::vector<uint32_t> starts;
      for (const vrec::Session& s : DiscState().sessions)
        if (!s.tracks.empty() && s.tracks[0].recorded) starts.push_back(s.tracks[0].start);
      ASSERT_EQ(starts.size(), 2u);
      EXPECT_EQ(starts[0], 0u);
      start2 = starts[1];
    }
    ASSERT_GT(start2, 0u);
    CheckWritten(start2, tag + " session 2");
    if (m.overwritable) {
      // Block 0 shows the new session too; the first session's files were
      // not written over.
      Verify({tag + " session 2 at block 0", DiscImage(), 0, items2, refused2, {"xorriso", "isoinfo"}, "", ""});
      Verify({tag + " session 1 after session 2", DiscImage(), 0, {}, {}, {}, "", extents});
    } else {
      Verify({tag + " session 1 after session 2", DiscImage(), 0, items1, refused1, {"xorriso", "isoinfo"}, "", extents});
    }
    Verify({tag + " session 2 at block " + std::to_string(start2), DiscImage(), start2, items2, refused2,
            {"xorriso", "isoinfo"}, "", ""});
    ++media;
  }

  void CreateImage(const std::vector<std::string>& items, unsigned seed, int n) {
    const std::string tag = "seed " + std::to_string(seed) + " CreateISO " + std::to_string(n);
    SCOPED_TRACE(tag);
    if (!module) MakeModule();
    const std::string image = work + "/backup" + std::to_string(n) + ".iso";
    const size_t from = LogTexts().size();
    const size_t mark = Finishes();
    Call("CreateISO", {ListText(items), Sys(image)});
    ASSERT_TRUE(WaitFinished(mark, 300000));
    EXPECT_EQ(LastLog(), ExpectedEnd(from));
    Verify({tag, image, 0, items, Refused(from), {"7z", "bsdtar", "pycdlib", "isoinfo"}, "", ""});
    std::remove(image.c_str());
  }

  std::vector<std::string> items1, items2;
  std::string lastError;
  unsigned long long comparedFiles = 0, comparedBytes = 0;
  int media = 0;
};

TEST_P(DataIntegrity, RandomTreesReadBackFromDiscsAndImages) {
  const unsigned seed = GetParam();
  std::printf("seed %u (ARKBURN_PROPERTY_SEEDS=%u reproduces it)\n", seed, seed);
  ASSERT_NO_FATAL_FAILURE(MakeTrees(seed));
  for (const MediumCase& m : kMedia) ASSERT_NO_FATAL_FAILURE(BurnTwoSessions(m, seed));
  ASSERT_NO_FATAL_FAILURE(BurnTwoSessions(kExtraMedia[seed % std::size(kExtraMedia)], seed));
  ASSERT_NO_FATAL_FAILURE(CreateImage(items1, seed, 1));
  ASSERT_NO_FATAL_FAILURE(CreateImage(items2, seed, 2));
  std::printf("seed %u: %d media, %llu files and %llu bytes compared\n", seed, media, comparedFiles, comparedBytes);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DataIntegrity, ::testing::ValuesIn(Seeds()),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return "seed" + std::to_string(info.param); });

}  // namespace
