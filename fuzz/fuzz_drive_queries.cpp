// The service's drive and disc queries, as a script calls them, over a
// drive that answers with the fuzzer's bytes: the drive report, the speed
// texts, the disc's type, status, sessions and space texts, the drive line
// check. The first byte chooses the queries, the second their parameter.
#include <string>
#include <vector>

#include "frame/method_table.h"
#include "fuzz/fuzz_aspi.h"
#include "fuzz/fuzz_common.h"
#include "image/burner.h"
#include "platform/dialogs.h"
#include "platform/dispatcher.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "service/service_module.h"
#include "tests/standins/message_boxes.h"
#include "tests/standins/registry_store.h"

namespace {

// Address and name are those of the fixed drive in fuzz_aspi.cpp.
constexpr const char* kFixedLine = "0:1:0,?: FUZZ    FUZZ WRITER     1.00";

// Built on the first call and kept for the whole process. The registry is emptied and the
// transport installed before the constructor runs, so it starts from a known state.
TServiceModule& Module() {
  static TServiceModule* module = [] {
    platform::BindMainThread();
    standin::ClearRegistry();
    fuzzaspi::Install();
    fuzzaspi::SetOptions(fuzzaspi::Options{});
    return new TServiceModule;
  }();
  return *module;
}

// Kind 0 finds an index for Method, kind 1 in Get one for Prop. An unknown name gives a negative
// index and stops the run. The caller does not see changes to params, which is a copy.
Variant Call(const char* name, std::vector<Variant> params) {
  TMethodTable& table = Module().methodTable;
  const int32_t n = table.FindName(0, std::string(name));
  FUZZ_CHECK(n >= 0);
  Variant ret;
  TVectorParams host(params);
  table.Method(n)->Execute(host, ret);
  return ret;
}

Variant Get(const char* name) {
  TMethodTable& table = Module().methodTable;
  const int32_t n = table.FindName(1, std::string(name));
  FUZZ_CHECK(n >= 0);
  Variant v;
  table.Prop(n)->GetValue(v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TServiceModule& m = Module();
  const uint8_t select = data[0];
  // Signed, so FFh is -1 and negative parameters are tried too.
  const int32_t n = int8_t(data[1]);
  platform::OverrideRegionalSettings(select & 0x80 ? platform::RegionalSettings{",", "\xC2\xA0", ":"}
                                                   : platform::RegionalSettings{".", ",", ":"});
  // Every input starts from the same selected drive.
  m.burner->SetDevice(kFixedLine);
  // Fed only after SetDevice, so selecting the drive uses up no input.
  fuzzaspi::Feed(data + 2, size - 2);

  if (select & 0x01) {
    const Variant line = Call("DriveInfo", {Variant(n)});
    // Outside 0 to 20 an empty line is accepted.
    if (n >= 0 && n <= 20) FUZZ_CHECK(!line.ToText().empty());
  }
  if (select & 0x02) {
    (void)Call("SpeedsCount", {});
    (void)Call("CheckSpeeds", {Variant(n & 3)});
  }
  if (select & 0x04) {
    // The mask gives 0 to 7 even for a negative n: -1 becomes 7.
    std::vector<Variant> params{Variant(), Variant(n & 7)};
    TMethodTable& table = m.methodTable;
    Variant ret;
    TVectorParams host(params);
    table.Method(table.FindName(0, std::string("WriteSpeed")))->Execute(host, ret);
    (void)Get("CurrentWriteSpeed");
    (void)Get("DeviceMaxWriteSpeed");
    (void)Get("DeviceMaxReadSpeed");
  }
  if (select & 0x08) {
    const std::string type = Get("DiscType").ToText();
    FUZZ_CHECK(!type.empty());
    const std::string status = Get("DiscStatus").ToText();
    FUZZ_CHECK(status == "Диск финализирован" || status == "Диск не финализирован" ||
               status == "Статус диска не определен");
    FUZZ_CHECK(Get("SessionsCount").Type() == VariantType::Integer);
  }
  if (select & 0x10) {
    for (const char* name : {"DiscTotalSpace", "DiscFreeSpace", "DiscUsedSpace"}) {
      const std::string text = Get(name).ToText();
      // Something must stand before the unit, and it must not be negative: "0 MB" passes, " MB"
      // alone does not.
      FUZZ_CHECK(text.size() > 3 && text.compare(text.size() - 3, 3, " MB") == 0 && text[0] != '-');
    }
  }
  // Unlike a mask, % keeps the sign: -5 gives -1, so the range is -3 to 3.
  if (select & 0x20) {
    (void)Call("CheckSessions", {Variant(n % 4)});
  }
  if (select & 0x40) {
    const Variant ok = Call("IsWorkDrive", {Variant(kFixedLine)});
    FUZZ_CHECK(ok.Type() == VariantType::Integer);
  }
  // The module outlives this call but the input does not, so the reader lets go of it. The log,
  // boxes and regional settings are reset so that one input cannot affect the next.
  fuzzaspi::StopFeeding();
  m.OperationLog.clear();
  standin::ClearBoxes();
  platform::ResetRegionalSettings();
  return 0;
}
