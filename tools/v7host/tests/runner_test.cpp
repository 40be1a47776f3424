// The scenario core against a scripted fake component: what the runner
// calls, in which order, and when a run passes, fails or stops.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/v7host/core/runner.h"
#include "tools/v7host/core/script.h"

namespace v7host {
namespace {

// Methods: 0 Add(a, b) -> a + b; 1 Hand(out) writes "back" into param 0;
// 2 Ask() shows a box and returns its answer. Properties: 0 Busy (reads
// 1 until the messages were pumped three times), 1 Speed (writable).
class FakeDriver : public Driver {
 public:
  // The tests compare this log as a whole sequence or by index. Lookups such as FindMethod or
  // GetNParams are left out of it, so one more such query by the runner does not shift the
  // entries.
  std::vector<std::string> calls;
  int pumps = 0;
  int busyUntilPumps = 3;
  bool findAnswersSFalseForFound = false;
  std::vector<std::string> answers;
  std::vector<ShownBox> boxes;
  Value speed;
  bool created = false;

  std::string Name() const override { return "native"; }
  HResult Create() override {
    calls.push_back("Create");
    created = true;
    return kS_OK;
  }
  HResult QueryLanguageExtender() override {
    calls.push_back("QI");
    return kS_OK;
  }
  void Release() override {
    calls.push_back("Release");
    created = false;
  }
  bool Created() const override { return created; }
  HResult Init() override {
    calls.push_back("Init");
    return kS_OK;
  }
  HResult Done() override {
    calls.push_back("Done");
    return kS_OK;
  }
  HResult GetInfo(Value& info) override {
    calls.push_back("GetInfo");
    info = Value::Str("2000");
    return kS_OK;
  }
  HResult RegisterExtensionAs(std::string& name) override {
    calls.push_back("RegisterExtensionAs");
    name = "fake";
    return kS_OK;
  }
  HResult GetNProps(int32_t& c) override {
    c = 2;
    return kS_OK;
  }
  HResult FindProp(const std::string& name, int32_t& n) override {
    n = name == "Busy" ? 0 : name == "Speed" ? 1 : -1;
    return n < 0 ? kS_FALSE : kS_OK;
  }
  HResult GetPropName(int32_t, int32_t, std::string& name) override {
    name.clear();
    return kS_OK;
  }
  HResult GetPropVal(int32_t n, Value& v) override {
    // With busyUntilPumps at 3, reads after 0, 1 or 2 pumps give 1 and a read after the third
    // gives 0. Reading alone does not change the answer, so a poll loop that did not pump would
    // wait until its timeout.
    if (n == 0) v = Value::Int(pumps >= busyUntilPumps ? 0 : 1, "I4");
    else if (n == 1) v = speed;
    else return kS_FALSE;
    return kS_OK;
  }
  HResult SetPropVal(int32_t n, const Value& v) override {
    if (n != 1) return kS_FALSE;
    speed = v;
    return kS_OK;
  }
  HResult IsPropReadable(int32_t, int32_t& r) override {
    r = 1;
    return kS_OK;
  }
  HResult IsPropWritable(int32_t n, int32_t& w) override {
    w = n == 1;
    return kS_OK;
  }
  HResult GetNMethods(int32_t& c) override {
    c = 3;
    return kS_OK;
  }
  HResult FindMethod(const std::string& name, int32_t& n) override {
    n = name == "Add" ? 0 : name == "Hand" ? 1 : name == "Ask" ? 2 : -1;
    // The number is already set here, so the flag changes the result code alone: Add yields 0
    // together with S_FALSE.
    if (findAnswersSFalseForFound) return kS_FALSE;
    return n < 0 ? kS_FALSE : kS_OK;
  }
  HResult GetMethodName(int32_t, int32_t, std::string& name) override {
    name.clear();
    return kS_OK;
  }
  HResult GetNParams(int32_t n, int32_t& c) override {
    // Add declares 2 parameters, Hand 1 and any other number 0. The runner pads or rejects a call
    // by this count, as the Add tests with one and three arguments show.
    c = n == 0 ? 2 : n == 1 ? 1 : 0;
    return kS_OK;
  }
  HResult GetParamDefValue(int32_t, int32_t, Value& v) override {
    v = Value::Empty();
    return kS_FALSE;
  }
  HResult HasRetVal(int32_t, int32_t& r) override {
    r = 1;
    return kS_OK;
  }
  HResult CallAsProc(int32_t n, std::vector<Value>& p) override {
    Value ignored;
    return CallAsFunc(n, ignored, p);
  }
  HResult CallAsFunc(int32_t n, Value& result, std::vector<Value>& p) override {
    // Builds the entry from the arguments as they arrive, before Hand overwrites p[0]. Add with 2
    // and 3 is logged as "Call0(2;3;)", and a padded argument shows up as "empty".
    std::string c = "Call" + std::to_string(n) + "(";
    for (const auto& v : p) c += v.Literal() + ";";
    calls.push_back(c + ")");
    if (n == 0) {
      int64_t sum = 0;
      // An argument that is not an integer counts as 0, which lets a padded call work: 2 and empty
      // give 2.
      for (const auto& v : p) sum += v.kind == Value::Kind::Integer ? v.integer : 0;
      result = Value::Int(sum, "I4");
    } else if (n == 1) {
      p[0] = Value::Str("back");
    } else if (n == 2) {
      // The box is only recorded, nothing is put on screen. The answer is "no" unless one was
      // queued; a queued one is used up, oldest first, and marks the box as scripted.
      ShownBox box;
      box.caption = "Arkadisk:1С - Внимание!";
      box.text = "Перезаписать?";
      box.icon = "warning";
      box.buttons = "yesno";
      box.answer = "no";
      if (!answers.empty()) {
        box.answer = answers.front();
        box.scripted = true;
        answers.erase(answers.begin());
      }
      boxes.push_back(box);
      result = Value::Str(box.answer);
    } else {
      return kS_FALSE;
    }
    return kS_OK;
  }
  void PumpMessages() override { ++pumps; }
  void QueueBoxAnswer(const std::string& a) override { answers.push_back(a); }
  std::vector<ShownBox> TakeShownBoxes() override {
    auto out = boxes;
    boxes.clear();
    return out;
  }
  std::vector<std::string> TakeServiceCalls() override {
    std::vector<std::string> out;
    if (!servicesReported) out.push_back("IPropertyProfile.RegisterProfileAs(\"1C AddIn Wizard Profile Name\")");
    servicesReported = true;
    return out;
  }
  bool servicesReported = false;
};

struct Outcome {
  RunResult result;
  std::string transcript;
};

// driver is passed by reference so that a test can set it up beforehand and read its log
// afterwards. The text for the checks is collected from Lines(), with a line break after each.
Outcome RunText(FakeDriver& driver, const std::string& text, RunOptions options = {}) {
  std::FILE* sink = std::tmpfile();
  Transcript transcript(sink);
  Runner runner(driver, transcript, options);
  Outcome o;
  o.result = runner.Run(ParseScript(text, "test.v7s"));
  for (const auto& line : transcript.Lines()) o.transcript += line + "\n";
  std::fclose(sink);
  return o;
}

// The input starts with a byte order mark and mixes both kinds of line end. Comment and blank
// lines yield no Script line but still count, so the two commands carry the numbers 2 and 4.
TEST(Script, TokensQuotesBackslashesAndComments) {
  Script s = ParseScript(
      "\xEF\xBB\xBF# a comment\n"
      "call BurnDisc \"C:\\data\\new\" \"say \"\"hi\"\"\" \"a\\r\\nb\" 0 # trailing\r\n"
      "\n"
      "   get IsBurnNow\n",
      "x.v7s");
  ASSERT_EQ(s.lines.size(), 2u);
  const auto& t = s.lines[0].tokens;
  ASSERT_EQ(t.size(), 6u);  // the trailing comment is no token
  EXPECT_EQ(t[5].text, "0");
  EXPECT_EQ(s.lines[0].number, 2);
  EXPECT_EQ(t[1].text, "BurnDisc");
  EXPECT_FALSE(t[1].quoted);
  EXPECT_EQ(t[2].text, "C:\\data\\new");  // backslashes stay, \n is not special alone
  EXPECT_TRUE(t[2].quoted);
  EXPECT_EQ(t[3].text, "say \"hi\"");
  // The script text holds a backslash-r backslash-n pair here, which becomes a real line break,
  // while the lone \n in C:\data\new above is left as it stands.
  EXPECT_EQ(t[4].text, "a\r\nb");
  EXPECT_EQ(s.lines[1].number, 4);
  EXPECT_EQ(s.lines[1].source, "get IsBurnNow");
  EXPECT_THROW(ParseScript("call X \"open\n", "y.v7s"), std::runtime_error);
}

// The script has no create or init, so the runner goes through the whole lifecycle itself: Init
// and GetInfo come before QueryLanguageExtender, and Done before Release.
TEST(Runner, ImplicitStartCallsInHostOrderAndStopsAtTheEnd) {
  FakeDriver d;
  Outcome o = RunText(d, "call Add 2 3 -> expect 5\n");
  EXPECT_EQ(o.result.ExitCode(), 0) << o.transcript;
  std::vector<std::string> expected = {"Create", "Init", "GetInfo", "QI", "RegisterExtensionAs",
                                       "Call0(2;3;)", "Done", "Release"};
  EXPECT_EQ(d.calls, expected);
  EXPECT_NE(o.transcript.find("RESULT: PASS"), std::string::npos);
  EXPECT_NE(o.transcript.find("host service: IPropertyProfile.RegisterProfileAs"), std::string::npos);
}

TEST(Runner, UnmetExpectationFailsWithTheLineAndWhatCameBack) {
  FakeDriver d;
  Outcome o = RunText(d, "# first\ncall Add 2 3 -> expect 6\ncall Add 1 1 -> expect 2\n");
  EXPECT_EQ(o.result.ExitCode(), 1);
  EXPECT_EQ(o.result.failures, 1);
  EXPECT_NE(o.transcript.find("FAIL [line 2] call Add 2 3 -> expect 6"), std::string::npos) << o.transcript;
  EXPECT_NE(o.transcript.find("got 5 (I4)"), std::string::npos) << o.transcript;
  EXPECT_NE(o.transcript.find("RESULT: FAIL (1 of"), std::string::npos);
}

TEST(Runner, ValuesCompareStrictlyByKind) {
  // like takes a regular expression: ^n.$ matches "no", the answer Ask gives when none is queued.
  // Speed is empty because nothing has set it.
  struct Case {
    const char* line;
    int exitCode;
  } cases[] = {
      {"call Add 2 3 -> expect 5", 0},
      {"call Add 2 3 -> expect \"5\"", 1},  // a number is not its text
      {"call Add 2 3 -> expect true", 1},
      {"call Add 2 3 -> expect not 4", 0},
      {"call Add 2 3 -> expect any", 0},
      {"call Ask -> expect contains \"o\"", 0},
      {"call Ask -> expect like \"^n.$\"", 0},
      {"get Speed -> expect empty", 0},
  };
  for (const auto& c : cases) {
    FakeDriver d;
    // Ask shows a box, and an unchecked box fails a run, so boxes ignore is appended to make the
    // exit code depend on the expectation alone. A fresh driver per case keeps values and boxes
    // from leaking into the next.
    Outcome o = RunText(d, std::string(c.line) + "\nboxes ignore\n");
    EXPECT_EQ(o.result.ExitCode(), c.exitCode) << c.line << "\n" << o.transcript;
  }
}

TEST(Runner, MissingArgumentsArePaddedToTheDeclaredCountAndTooManyFail) {
  FakeDriver d;
  Outcome o = RunText(d, "call Add 2 -> expect 2\n");
  EXPECT_EQ(o.result.ExitCode(), 0) << o.transcript;
  // Index 5 is the first call of the script, after the five that start the component: Create,
  // Init, GetInfo, QI and RegisterExtensionAs.
  EXPECT_EQ(d.calls[5], "Call0(2;empty;)");
  FakeDriver d2;
  Outcome o2 = RunText(d2, "call Add 1 2 3\n");
  EXPECT_EQ(o2.result.ExitCode(), 1);
  EXPECT_NE(o2.transcript.find("Add takes 2 parameters"), std::string::npos) << o2.transcript;
  // raw passes exactly what is written
  FakeDriver d3;
  RunText(d3, "raw CallAsFunc 0 7\n");
  EXPECT_EQ(d3.calls[5], "Call0(7;)");
}

// Hand replaces its parameter with "back", so the first line passes and saves it, the second reads
// it again as $got, and the third, which expects the original "in", is the one failure.
TEST(Runner, ValuesWrittenBackIntoParametersCanBeCheckedAndSaved) {
  FakeDriver d;
  Outcome o = RunText(d,
                      "call Hand \"in\" -> param 0 expect \"back\" param 0 save got\n"
                      "expect $got == \"back\"\n"
                      "call Hand \"in\" -> param 0 expect \"in\"\n");
  EXPECT_EQ(o.result.failures, 1) << o.transcript;
  EXPECT_NE(o.transcript.find("FAIL [line 3]"), std::string::npos);
}

// A name that is not there must come as -1 with S_FALSE, one that is there with S_OK. The second
// driver gives 0 with S_FALSE, so the run fails although the expected number is right.
TEST(Runner, FindChecksThatNumberAndResultCodeAgree) {
  FakeDriver d;
  EXPECT_EQ(RunText(d, "find method Add -> expect 0\nfind method Nope -> expect -1 hr S_FALSE\n").result.ExitCode(), 0);
  FakeDriver bad;
  bad.findAnswersSFalseForFound = true;
  Outcome o = RunText(bad, "find method Add -> expect 0\n");
  EXPECT_EQ(o.result.ExitCode(), 1);
  EXPECT_NE(o.transcript.find("0 with S_FALSE"), std::string::npos) << o.transcript;
}

TEST(Runner, WaitPumpsMessagesWhilePollingAndTimesOut) {
  FakeDriver d;
  d.busyUntilPumps = 3;
  Outcome o = RunText(d, "wait Busy == 0 timeout 5000 every 1\n");
  EXPECT_EQ(o.result.ExitCode(), 0) << o.transcript;
  EXPECT_GE(d.pumps, 3);
  FakeDriver stuck;
  // 1 << 30 is 1073741824 pumps, far more than a wait of 200 polled every 20 can reach, so only
  // the timeout can end it.
  stuck.busyUntilPumps = 1 << 30;
  Outcome t = RunText(stuck, "wait Busy == 0 timeout 200 every 20\n");
  EXPECT_EQ(t.result.ExitCode(), 1);
  EXPECT_NE(t.transcript.find("still 1 (I4) after"), std::string::npos) << t.transcript;
}

// An unscripted box still gets its default answer, but the run fails unless an expect box line
// takes it. The expect no box at the end of the first script shows that the match used the box up.
TEST(Runner, BoxesAreAnsweredFromTheScriptAndEveryBoxMustBeChecked) {
  FakeDriver d;
  Outcome o = RunText(d,
                      "box answer yes\n"
                      "call Ask -> expect \"yes\"\n"
                      "expect box caption \"Arkadisk:1С - Внимание!\" text \"Перезаписать?\" buttons yesno answer yes\n"
                      "expect no box\n");
  EXPECT_EQ(o.result.ExitCode(), 0) << o.transcript;

  FakeDriver unchecked;
  Outcome u = RunText(unchecked, "call Ask\n");
  EXPECT_EQ(u.result.ExitCode(), 1);
  EXPECT_NE(u.transcript.find("unchecked box"), std::string::npos) << u.transcript;

  FakeDriver wrong;
  Outcome w = RunText(wrong, "call Ask\nexpect box caption \"other\"\n");
  EXPECT_EQ(w.result.ExitCode(), 1);
  EXPECT_NE(w.transcript.find("got \"Arkadisk:1С - Внимание!\""), std::string::npos) << w.transcript;
}

// Setting a read-only property passes only when the line says refused; without it the same command
// fails the run. Reading 4 back from Speed shows that a permitted set reaches the driver.
TEST(Runner, ReadOnlyPropertiesAreRefusedLikeTheHostDoes) {
  FakeDriver d;
  EXPECT_EQ(RunText(d, "set Speed 4\nget Speed -> expect 4\nset Busy 1 -> refused\n").result.ExitCode(), 0);
  FakeDriver d2;
  EXPECT_EQ(RunText(d2, "set Busy 1\n").result.ExitCode(), 1);
}

// Six of the seven script lines pass. The last looks for Call1(...), the form of the fake's
// private log, and its failure is intended, so exit code 1 with one failure is the right outcome.
TEST(Runner, LoopsVariablesAndServiceChecks) {
  FakeDriver d;
  Outcome o = RunText(d,
                      "let base = \"C:\\x\"\n"
                      "for i in 0..2 raw HasRetVal $i -> expect 1 hr S_OK\n"
                      "call Hand \"${base}\\y\" -> param 0 expect \"back\"\n"
                      "expect service \"RegisterProfileAs(\"\"1C AddIn Wizard Profile Name\"\")\"\n"
                      "expect no service \"AddError\"\n"
                      "expect transcript \"CallAsFunc(1, [\"\"C:\\x\\y\"\"])\"\n"
                      "expect transcript \"Call1(\"\"C:\\x\\y\"\";)\"\n",
                      {});
  // The transcript shows the call as the host made it, not the fake's own log.
  EXPECT_EQ(o.result.ExitCode(), 1) << o.transcript;
  EXPECT_EQ(o.result.failures, 1);
  EXPECT_NE(o.transcript.find("FAIL [line 7]"), std::string::npos) << o.transcript;
  // The fake does not log the HasRetVal calls of the loop, so Hand is still at index 5. The
  // argument "${base}\y" has become C:\x\y.
  EXPECT_EQ(d.calls[5], "Call1(\"C:\\x\\y\";)");
}

// An unknown command is a fault of the scenario itself, so the run stops there instead of going
// on: Add 2 2 never reaches the driver.
TEST(Runner, ScenarioErrorsStopTheRunAndRequireSkips) {
  FakeDriver d;
  Outcome o = RunText(d, "call Add 1 1\nfrobnicate\ncall Add 2 2\n");
  EXPECT_EQ(o.result.ExitCode(), 1);
  EXPECT_TRUE(o.result.aborted);
  EXPECT_NE(o.transcript.find("ERROR [line 2] unknown command frobnicate"), std::string::npos);
  EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "Call0(2;2;)"), 0);
  EXPECT_EQ(d.calls.back(), "Release");  // the object is still given back

