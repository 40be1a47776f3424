// BurnDisc on a DVD+RW whose reads fail once it holds a backup: the space
// the script is told and the burn's end as the script sees them. The burn
// ends with errors and the read's text before anything is recorded; the
// space queries never show the room of an empty disc.
#include "service_fixture.h"

using namespace e2e;
using vrec::Medium;

namespace {

class UnreadDiscTest : public ServiceTest {
 protected:
  SourceTree Tree(const std::string& name, uint32_t seed) {
    SourceTree t;
    t.root = work + "/" + name;
    mkdir(t.root.c_str(), 0755);
    t.Add("DATA/a.bin", 200000 + seed, seed);
    t.Add("NOTE.TXT", 3000, seed + 1);
    return t;
  }
  void Burn(const SourceTree& t, size_t mark) {
    Call("BurnDisc", {Sys(t.root + "/DATA") + "," + Sys(t.root + "/NOTE.TXT"), "BACKUP", device, "Max"});
    ASSERT_TRUE(WaitFinished(mark));
  }
  script::ShortReadinessPauses pauses;
};

}  // namespace

TEST_F(UnreadDiscTest, AFailedReadEndsTheBurnWithErrorsAndTheReadsText) {
  InsertDisc(Medium::DvdPlusRw);
  Set("knob.long_op_polls", "0");
  MakeModule();
  const SourceTree a = Tree("a", 1);
  Burn(a, Finishes());
  ASSERT_EQ(LastLog(), "Запись завершена - без ошибок.");
  const std::string used = Get("DiscUsedSpace").ToText();
  const std::string total = Get("DiscTotalSpace").ToText();
  ASSERT_NE(used, "0.00 MB");

  Set("fault.sense_script", "28:03/11/00x*");
  // The space figures do not show an empty disc: nothing free, the whole
  // area in use, the total as it was.
  EXPECT_EQ(Get("DiscFreeSpace").ToText(), "0.00 MB");
  EXPECT_EQ(Get("DiscUsedSpace").ToText(), total);
  EXPECT_EQ(Get("DiscTotalSpace").ToText(), total);

  const std::vector<uint8_t> before = ReadFileBytes(DiscImage());
  rec->ClearLog();
  std::vector<std::string> errors;
  RecordWriteDone(errors);
  const SourceTree b = Tree("b", 7);
  Burn(b, Finishes());
  ASSERT_EQ(errors.size(), 1u);
  const std::string text = errors[0];
  EXPECT_EQ(text.rfind("READ(10) OF BLOCK 16 FAILED: MEDIUM ERROR (UNRECOVERED READ ERROR);", 0), 0u) << text;
  EXPECT_TRUE(LogHas("Ошибка записи: " + text));
  EXPECT_TRUE(LogHas("Записано файлов: 0 шт."));
  EXPECT_EQ(LastLog(), "Запись завершена - с ошибками.");
  EXPECT_TRUE(standin::ShownBoxes().empty()) << standin::ShownBoxes()[0].text;  // not "no space"
  for (const vrec::LogEntry& e : Log()) {
    EXPECT_NE(e.Opcode(), 0x2A) << vrec::CommandLog::Format(e);
    EXPECT_NE(e.Opcode(), 0x04) << vrec::CommandLog::Format(e);
  }
  EXPECT_FALSE(Busy());

  Set("fault.sense_script", "none");
  EXPECT_TRUE(ReadFileBytes(DiscImage()) == before);
  EXPECT_EQ(CompareSession(DiscImage(), 0, a.files), "");
  EXPECT_EQ(CompareSessionXorriso(DiscImage(), 0, a.files), "");
  EXPECT_EQ(Get("DiscUsedSpace").ToText(), used);
}
