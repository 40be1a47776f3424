#pragma once
// The service module through its method and property table, as a script
// drives it, against the virtual recorder inside the test process.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "frame/method_table.h"
#include "common/readiness_pauses.h"
#include "common/script_calls.h"
#include "platform/dialogs.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "recording/vrec_fixture.h"
#include "service/service_module.h"
#include "tests/standins/message_boxes.h"
#include "tests/standins/registry_store.h"
#include "tests/standins/sound_record.h"

namespace e2e {

using namespace rectest;

class ServiceTest : public VrecBurnerTest {
 protected:
  void SetUp() override {
    VrecBurnerTest::SetUp();
    standin::ClearRegistry();
    standin::ClearBoxes();
    standin::ClearSound();
    platform::OverrideRegionalSettings({".", ",", ":"});
  }
  void TearDown() override {
    module.reset();
    standin::SetBoxHandler(nullptr);
    platform::ResetRegionalSettings();
    VrecBurnerTest::TearDown();
  }

  // A case of a table starts over: a fresh module and transport with a
  // fresh disc of the medium (a BD in the recorder's BD writer), the
  // faults named set to none, long operations without polls.
  void StartOver(vrec::Medium m, std::initializer_list<const char*> faultsCleared = {}) {
    module.reset();
    aspi::ShutdownTransport();
    if (m == vrec::Medium::BdR || m == vrec::Medium::BdRe) Set("drive.kind", "bd-writer");
    InsertDisc(m);
    Set("knob.long_op_polls", "0");
    for (const char* fault : faultsCleared) Set(fault, "none");
    MakeModule();
  }

  // The module with the transport loaded and the recorder's drive selected;
  // the device line a script passes back.
  void MakeModule() {
    module = std::make_unique<TServiceModule>();
    ASSERT_EQ(Call("InitializeASPI").ToInteger(), 1);
    device = Call("CheckDrives", {0}).ToText();
    ASSERT_FALSE(device.empty());
    module->burner->OnDebugMessage = [this](void*, const std::string& m, uint8_t) { messages.push_back(m); };
  }

  // Keeps every error text the engine's write-done reports in `into` and
  // passes the event on to the module, as it goes without the test.
  void RecordWriteDone(std::vector<std::string>& into) {
    module->burner->OnWriteDone = [this, &into](void* s, const std::string& e) {
      into.push_back(e);
      module->HandleWriteDone(s, e);
    };
  }

  Variant Call(const char* name, std::vector<Variant> host = {}) {
    return script::Call(module->methodTable, name, host);
  }
  Variant Get(const char* name) { return script::Get(module->methodTable, name); }
  int Int(const char* property) { return Get(property).ToInteger(); }
  bool Busy() {
    return Int("IsBurnNow") || Int("IsCreateISONow") || Int("IsSaveISONow") || Int("IsFinalizingTrackNow") ||
           Get("IsEraseNow").ToBoolean();
  }

  // The log without the time stamps, one entry per element.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> r;
    for (const std::string& line : module->OperationLog) r.push_back(line.substr(line.find(" --  ") + 5));
    return r;
  }
  bool LogHas(const std::string& text) {
    for (const std::string& t : LogTexts())
      if (t == text) return true;
    return false;
  }
  size_t LogCount(const std::string& text) {
    size_t n = 0;
    for (const std::string& t : LogTexts()) n += t == text;
    return n;
  }
  std::string LastLog() { return LogTexts().empty() ? "" : LogTexts().back(); }

  // Polls the way a script does (Position serves the timers) until a
  // write-done or erase-done line beyond the first `mark` ones is in the log.
  bool WaitFinished(size_t mark, unsigned ms = 90000) {
    return platform::PumpMessagesUntil(
        [&] {
          Call("Position");
          return Finishes() > mark;
        },
        ms);
  }
  size_t Finishes() {
    return LogCount("Запись завершена - без ошибок.") + LogCount("Запись завершена - с ошибками.");
  }
  // BurnDisc of the list with the label, started and ended without errors.
  bool BurnClean(const std::string& list, const std::string& label) {
    const size_t mark = Finishes();
    EXPECT_TRUE(Call("BurnDisc", {list, label, device, "Max"}).IsEmpty());
    return WaitFinished(mark) && LastLog() == "Запись завершена - без ошибок.";
  }
  // A command that runs in the background while `runningFlag` is 1
  // (VerifyDisc, RestoreSession), and the wait a script makes; the
  // method's answer (empty: it started).
  std::string RunToItsEnd(const char* method, std::vector<Variant> params, const char* runningFlag) {
    const Variant r = Call(method, std::move(params));
    if (!r.IsEmpty()) return r.ToText();
    EXPECT_TRUE(platform::PumpMessagesUntil(
        [&] {
          Call("Position");
          return !Int(runningFlag);
        },
        120000));
    return "";
  }
  // What `diff -r` finds between two folders (names, bytes, folders);
  // empty when nothing differs.
  static std::string FolderDifferences(const std::string& from, const std::string& other) {
    int status = 0;
    const std::string out = Shell("diff -r '" + from + "' '" + other + "'", &status);
    return status == 0 ? "" : out;
  }
  std::string RestoreInto(int session, const std::string& native) {
    return RunToItsEnd("RestoreSession", {session, Sys(native)}, "IsRestoreNow");
  }

  // The drive's readiness waits poll every 5 s; the recorder counts its
  // NOT READY answers in polls, so they are what a slow close costs here.
  script::ShortReadinessPauses pauses;
  std::unique_ptr<TServiceModule> module;
  std::string device;
};

}  // namespace e2e
