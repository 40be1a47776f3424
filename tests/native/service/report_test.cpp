// The report as a file and its bound: SaveReport appends it to a text file
// in Windows-1251 with CR LF after a first line with the date and the
// version, and answers empty or the system's reason; ClearReport empties
// it; past 10,000 lines the oldest go, with one line saying how many.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "common/script_calls.h"
#include "platform/dispatcher.h"
#include "platform/files.h"
#include "platform/regional.h"
#include "service/service_module.h"
#include "tests/standins/registry_store.h"

namespace {

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::BindMainThread();
    standin::ClearRegistry();
    platform::OverrideRegionalSettings({".", ",", ":"});
    char dirTemplate[] = "/tmp/report-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir = dirTemplate;
    module = std::make_unique<TServiceModule>();
    module->InitMethodTable();
  }
  void TearDown() override {
    module.reset();
    platform::ResetRegionalSettings();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  Variant Call(const char* name, std::vector<Variant> host = {}) {
    return script::Call(module->methodTable, name, host);
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::unique_ptr<TServiceModule> module;
  std::string dir;
};

// Two saves append: each starts with its own dated first line; Russian text
// is in Windows-1251 (no UTF-8 byte sequences), every line ends in CR LF.
TEST_F(ReportTest, SaveAppendsTheReportInWindows1251WithADatedFirstLine) {
  module->AddLogLine("Запись завершена - без ошибок.");
  const std::string path = dir + "/отчет.txt";
  EXPECT_EQ(Call("СохранитьОтчет", {platform::SystemPathFromNative(path)}).ToText(), "");
  module->AddLogLine("Второй раз");
  EXPECT_EQ(Call("SaveReport", {platform::SystemPathFromNative(path)}).ToText(), "");
  const std::string bytes = Bytes(path);
  // "Запись" in Windows-1251: C7 E0 EF E8 F1 FC.
  EXPECT_NE(bytes.find("\xC7\xE0\xEF\xE8\xF1\xFC"), std::string::npos);
  EXPECT_EQ(bytes.find("\xD0\x97"), std::string::npos) << "UTF-8 in the file";
  const std::regex first("\xCE\xf2\xf7\xe5\xf2 arkburn 1\\.0\\.18\\.5 \xee\xf2 [0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n");
  const auto firstLines = std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), first), std::sregex_iterator());
  EXPECT_EQ(firstLines, 2);  // one per save
  EXPECT_EQ(bytes.rfind("\xC2\xf2\xee\xf0\xee\xe9 \xf0\xe0\xe7\r\n"), bytes.size() - 12);  // "Второй раз"
  size_t lf = 0, crlf = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    ++lf;
    crlf += i > 0 && bytes[i - 1] == '\r';
  }
  EXPECT_EQ(lf, 5u);  // 2 + 3 lines
  EXPECT_EQ(crlf, lf);
}

// A file that cannot be written answers the system's reason and leaves the
// report as it was.
TEST_F(ReportTest, AFileThatCannotBeWrittenAnswersWhy) {
  module->AddLogLine("строка");
  for (const std::string& path : {dir + "/no/such/folder/r.txt", dir}) {
    SCOPED_TRACE(path);
    const std::string reason = Call("SaveReport", {platform::SystemPathFromNative(path)}).ToText();
    EXPECT_FALSE(reason.empty());
  }
  EXPECT_FALSE(Call("SaveReport", {""}).ToText().empty());
  EXPECT_EQ(module->OperationLog.size(), 1u);
}

// ClearReport empties the report; ShowReport then answers an empty text.
TEST_F(ReportTest, ClearEmptiesTheReport) {
  module->AddLogLine("a");
  module->AddLogLine("b");
  EXPECT_TRUE(Call("ОчиститьОтчет").IsEmpty());
  EXPECT_EQ(Call("ShowReport").ToText(), "");
  module->AddLogLine("c");
  EXPECT_EQ(module->OperationLog.size(), 1u);
}

// Past the bound the oldest lines go; the first line says how many, the
// newest are all there, and the report never holds more than the bound.
TEST_F(ReportTest, AReportPastItsBoundDropsTheOldestLinesWithOneLineSayingSo) {
  const size_t total = kReportLineLimit * 2 + 345;
  for (size_t i = 0; i < total; ++i) {
    module->AddLogLine("line " + std::to_string(i));
    ASSERT_LE(module->OperationLog.size(), kReportLineLimit);
  }
  const std::vector<std::string>& log = module->OperationLog;
  auto text = [](const std::string& entry) { return entry.substr(entry.find(" --  ") + 5); };
  std::smatch m;
  const std::string head = text(log.front());
  ASSERT_TRUE(std::regex_match(head, m, std::regex("Начало отчета удалено: ([0-9]+) строк \\(отчет хранит не больше 10000 строк\\)\\.")))
      << head;
  const size_t dropped = std::stoul(m[1]);
  EXPECT_EQ(dropped + log.size() - 1, total);
  EXPECT_EQ(text(log[1]), "line " + std::to_string(dropped));
  EXPECT_EQ(text(log.back()), "line " + std::to_string(total - 1));
  size_t notices = 0;
  for (const std::string& e : log) notices += text(e).rfind("Начало отчета удалено", 0) == 0;
  EXPECT_EQ(notices, 1u);
  Call("ClearReport");
  module->AddLogLine("after");
  EXPECT_EQ(module->OperationLog.size(), 1u);
}

}  // namespace
