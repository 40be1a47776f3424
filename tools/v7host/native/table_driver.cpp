/*
 * Runs the component inside the host's own process through its method table, and answers with the
 * HRESULTs a scenario would expect of the COM object. Values of the scenario become Variants on
 * the way in, the table's property or method works on them, and the results are converted back
 * with their type names. Create marks the object as present, Init connects the error log and
 * initialises the table, and Done destroys the service module. Boxes and service calls gather in
 * the driver until the runner takes them, while queued answers are used up by the box handler. The
 * registry and file helpers at the end serve the scenario's checks and preparations.
 */
#include "tools/v7host/native/table_driver.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "frame/method_table.h"
#include "platform/dialogs.h"
#include "platform/dispatcher.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "service/module_instance.h"
#include "tests/standins/message_boxes.h"
#include "tests/standins/registry_store.h"

namespace v7host {

// Array and Other have no Variant form and end in HostError. Callers deal with arrays first:
// SetPropVal refuses them and HostArray replaces them by a placeholder. A date keeps its OLE day
// number unchanged.
Variant ToVariant(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Empty: return Variant();
    case Value::Kind::Null: return Variant::Null();
    case Value::Kind::Integer: return Variant(v.integer);
    case Value::Kind::Double: return Variant(v.number);
    case Value::Kind::Boolean: return Variant(v.boolean);
    case Value::Kind::Text: return Variant(v.text);
    case Value::Kind::Date: return Variant::Date(v.number);
    case Value::Kind::Array:  // passed as an element the component cannot read (see HostArray)
    case Value::Kind::Other: break;
  }
  throw HostError("a value of kind <" + v.text + "> cannot be passed");
}

Value FromVariant(const Variant& v) {
  // Kept for the transcript, which shows it after the value; Empty and Null carry no type name.
  const std::string type = v.TypeName();
  switch (v.Type()) {
    case VariantType::Empty: return Value::Empty();
    case VariantType::Null: return Value::Null();
    case VariantType::Integer: return Value::Int(v.RawInteger(), type);
    case VariantType::Boolean: return Value::Bool(v.RawBoolean(), type);
    case VariantType::Double: return Value::Dbl(v.RawDouble(), type);
    case VariantType::Text: return Value::Str(v.RawText(), type);
    case VariantType::Date: return Value::DateOf(v.RawDouble(), type);
  }
  return Value::Empty();
}

namespace {

// Answers by name, with the Win32 codes of platform/dialogs.h.
int AnswerCode(const std::string& name) {
  if (name == "ok") return 1;
  if (name == "cancel") return 2;
  if (name == "abort") return 3;
  if (name == "retry") return 4;
  if (name == "ignore") return 5;
  if (name == "yes") return 6;
  if (name == "no") return 7;
  // The box handler does not get here: its answers come from Buttons or are "ok", and each of
  // those has a code above.
  return 0;
}

// The buttons of a box, in order, by the low four bits of its flags.
std::vector<std::string> Buttons(unsigned flags) {
  switch (flags & 0xF) {
    case 0: return {"ok"};
    case 1: return {"ok", "cancel"};
    case 2: return {"abort", "retry", "ignore"};
    case 3: return {"yes", "no", "cancel"};
    case 4: return {"yes", "no"};
    case 5: return {"retry", "cancel"};
  }
  // Other button sets are unknown here; the handler then presses "ok".
  return {};
}

// Puts no separator between the parts, so the buttons yes and no are recorded as "yesno".
std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

std::string IconName(unsigned flags) {
  // The icon is a number in these four bits, not a set of flags: 0x30 is a warning, not an error
  // and a question together.
  switch (flags & 0xF0) {
    case 0x00: return "none";
    case 0x10: return "error";
    case 0x20: return "question";
    case 0x30: return "warning";
    case 0x40: return "information";
  }
  return "unknown";
}

platform::RegistryRoot Root(const std::string& root) {
  if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") return platform::RegistryRoot::ClassesRoot;
  if (root == "HKCU" || root == "HKEY_CURRENT_USER") return platform::RegistryRoot::CurrentUser;
  if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") return platform::RegistryRoot::LocalMachine;
  throw HostError("unknown registry root " + root + " (HKCR, HKCU, HKLM)");
}

}  // namespace

