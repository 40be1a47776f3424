// The method and property table: lookup by name, the call rules, property reads and writes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "frame/method_table.h"
#include "platform/dialogs.h"
#include "tests/standins/message_boxes.h"

namespace {

// Fixture whose SetUp fills a new table before each test. Numbers follow the order of the Add
// calls, methods and properties each counted from 0, so InitializeASPI is method 0 and the second
// Twin is method 4. The lookup and count tests rely on this order, so a new entry belongs after
// the existing ones of its kind.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::ClearBoxes();
    table.AddMethod("InitializeASPI", "ИнициализироватьASPI", 0, true, nullptr);
    // The handler copies its whole parameter array into seen, so a test can inspect the elements
    // after Execute has returned.
    table.AddMethod("WriteSpeed", "ЗаписиСкорость", 2, true,
                    [this](std::vector<Variant>& p, Variant& r) { seen = p; });
    table.AddMethod("BurnDisc", "ЗаписатьДиск", 4, true, nullptr);
    table.AddMethod("Twin", "Близнец", 0, true, nullptr);
    table.AddMethod("Twin", "Другой", 0, true, nullptr);
    table.AddProp("DiscType", "ТипДиска", true, nullptr, nullptr);
    // WriteSpeed is also a method name, but with a different Russian name. This lets the lookup
    // test prove that the two kinds are searched separately.
    table.AddProp("WriteSpeed", "СкоростьЗаписи", false, nullptr, nullptr);
  }
  TMethodTable table;
  std::vector<Variant> seen;
};

