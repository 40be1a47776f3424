// Names and trees at the edges through the script's CreateISO and
// BurnDisc, read back with xorriso: Cyrillic, Greek, CJK and an emoji
// outside the Basic Multilingual Plane, the longest name a Joliet record
// holds, folders deeper than ISO 9660's eight levels, paths longer than
// 260 characters, and list items written with "/" between their folders.
// Every accepted file comes back byte for byte; every refused one is
// named in the operation log; nothing else is missing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "end_to_end/service_fixture.h"

namespace {

using namespace e2e;
using vrec::Medium;

class NamesReadback : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    InsertDisc(Medium::CdR);
    MakeModule();
    tree.root = work + "/src";
    mkdir(tree.root.c_str(), 0755);
    const std::string seg(60, 's');
    tree.Add("names/Отчёт за 2005 год.txt", 1000, 1);
    tree.Add("names/Ελληνικά.txt", 2000, 2);
    tree.Add("names/中文文件.txt", 3000, 3);
    tree.Add("names/😀 emoji 😀.txt", 4000, 4);
    tree.Add("names/папка/файл.dat", 70000, 5);
    tree.Add("names/" + std::string(104, 'n') + ".txt", 10, 6);
    tree.Add("names/" + std::string(106, 'm') + "/in.txt", 12, 7);
    tree.Add("deep/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/l11/l12/f.txt", 13, 8);
    tree.Add("long/" + seg + "1/" + seg + "2/" + seg + "3/" + seg + "4/" + seg + "5/f.txt", 14, 9);
    // Refused: 109 and 110 characters do not fit a Joliet record with ";1".
    refused = {"names/" + std::string(105, 'o') + ".txt", "names/" + std::string(106, 'm') + ".txt"};
    for (const std::string& r : refused) {
      tree.Add(r, 11, 10);
      tree.files.erase(r);
    }
  }

  // The three folders as a script lists them: system paths, or the native
  // paths with "/" between the folders.
  std::string List(bool slashes) {
    std::string list;
    for (const char* top : {"names", "deep", "long"}) {
      const std::string native = tree.root + "/" + top;
      list += (list.empty() ? "" : ",") + (slashes ? native : Sys(native));
    }
    return list;
  }

  // The log names a refused file by its source path: the listed folder as
  // the list gave it, with backslashes.
  void ExpectRefusalsLogged(bool slashes) {
    for (const std::string& r : refused) {
      std::string source = slashes ? tree.root + "/" + r : Sys(tree.root + "/" + r);
      for (char& c : source)
        if (c == '/') c = '\\';
      EXPECT_TRUE(LogHas("Не добавлено к записи: \"" + source + "\" (слишком длинное имя).")) << source;
    }
  }

  void ExpectLeftOutAtTheEnd() {
    const std::vector<std::string> log = LogTexts();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Не добавлено к записи файлов и папок: " + std::to_string(refused.size()) + " шт.");
    EXPECT_EQ(log.back(), "Запись завершена - с ошибками.");
  }

  SourceTree tree;
  std::vector<std::string> refused;
};

TEST_F(NamesReadback, ImageFileGivesEveryAcceptedFileBack) {
  for (bool slashes : {false, true}) {
    SCOPED_TRACE(slashes ? "list with /" : "list with \\");
    const size_t mark = Finishes();
    const std::string image = work + (slashes ? "/slashes.iso" : "/names.iso");
    Call("CreateISO", {List(slashes), Sys(image)});
    ASSERT_TRUE(WaitFinished(mark));
    // What was left out is missing from the backup: no end without errors.
    ExpectLeftOutAtTheEnd();
    EXPECT_EQ(Int("FilesCount"), 31);
    EXPECT_EQ(Int("DirsCount"), 22);
    ExpectRefusalsLogged(slashes);
    EXPECT_EQ(CompareSessionXorriso(image, 0, tree.files), "");
  }
}

TEST_F(NamesReadback, DiscSessionGivesEveryAcceptedFileBack) {
  const size_t mark = Finishes();
  Call("BurnDisc", {List(true), "Архив 2005 — копия", device, "Max"});
  ASSERT_TRUE(WaitFinished(mark));
  ExpectLeftOutAtTheEnd();
  EXPECT_TRUE(LogHas("Записано файлов: 31 шт."));
  ExpectRefusalsLogged(true);
  EXPECT_EQ(CompareSessionXorriso(DiscImage(), 0, tree.files), "");
}

}  // namespace