// All services are offered until a scenario says otherwise. The handler installed below captures
// this object, which is why the destructor has to remove it.
TableDriver::TableDriver() : offered_(AllServiceNames().begin(), AllServiceNames().end()) {
  platform::BindMainThread();
  // Every box of the component comes here: the scripted answer if one is
  // queued, otherwise the default button, as a user pressing Enter would.
  standin::SetBoxHandler([this](const standin::ShownMessageBox& b) {
    ShownBox box;
    box.caption = b.caption;
    box.text = b.text;
    box.icon = IconName(b.flags);
    const auto buttons = Buttons(b.flags);
    box.buttons = Join(buttons);
    // The default button is an index in bits 8 to 11. Flags 0x124 give the buttons yes and no (4),
    // the question icon (0x20) and index 1, so the default answer is "no". An index past the last
    // button falls back to the first.
    size_t def = (b.flags >> 8) & 0xF;
    std::string answer = def < buttons.size() ? buttons[def] : (buttons.empty() ? "ok" : buttons[0]);
    if (!answers_.empty()) {
      std::string wanted = answers_.front();
      // Each box uses up one queued answer, even if it has no such button. An answer "yes" meeting
      // a box with only "ok" is then recorded as "(no yes button) ok", and the box is not marked
      // as scripted.
      answers_.pop_front();
      if (wanted != "default") {
        bool onBox = false;
        for (const auto& bt : buttons) onBox = onBox || bt == wanted;
        if (onBox) {
          answer = wanted;
          box.scripted = true;
        } else {
          box.answer = "(no " + wanted + " button) ";
        }
      } else {
        // The scenario asked for the default button, so the box counts as scripted though the
        // answer is unchanged.
        box.scripted = true;
      }
    }
    // Appended, not assigned, to keep the note about a missing button.
    box.answer += answer;
    boxes_.push_back(box);
    return AnswerCode(answer);
  });
}

TableDriver::~TableDriver() {
  // Removed first, so a box shown while the module is being destroyed does not call into this
  // dying object. The module may already be gone after Done, hence the test below.
  standin::SetBoxHandler(nullptr);
  if (ServiceModuleExists()) DestroyServiceModule();
}

TMethodTable& TableDriver::Table() {
  // The module does not exist before the first use or after Done; the main thread is bound anew in
  // that case, before the table is asked for.
  if (!ServiceModuleExists()) platform::BindMainThread();
  return ServiceTable();
}

void TableDriver::OfferServices(const std::set<std::string>& services) { offered_ = services; }

HResult TableDriver::Create() {
  Table();
  created_ = true;
  return kS_OK;
}

// 0x80004002 is E_NOINTERFACE, the answer before Create and after Release.
HResult TableDriver::QueryLanguageExtender() { return created_ ? kS_OK : static_cast<HResult>(0x80004002u); }

// Drops only the mark of the object; the service module lives on until Done or the destructor.
void TableDriver::Release() { created_ = false; }

HResult TableDriver::Init() {
  TMethodTable& t = Table();
  // Cleared first, so that a callback from an earlier Init does not stay when IErrorLog is no
  // longer offered. It is set again before DoInit, so errors reported during the initialisation
  // are recorded too.
  t.HostErrorLog = nullptr;
  if (offered_.count("IErrorLog")) {
    calls_.push_back("Connection.QueryInterface(IErrorLog) -> S_OK");
    t.HostErrorLog = [this](const THostError& e) { calls_.push_back(AddErrorCallText(e.name, e.code, e.source, e.description, e.scode)); };
  }
  t.DoInit();
  return kS_OK;
}

HResult TableDriver::Done() {
  // The callback captures this driver, so it is taken out before the module goes; errors reported
  // during the destruction are not recorded.
  if (ServiceModuleExists()) ServiceTable().HostErrorLog = nullptr;
  DestroyServiceModule();
  return kS_OK;
}

// The info version and the extension name belong to the COM object; the
// table does not know them.
HResult TableDriver::GetInfo(Value& info) {
  info = Value::Empty();
  return kE_NOTIMPL;
}

HResult TableDriver::RegisterExtensionAs(std::string& name) {
  name.clear();
  return kE_NOTIMPL;
}

HResult TableDriver::GetNProps(int32_t& count) {
  count = Table().PropCount();
  return kS_OK;
}

HResult TableDriver::FindProp(const std::string& name, int32_t& number) {
  // The first argument picks the kind of name: 1 for properties, 0 for methods as in FindMethod. A
  // result of -1 means not found.
  number = Table().FindName(1, name);
  return number == -1 ? kS_FALSE : kS_OK;
}

HResult TableDriver::GetPropName(int32_t number, int32_t alias, std::string& name) {
  T1CProp* p = Table().Prop(number);
  if (!p) return kS_FALSE;
  name.clear();
  // Alias 0 is the English name and 1 the Russian one; any other alias gives an empty name with
  // S_OK.
  if (alias == 0) name = p->EngName;
  if (alias == 1) name = p->RusName;
  return kS_OK;
}