TEST_F(TableTest, FindsNamesIgnoringLatinAndCyrillicCase) {
  // Kind 0 searches methods and kind 1 properties; other kinds give -1. СкоростьЗаписи belongs to
  // the property, so a search with kind 0 misses it. Names must match in full: an inner space or a
  // trailing euro sign is enough to give -1.
  struct Case {
    int kind;
    const char* name;
    int expected;
  } cases[] = {
      {0, "BurnDisc", 2},        {0, "burndisc", 2},       {0, "BURNDISC", 2},  {0, "ЗаПиСаТьДиСк", 2},
      {0, "записатьдиск", 2},    {0, "ИНИЦИАЛИЗИРОВАТЬaspi", 0},
      {0, "WriteSpeed", 1},      {1, "WriteSpeed", 1},     {1, "скоростьзаписи", 1},
      {0, "СкоростьЗаписи", -1}, {1, "ЗаписиСкорость", -1},
      {0, "Twin", 3},            {0, "другой", 4},         // first match wins, English first
      {0, "NoSuchName", -1},     {0, "", -1},              {2, "BurnDisc", -1},  {-1, "BurnDisc", -1},
      {0, "Burn Disc", -1},      {0, "BurnDisc\xE2\x82\xAC", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(table.FindName(c.kind, std::string(c.name)), c.expected) << c.name;
  // The UTF-16 overload must fold Cyrillic case just as the UTF-8 one does.
  EXPECT_EQ(table.FindName(0, std::u16string(u"зАпИсАтЬдИсК")), 2);
}

TEST_F(TableTest, CountsAndNumbers) {
  EXPECT_EQ(table.MethodCount(), 5);
  EXPECT_EQ(table.PropCount(), 2);
  // Five methods occupy numbers 0 to 4, so 5 is the first one past the end. Numbers out of range
  // on either side give a null pointer.
  EXPECT_EQ(table.Method(5), nullptr);
  EXPECT_EQ(table.Method(-1), nullptr);
  EXPECT_EQ(table.Prop(2), nullptr);
  ASSERT_NE(table.Prop(1), nullptr);
  EXPECT_EQ(table.Prop(1)->EngName, "WriteSpeed");
  EXPECT_FALSE(table.HasPropPage());
}

// A default item takes its English name from the display text of two empty names, which leaves
// just the separator. DisplayName puts the Russian name first.
TEST(TableItem, UnnamedItemIsNamedByItsDisplayText) {
  T1CProc item;
  EXPECT_EQ(item.EngName, " / ");
  EXPECT_EQ(item.RusName, "");
  item.EngName = "A";
  item.RusName = "Б";
  EXPECT_EQ(item.DisplayName(), "Б / A");
}

// WriteSpeed declares 2 parameters, so its handler receives 3 elements. The host supplies only
// one, giving 7, empty, empty, and its own array must not grow to match.
TEST_F(TableTest, ExecuteGivesOneMoreElementAndEmptiesForMissingHostElements) {
  std::vector<Variant> host = {Variant(7)};
  TVectorParams params(host);
  Variant ret;
  table.Method(1)->Execute(params, ret);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Type(), VariantType::Integer);
  EXPECT_EQ(seen[0].RawInteger(), 7);
  EXPECT_TRUE(seen[1].IsEmpty());
  EXPECT_TRUE(seen[2].IsEmpty());
  EXPECT_EQ(host.size(), 1u);
}

TEST(TableExecute, WritesParametersBackButNeverTheExtraElement) {
  TMethodTable t;
  T1CProc& m = t.AddMethod("M", "М", 2, true, [](std::vector<Variant>& p, Variant& r) {
    // Handler element 2 lies beyond the 2 declared parameters. The host array does have a third
    // element here, so copying back one too many would overwrite "host's third".
    p[0] = Variant(3);
    p[1] = Variant("out");
    p[2] = Variant("extra");
    r = Variant(1);
  });
  std::vector<Variant> host = {Variant(), Variant(5), Variant("host's third")};
  TVectorParams params(host);
  Variant ret;
  m.Execute(params, ret);
  EXPECT_EQ(host[0].RawInteger(), 3);
  EXPECT_EQ(host[1].RawText(), "out");
  EXPECT_EQ(host[2].RawText(), "host's third");
  EXPECT_EQ(ret.RawInteger(), 1);
}

// Parameters reach the host only after the handler returns normally, so the 99 assigned before the
// throw is lost and the host keeps "5". The result is not rolled back: "set before" survives.
TEST(TableExecute, RaisingHandlerShowsTheMethodsMessageAndLeavesTheHostArray) {
  // This test runs without the fixture, so it must empty the recorded boxes itself for the count
  // of one to hold.
  standin::ClearBoxes();
  TMethodTable t;
  T1CProc& m = t.AddMethod("CheckDrives", "ОпределитьПриводы", 1, true, [](std::vector<Variant>& p, Variant& r) {
    r = Variant("set before");
    p[0] = Variant(99);
    (void)Variant("not a number").ToInteger();
  });
  std::vector<Variant> host = {Variant("5")};
  TVectorParams params(host);
  Variant ret;
  m.Execute(params, ret);
  ASSERT_EQ(standin::ShownBoxes().size(), 1u);
  // The message gives the English name first, the reverse of DisplayName.
  EXPECT_EQ(standin::ShownBoxes()[0].text, "Ошибка выполнения метода CheckDrives / ОпределитьПриводы");
  EXPECT_EQ(host[0].RawText(), "5");
  EXPECT_EQ(ret.RawText(), "set before");
}

TEST(TableExecute, UnassignedHandlerLeavesTheResult) {
  TMethodTable t;
  T1CProc& m = t.AddMethod("M", "М", 1, true, nullptr);
  std::vector<Variant> host = {Variant(1)};
  TVectorParams params(host);
  Variant ret("as passed");
  m.Execute(params, ret);
  EXPECT_EQ(ret.RawText(), "as passed");
  EXPECT_EQ(host[0].RawInteger(), 1);
}

// Without a read handler, GetValue returns the stored value: empty before any write, which
// replaces the "junk" in out, then 1385. SetValue both calls the write handler and stores the
// value.
TEST(TableProps, PropertyWithOnlyOnSetReadsBackWhatWasWritten) {
  TMethodTable t;
  Variant received;
  T1CProp& p = t.AddProp("WriteSpeed", "СкоростьЗаписи", false, nullptr,
                         [&received](Variant& v) { received = v; });
  Variant out("junk");
  ASSERT_TRUE(p.GetValue(out));
  EXPECT_TRUE(out.IsEmpty());
  ASSERT_TRUE(p.SetValue(Variant(1385)));
  EXPECT_EQ(received.RawInteger(), 1385);
  ASSERT_TRUE(p.GetValue(out));
  EXPECT_EQ(out.RawInteger(), 1385);
}

// The read handler runs on each GetValue, so two reads leave 2 in both the caller's variable and
// the stored Value.
TEST(TableProps, ReadHandlerWritesTheStoredValue) {
  TMethodTable t;
  int calls = 0;
  T1CProp& p = t.AddProp("IsBurnNow", "ЗаписьСейчас", true, [&calls](Variant& v) { v = Variant(++calls); }, nullptr);
  Variant out;
  ASSERT_TRUE(p.GetValue(out));
  ASSERT_TRUE(p.GetValue(out));
  EXPECT_EQ(out.RawInteger(), 2);
  EXPECT_EQ(p.Value.RawInteger(), 2);
}

TEST(TableProps, RaisingHandlersGiveAFailureAnswerAndKeepTheStoredValue) {
  TMethodTable t;
  T1CProp& reader = t.AddProp("R", "Р", true, [](Variant& v) {
    // Assigned before the throw to show that a half-finished read is discarded: the stored value
    // stays empty, and out is emptied instead of keeping its old 1.
    v = Variant(5);
    throw std::runtime_error("drive gone");
  }, nullptr);
  Variant out(1);
  std::string error;
  EXPECT_FALSE(reader.GetValue(out, &error));
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_TRUE(reader.Value.IsEmpty());
  EXPECT_EQ(error, "drive gone");

  // Converting text that is not a number raises, so 700 is accepted and "fast" refused. A refused
  // write must leave 700 stored.
  T1CProp& writer = t.AddProp("W", "В", false, nullptr, [](Variant& v) { (void)v.ToInteger(); });
  ASSERT_TRUE(writer.SetValue(Variant(700)));
  EXPECT_FALSE(writer.SetValue(Variant("fast")));
  EXPECT_EQ(writer.Value.RawInteger(), 700);
}

}  // namespace