  FakeDriver s;
  // Exit code 77 marks a skipped run. The empty log shows that require is settled before the
  // implicit start, without so much as a Create.
  EXPECT_EQ(RunText(s, "require com\ncall Add 1 1\n").result.ExitCode(), 77);
  EXPECT_TRUE(s.calls.empty());
}

// Once a script says create, the runner adds no steps of its own: the one GetInfo comes from the
// raw line, and QI is not in the list. Init may follow Done on the same object.
TEST(Runner, ManualLifecycleNeedsCreateFirst) {
  FakeDriver d;
  Outcome o = RunText(d, "create\ninit\nraw GetInfo -> expect \"2000\"\ndone\ninit\ndone\nrelease\n");
  EXPECT_EQ(o.result.ExitCode(), 0) << o.transcript;
  std::vector<std::string> expected = {"Create", "Init", "GetInfo", "Done", "Init", "Done", "Release"};
  EXPECT_EQ(d.calls, expected);
  FakeDriver d2;
  Outcome o2 = RunText(d2, "create\nrelease\ncall Add 1 1\n");
  EXPECT_EQ(o2.result.ExitCode(), 1);
  EXPECT_NE(o2.transcript.find("use create first"), std::string::npos) << o2.transcript;
}

}  // namespace
}  // namespace v7host