HResult TableDriver::GetPropVal(int32_t number, Value& value) {
  // Emptied first, so the caller does not keep an old value when the number is unknown or the read
  // fails.
  value = Value::Empty();
  T1CProp* p = Table().Prop(number);
  if (!p) return kS_FALSE;
  Variant v;
  if (!p->GetValue(v)) return kE_FAIL;
  value = FromVariant(v);
  return kS_OK;
}

HResult TableDriver::SetPropVal(int32_t number, const Value& value) {
  T1CProp* p = Table().Prop(number);
  if (!p) return kS_FALSE;
  // As the COM object: a value it cannot read is refused, not stored.
  if (value.kind == Value::Kind::Array) return static_cast<HResult>(0x80070057u);  // E_INVALIDARG
  // Whether the property is read-only is not tested here; RunnerModuleHost asks IsPropWritable
  // before it sets one.
  return p->SetValue(ToVariant(value)) ? kS_OK : kE_FAIL;
}

HResult TableDriver::IsPropReadable(int32_t number, int32_t& readable) {
  if (!Table().Prop(number)) return kS_FALSE;
  // Every property that exists counts as readable. For an unknown number the output is left
  // untouched.
  readable = 1;
  return kS_OK;
}

HResult TableDriver::IsPropWritable(int32_t number, int32_t& writable) {
  T1CProp* p = Table().Prop(number);
  if (!p) return kS_FALSE;
  writable = p->IsReadOnly ? 0 : 1;
  return kS_OK;
}

HResult TableDriver::GetNMethods(int32_t& count) {
  count = Table().MethodCount();
  return kS_OK;
}

HResult TableDriver::FindMethod(const std::string& name, int32_t& number) {
  number = Table().FindName(0, name);
  return number == -1 ? kS_FALSE : kS_OK;
}

HResult TableDriver::GetMethodName(int32_t number, int32_t alias, std::string& name) {
  T1CProc* m = Table().Method(number);
  if (!m) return kS_FALSE;
  name.clear();
  if (alias == 0) name = m->EngName;
  if (alias == 1) name = m->RusName;
  return kS_OK;
}

HResult TableDriver::GetNParams(int32_t number, int32_t& count) {
  // Zeroed before the lookup, so a caller that ignores the HRESULT, as
  // RunnerModuleHost::CallMethod does, sees no parameters for an unknown method.
  count = 0;
  T1CProc* m = Table().Method(number);
  if (!m) return kS_FALSE;
  count = m->ParamsCount;
  return kS_OK;
}

HResult TableDriver::GetParamDefValue(int32_t, int32_t, Value& value) {
  // No parameter has a default value here, whatever the numbers are.
  value = Value::Empty();
  return kS_FALSE;
}

HResult TableDriver::HasRetVal(int32_t number, int32_t& hasRetVal) {
  T1CProc* m = Table().Method(number);
  if (!m) return kS_FALSE;
  hasRetVal = m->IsFunction ? 1 : 0;
  return kS_OK;
}

namespace {

// The host's array as the COM object reads a SAFEARRAY: an element that
// holds an array cannot be read as a value (the handler sees it empty)
// and is never written back.
class HostArray : public THostParams {
 public:
  explicit HostArray(const std::vector<Value>& params) {
    for (const Value& p : params) {
      // The two vectors grow together, and an array leaves an empty Variant in its place, so the
      // indexes stay those of the host's parameters.
      unreadable_.push_back(p.kind == Value::Kind::Array);
      values_.push_back(unreadable_.back() ? Variant() : ToVariant(p));
    }
  }
  bool Get(int32_t index, Variant& value) override {
    // A false answer covers both an index out of range and an array element; value is left as the
    // caller had it.
    if (index < 0 || static_cast<size_t>(index) >= values_.size() || unreadable_[index]) return false;
    value = values_[index];
    return true;
  }
  bool Put(int32_t index, const Variant& value) override {
    if (index < 0 || static_cast<size_t>(index) >= values_.size() || unreadable_[index]) return false;
    // Changes only the copy held here; the caller's parameters change in WriteBack, after the
    // method has run.
    values_[index] = value;
    return true;
  }
  void WriteBack(std::vector<Value>& params) const {
    // Needs the vector the constructor was given, at the same length. Parameters the method did
    // not touch are converted too, so they come back with the Variant's type name in place of
    // their own.
    for (size_t i = 0; i < params.size(); ++i)
      if (!unreadable_[i]) params[i] = FromVariant(values_[i]);
  }

