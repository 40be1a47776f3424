// A session that keeps its files' digests: the hidden SHA256SUMS in an
// image and on a disc, read by independent tools (xorriso, isoinfo,
// pycdlib, sha256sum); the session otherwise as it is without the list;
// and VerifyDisc and RestoreSession naming a file whose bytes on the disc
// are not those that were written.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "end_to_end/service_fixture.h"

using namespace e2e;
using vrec::Medium;

namespace {

const TDateTime kFixedDate = 45000.5;  // both images of a comparison carry one creation date

class SessionDigestsTest : public ServiceTest {
 protected:
  void Start(Medium m) { StartOver(m); }
  // Cyrillic names, nested folders, an empty file, a file in a folder of
  // its own at several block counts.
  SourceTree Sources(const std::string& name) {
    SourceTree t;
    t.root = work + "/" + name;
    mkdir(t.root.c_str(), 0755);
    t.Add("Бухгалтерия/база данных.dbf", 300001, 1);
    t.Add("Бухгалтерия/Отчёты/квартал 1.txt", 5003, 2);
    t.Add("Бухгалтерия/Отчёты/2005/пусто.txt", 0, 3);
    t.Add("Бухгалтерия/Отчёты/2005/годовой.xls", 2048 * 7, 4);
    t.Add("Бухгалтерия/CONFIG.SYS", 77, 5);
    return t;
  }
  std::string Top(const SourceTree& t) { return t.root + "/Бухгалтерия"; }
  // Through the script's property, as a script sets it.
  void StoreChecksums(bool on) { script::Set(module->methodTable, "StoreChecksums", Variant(on ? 1 : 0)); }
  bool CreateIso(const SourceTree& t, const std::string& image) {
    module->burner->DateCreation = kFixedDate;
    const size_t mark = Finishes();
    Call("CreateISO", {Sys(Top(t)), Sys(image)});
    return WaitFinished(mark) && LastLog() == "Запись завершена - без ошибок.";
  }
  bool Burn(const SourceTree& t) { return BurnClean(Sys(Top(t)), "ДАННЫЕ"); }
  // sha256sum's check of an extracted session, with its own output.
  std::string Sha256sumCheck(const std::string& extracted, int* status) {
    return Shell("cd '" + extracted + "' && sha256sum --strict -c SHA256SUMS", status);
  }
  // pycdlib's view of an image: per line "D extent blocks" for every
  // directory extent of both trees, "F extent bytes flags name" for every
  // Joliet file record.
  std::vector<std::string> PycdlibRecords(const std::string& image) {
    const std::string script = work + "/records.py";
    std::ofstream(script) << "import pycdlib, sys\n"
                             "iso = pycdlib.PyCdlib()\n"
                             "iso.open(sys.argv[1])\n"
                             "for kind in ('iso_path', 'joliet_path'):\n"
                             "    for top, dirs, files in iso.walk(**{kind: '/'}):\n"
                             "        r = iso.get_record(**{kind: top})\n"
                             "        print('D', r.extent_location(), (r.get_data_length() + 2047) // 2048)\n"
                             "        if kind == 'joliet_path':\n"
                             "            for f in files:\n"
                             "                p = (top.rstrip('/') + '/' + f)\n"
                             "                fr = iso.get_record(joliet_path=p)\n"
                             "                print('F', fr.extent_location(), fr.get_data_length(), fr.file_flags, p)\n"
                             "iso.close()\n";
    int status = 0;
    const std::string out = Shell("/usr/bin/python3 '" + script + "' '" + image + "'", &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t to; (to = out.find('\n', from)) != std::string::npos; from = to + 1) lines.push_back(out.substr(from, to - from));
    return lines;
  }
  // The block of the file of this long name in the last compilation.
  int64_t FileBlock(const std::string& longName) {
    for (int32_t i = 0; i < FileCount; ++i)
      if (FileTable[size_t(i)]->LongName == longName)
        return module->burner->FirstFileLocation + FileTable[size_t(i)]->IsoLocation;
    return -1;
  }
  void OverwriteBlock(int64_t block, uint32_t seed) {
    const std::vector<uint8_t> other = Pattern(2048, seed);
    std::fstream f(DiscImage(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(block * 2048);
    f.write(reinterpret_cast<const char*>(other.data()), 2048);
  }
  std::string RunVerify(int session) { return RunToItsEnd("VerifyDisc", {session}, "IsVerifyNow"); }
};

}  // namespace

// sha256sum checks every file of an image xorriso extracted, the list
// names each of them once, and the list is hidden in both trees (isoinfo's
// flags, pycdlib's record) while the files are not.
TEST_F(SessionDigestsTest, AnImageHoldsAHiddenListThatSha256sumChecks) {
  Start(Medium::DvdPlusRw);
  const SourceTree t = Sources("src");
  StoreChecksums(true);
  const std::string image = work + "/backup.iso";
  ASSERT_TRUE(CreateIso(t, image)) << ::testing::PrintToString(LogTexts());
  const std::string out = work + "/extracted";
  ASSERT_EQ(ExtractSessionXorriso(image, 0, out), "");
  int status = -1;
  const std::string checked = Sha256sumCheck(out, &status);
  EXPECT_EQ(status, 0) << checked;
  // One "OK" line per source file, no other file listed.
  std::set<std::string> okLines;
  for (const auto& [path, bytes] : t.files) okLines.insert(path + ": OK");
  std::set<std::string> got;
  size_t from = 0;
  for (size_t to; (to = checked.find('\n', from)) != std::string::npos; from = to + 1) got.insert(checked.substr(from, to - from));
  EXPECT_EQ(got, okLines);
  // The other files came out as they were.
  for (const auto& [path, bytes] : t.files) EXPECT_EQ(ReadFileBytes(out + "/" + path), bytes) << path;

  // isoinfo names files in the code page it is given.
  const std::string listing = Shell("isoinfo -i '" + image + "' -J -j cp1251 -l | iconv -f cp1251 -t utf-8");
  size_t listLines = 0;
  for (size_t to, at = 0; (to = listing.find('\n', at)) != std::string::npos; at = to + 1) {
    const std::string line = listing.substr(at, to - at);
    if (line.find("[") == std::string::npos) continue;
    const bool isList = line.find("SHA256SUMS") != std::string::npos;
    listLines += isList;
    // isoinfo shows a record's flags as the second figure in brackets.
    const size_t close = line.find(']');
    ASSERT_NE(close, std::string::npos) << line;
    const std::string flags = line.substr(close - 2, 2);
    if (isList) {
      EXPECT_EQ(flags, "01") << line;
    } else if (line.find(" .. ") == std::string::npos && line.rfind(" . ") == std::string::npos && line[0] == '-') {
      EXPECT_EQ(flags, "00") << line;
    }
  }
  EXPECT_EQ(listLines, 1u) << listing;
  bool hidden = false;
  for (const std::string& r : PycdlibRecords(image))
    if (r.find("SHA256SUMS") != std::string::npos) hidden = r.find(" 1 /") != std::string::npos;
  EXPECT_TRUE(hidden) << ::testing::PrintToString(PycdlibRecords(image));
}

// With and without the list, the two images are the same block for block
// but for the list's own extent, the directory extents that hold its
// records and the descriptors' volume size; the list lies after every file.
TEST_F(SessionDigestsTest, TheListChangesNothingButItselfAndItsRecords) {
  Start(Medium::DvdPlusRw);
  const SourceTree t = Sources("src");
  const std::string without = work + "/without.iso", with = work + "/with.iso";
  StoreChecksums(false);
  ASSERT_TRUE(CreateIso(t, without));
  const int filesWithout = Int("FilesCount");
  StoreChecksums(true);
  ASSERT_TRUE(CreateIso(t, with));
  EXPECT_EQ(Int("FilesCount"), filesWithout);
  const std::vector<uint8_t> a = ReadFileBytes(without), b = ReadFileBytes(with);
  ASSERT_GT(a.size(), 0u);
  ASSERT_GE(b.size(), a.size());

  std::set<int64_t> skipped;
  int64_t listStart = -1, listBlocks = 0, lastFileEnd = 0;
  for (const std::string& r : PycdlibRecords(with)) {
    int64_t extent = 0, size = 0;
    char kind = 0;
    if (std::sscanf(r.c_str(), "%c %lld %lld", &kind, reinterpret_cast<long long*>(&extent),
                    reinterpret_cast<long long*>(&size)) != 3)
      continue;
    if (kind == 'D')
      for (int64_t k = 0; k < size; ++k) skipped.insert(extent + k);
    if (kind == 'F' && r.find("SHA256SUMS") != std::string::npos) {
      listStart = extent;
      listBlocks = (size + 2047) / 2048;
    } else if (kind == 'F' && size > 0) {
      lastFileEnd = std::max(lastFileEnd, extent + (size + 2047) / 2048);
    }
  }
  ASSERT_GT(listStart, 0);
  ASSERT_GT(listBlocks, 0);
  EXPECT_EQ(listStart, lastFileEnd) << "the list follows the last file's data";
  // The directories of the image without the list lie where those with it do.
  const std::vector<std::string> withRecords = PycdlibRecords(with);
  for (const std::string& r : PycdlibRecords(without)) {
    if (r[0] == 'D') {
      EXPECT_NE(std::find(withRecords.begin(), withRecords.end(), r), withRecords.end()) << r;
    }
  }

  size_t compared = 0;
  for (int64_t block = 0; block < int64_t(b.size() / 2048); ++block) {
    if (skipped.count(block) || (block >= listStart && block < listStart + listBlocks)) continue;
    std::vector<uint8_t> x(b.begin() + block * 2048, b.begin() + (block + 1) * 2048);
    std::vector<uint8_t> y = block * 2048 < int64_t(a.size())
                                 ? std::vector<uint8_t>(a.begin() + block * 2048, a.begin() + (block + 1) * 2048)
                                 : std::vector<uint8_t>(2048, 0);
    if (block == 16 || block == 17) {
      // The volume space size, both byte orders.
      std::fill(x.begin() + 80, x.begin() + 88, 0);
      std::fill(y.begin() + 80, y.begin() + 88, 0);
    }
    EXPECT_TRUE(x == y) << "block " << block;
    ++compared;
  }
  EXPECT_GT(compared, 150u);
}

// A block of a file overwritten on the disc with other bytes that read
// well: with the list, VerifyDisc and RestoreSession name the file, end
// with errors, and the restore leaves the file out; without it they cannot
// know, and behave as they always did.
TEST_F(SessionDigestsTest, AFileChangedOnTheDiscIsNamedWhenTheSessionKeepsDigests) {
  const char* const kVerifyClean = "Проверка записанных данных завершена - без ошибок.";
  const char* const kVerifyErrors = "Проверка записанных данных завершена - с ошибками.";
  const char* const kRestoreClean = "Восстановление завершено - без ошибок.";
  const char* const kRestoreErrors = "Восстановление завершено - с ошибками.";
  const std::string changed = "\\Бухгалтерия\\Отчёты\\2005\\годовой.xls";
  for (Medium m : {Medium::DvdPlusR, Medium::CdR, Medium::DvdPlusRw}) {
    for (bool store : {true, false}) {
      SCOPED_TRACE(std::string(vrec::InfoOf(m).name) + (store ? " with the list" : " without the list"));
      Start(m);
      const SourceTree t = Sources(store ? "with" : "without");
      StoreChecksums(store);
      ASSERT_TRUE(Burn(t)) << ::testing::PrintToString(LogTexts());
      const int64_t block = FileBlock("годовой.xls");
      ASSERT_GT(block, 0);
      ASSERT_EQ(RunVerify(0), "");
      EXPECT_EQ(LastLog(), kVerifyClean);

      OverwriteBlock(block + 3, 99);
      ASSERT_EQ(RunVerify(0), "");
      const std::string named = "Ошибка проверки: файл \"" + changed +
                                "\" прочитан с диска не таким, каким был записан (SHA-256 не совпадает со списком "
                                "SHA256SUMS).";
      EXPECT_EQ(LogHas(named), store) << ::testing::PrintToString(LogTexts());
      EXPECT_EQ(LastLog(), store ? kVerifyErrors : kVerifyClean);

      const std::string target =
          work + "/restored-" + vrec::InfoOf(m).name + (store ? "-with" : "-without");
      ASSERT_EQ(RestoreInto(0, target), "");
      const std::string left = "Файл \"" + changed +
                               "\" не восстановлен: прочитан с диска не таким, каким был записан (SHA-256 не "
                               "совпадает со списком SHA256SUMS).";
      EXPECT_EQ(LogHas(left), store) << ::testing::PrintToString(LogTexts());
      EXPECT_EQ(LastLog(), store ? kRestoreErrors : kRestoreClean);
      struct stat s {};
      const std::string restored = target + "/Бухгалтерия/Отчёты/2005/годовой.xls";
      // Bytes known to differ never sit under the file's name.
      EXPECT_EQ(stat(restored.c_str(), &s) == 0, !store);
      EXPECT_EQ(Shell("find '" + target + "' -name '*.arkburn-part'"), "");
      for (const auto& [path, bytes] : t.files)
        if (path.find("годовой") == std::string::npos) {
          EXPECT_EQ(ReadFileBytes(target + "/" + path), bytes) << path;
        }
      if (store) {
        // What was restored is checked by sha256sum against the restored list, but for the file left out.
        int status = -1;
        const std::string out = Shell("cd '" + target + "' && sha256sum -c SHA256SUMS", &status);
        EXPECT_NE(out.find("Бухгалтерия/Отчёты/2005/годовой.xls: FAILED open or read"), std::string::npos) << out;
        EXPECT_NE(out.find("Бухгалтерия/база данных.dbf: OK"), std::string::npos) << out;
      }
    }
  }
}

// The list that does not read at its turn (a read error the drive gives
// once; its blocks read again later): the check and the restore say that
// no file was held against it and end with errors, rather than end clean
// having compared nothing.
TEST_F(SessionDigestsTest, AListThatDoesNotReadIsNamedNotPassedOver) {
  Start(Medium::DvdPlusR);
  const SourceTree t = Sources("src");
  StoreChecksums(true);
  ASSERT_TRUE(Burn(t)) << ::testing::PrintToString(LogTexts());
  const int64_t listBlock = FileBlock("SHA256SUMS.");
  ASSERT_GT(listBlock, 0);
  // How many READ(10)s go before the one of the list, measured on a clean run.
  auto readsBeforeList = [&] {
    int n = 0;
    for (const vrec::LogEntry& e : Log()) {
      if (e.Opcode() != 0x28 || e.cdb.size() < 6) continue;
      const int64_t lba = int64_t(e.cdb[2]) << 24 | int64_t(e.cdb[3]) << 16 | int64_t(e.cdb[4]) << 8 | e.cdb[5];
      if (lba == listBlock) return n;
      ++n;
    }
    return -1;
  };
  struct Case {
    const char* what;
    std::function<std::string(int)> run;
    const char* line;
    const char* clean;
    const char* errors;
  };
  int target = 0;
  const Case cases[] = {
      {"VerifyDisc", [&](int) { return RunVerify(0); },
       "Ошибка проверки: список контрольных сумм \"\\SHA256SUMS\" не прочитан: файлы с ним не сверены.",
       "Проверка записанных данных завершена - без ошибок.", "Проверка записанных данных завершена - с ошибками."},
      {"RestoreSession", [&](int n) { return RestoreInto(0, work + "/restored" + std::to_string(n)); },
       "Список контрольных сумм \"\\SHA256SUMS\" не прочитан: файлы с ним не сверены.",
       "Восстановление завершено - без ошибок.", "Восстановление завершено - с ошибками."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec->ClearLog();
    ASSERT_EQ(c.run(++target), "");
    ASSERT_EQ(LastLog(), c.clean);
    const int before = readsBeforeList();
    ASSERT_GE(before, 0) << "the list was read";
    Set("fault.sense_script", "28@" + std::to_string(before) + ":03/11/00");
    ASSERT_EQ(c.run(++target), "");
    EXPECT_TRUE(LogHas(c.line)) << ::testing::PrintToString(LogTexts());
    EXPECT_EQ(LastLog(), c.errors);
    Set("fault.sense_script", "none");
  }
}

// A session that keeps the earlier files in view lists only its own files
// with their digests: the earlier session's list is not carried into the
// new tree (it describes that session), the carried files are checked by
// the earlier session's own list, and both sessions check clean.
TEST_F(SessionDigestsTest, TheListOfASessionKeepingEarlierFilesIsItsOwn) {
  for (bool storeSecond : {true, false}) {
    SCOPED_TRACE(storeSecond ? "the second session with its list" : "the second session without one");
    Start(Medium::DvdPlusR);
    StoreChecksums(true);
    const SourceTree first = Sources(storeSecond ? "first-a" : "first-b");
    ASSERT_TRUE(Burn(first)) << ::testing::PrintToString(LogTexts());
    SourceTree second;
    second.root = work + (storeSecond ? "/second-a" : "/second-b");
    mkdir(second.root.c_str(), 0755);
    // A file the first session has too, with new bytes, and a new one.
    second.Add("Бухгалтерия/CONFIG.SYS", 99, 50);
    second.Add("Бухгалтерия/новый.txt", 4000, 51);
    StoreChecksums(storeSecond);
    script::Set(module->methodTable, "KeepEarlierFiles", Variant(1));
    ASSERT_TRUE(Burn(second)) << ::testing::PrintToString(LogTexts());
    const int64_t secondStart = module->burner->SessionStart;

    const std::string out = work + (storeSecond ? "/x2-a" : "/x2-b");
    ASSERT_EQ(ExtractSessionXorriso(DiscImage(), secondStart, out), "");
    struct stat s {};
    const bool hasList = stat((out + "/SHA256SUMS").c_str(), &s) == 0;
    EXPECT_EQ(hasList, storeSecond);
    if (storeSecond) {
      int status = -1;
      const std::string checked = Sha256sumCheck(out, &status);
      EXPECT_EQ(status, 0) << checked;
      // The new session's own files, the carried ones not among them.
      EXPECT_NE(checked.find("Бухгалтерия/новый.txt: OK\n"), std::string::npos) << checked;
      EXPECT_NE(checked.find("Бухгалтерия/CONFIG.SYS: OK\n"), std::string::npos) << checked;
      EXPECT_EQ(std::count(checked.begin(), checked.end(), '\n'), 2) << checked;
    }
    // The carried files are those of the first evening.
    EXPECT_EQ(ReadFileBytes(out + "/Бухгалтерия/база данных.dbf"), first.files.at("Бухгалтерия/база данных.dbf"));
    for (int session : {1, 2}) {
      ASSERT_EQ(RunVerify(session), "");
      EXPECT_EQ(LastLog(), "Проверка записанных данных завершена - без ошибок.") << session << " "
          << ::testing::PrintToString(LogTexts());
    }
  }
}