 private:
  std::vector<Variant> values_;
  std::vector<bool> unreadable_;
};

}  // namespace

HResult TableDriver::Execute(int32_t number, Value& result, std::vector<Value>& params) {
  T1CProc* m = Table().Method(number);
  if (!m) return kS_FALSE;
  HostArray host(params);
  // The method receives the caller's result as the starting value, and what it leaves there is
  // converted back below.
  Variant ret = ToVariant(result);
  m->Execute(host, ret);
  host.WriteBack(params);
  result = FromVariant(ret);
  return kS_OK;
}

HResult TableDriver::CallAsProc(int32_t number, std::vector<Value>& params) {
  // The result starts as Null here and is thrown away, while CallAsFunc passes the caller's own
  // value, so a method can see a difference between the two kinds of call.
  Value scratch = Value::Null();
  return Execute(number, scratch, params);
}

HResult TableDriver::CallAsFunc(int32_t number, Value& result, std::vector<Value>& params) {
  return Execute(number, result, params);
}

void TableDriver::PumpMessages() { platform::ProcessPendingMessages(); }

void TableDriver::QueueBoxAnswer(const std::string& answer) { answers_.push_back(answer); }

std::vector<ShownBox> TableDriver::TakeShownBoxes() {
  std::vector<ShownBox> out;
  // The swap hands over the boxes and leaves the list empty, so each box is reported once.
  // TakeServiceCalls works the same way.
  out.swap(boxes_);
  return out;
}

std::vector<std::string> TableDriver::TakeServiceCalls() {
  std::vector<std::string> out;
  out.swap(calls_);
  return out;
}

std::optional<std::string> TableDriver::RegistryValue(const std::string& root, const std::string& key,
                                                      const std::string& value) {
  return platform::RegistryReadString(Root(root), key, value);
}

bool TableDriver::RegistryKeyExists(const std::string& root, const std::string& key) {
  return platform::RegistryKeyExists(Root(root), key);
}

std::vector<std::string> TableDriver::RegistrySubKeys(const std::string& root, const std::string& key) {
  std::string prefix = key;
  while (!prefix.empty() && prefix.front() == '\\') prefix.erase(0, 1);
  while (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
  // The closing backslash makes the match end at a whole key name: "Software\Abc" must not match
  // "Software\Abcd".
  prefix += '\\';
  std::vector<std::string> out;
  for (const auto& k : standin::RegistryKeys(Root(root))) {
    std::string path = k;
    while (!path.empty() && path.front() == '\\') path.erase(0, 1);
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      std::string rest = path.substr(prefix.size());
      // Keeps direct children only. For "Software\Abc" the stored key "Software\Abc\One" gives
      // "One", while "Software\Abc\One\Two" is left out because the rest still has a backslash.
      if (rest.find('\\') == std::string::npos) out.push_back(rest);
    }
  }
  return out;
}

std::string TableDriver::ShortPath(const std::string& path) { return platform::ShortPathName(path); }

namespace {
std::filesystem::path NativePath(std::string path) {
  // Scenarios write Windows paths; forward slashes are understood as separators on other systems
  // too.
  std::replace(path.begin(), path.end(), '\\', '/');
  return std::filesystem::path(path);
}
}  // namespace

bool TableDriver::MakeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(NativePath(path), ec);
  // The folder itself decides, not the result of create_directories, which is false when the
  // folder was already there.
  return std::filesystem::is_directory(NativePath(path), ec);
}

bool TableDriver::MakeFile(const std::string& path, uint64_t size) {
  std::error_code ec;
  // An error here is not looked at, because opening the file then fails and gives false.
  std::filesystem::create_directories(NativePath(path).parent_path(), ec);
  std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::string chunk;
  for (uint64_t i = 0; i < size; ++i) {
    // The content depends only on the position, so equal sizes give equal files: the bytes start
    // 1, 8, 15, and at index 36 the sum 253 wraps to 2.
    chunk += static_cast<char>((i * 7 + 1) % 251);
    // Written in pieces of 64 KB so that a large file is not held in memory. The rest follows
    // after the loop; for size 0 that write is empty and the file stays empty.
    if (chunk.size() == 65536) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  return static_cast<bool>(out);
}

int64_t TableDriver::FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(NativePath(path), ec);
  // A missing or unreadable file gives -1, which keeps it apart from an empty one with size 0.
  return ec ? -1 : static_cast<int64_t>(size);
}

}  // namespace v7host
