// The command "module": a module in 1C 7.7's own language, run against the
// component the way the 1C host runs it (ЗагрузитьВнешнююКомпоненту,
// СоздатьОбъект, the object's members by name, Сообщить).
#include <algorithm>
#include <fstream>
#include <sstream>

#include "tools/v7host/core/args.h"
#include "tools/v7host/core/module_run.h"
#include "tools/v7host/core/runner.h"

namespace v7host {

// Connects the module interpreter with the runner's driver for the length of one module command. A
// failed lookup or call becomes ModuleRaised with a message in the module's language, and what the
// component did meanwhile is drained into the transcript before the module goes on.
class RunnerModuleHost : public ModuleHost {
 public:
  explicit RunnerModuleHost(Runner& r) : r_(r) {}

  bool LoadComponent(const std::string& name) override {
    r_.Note("ЗагрузитьВнешнююКомпоненту(\"" + name + "\")");
    // The name the object is created by when the component does not say
    // its own (the native host has no RegisterExtensionAs): the library's.
    std::string base = name.substr(name.find_last_of("/\\") + 1);
    // The length test keeps the subtraction from wrapping on short names and leaves a bare ".dll"
    // alone. For example, "C:\bin\Abc.DLL" gives "Abc.DLL" and then "Abc". A path without
    // separators is kept whole, since npos + 1 is 0.
    if (Lower(base).size() > 4 && Lower(base).compare(base.size() - 4, 4, ".dll") == 0) base.resize(base.size() - 4);
    libraryName_ = base;
    // An object the scenario has already created is used as it is, without a second Create or
    // Init.
    if (r_.driver_.Created()) return true;
    try {
      r_.Start();
    } catch (const HostError& e) {
      r_.Note(std::string("the component could not be loaded: ") + e.what());
      return false;
    }
    return true;
  }

  // Creates nothing: LoadComponent has already started the object, and this only checks that it
  // exists and that the name fits. With an empty extension name and the library "Abc.dll",
  // "AddIn.ABC" is accepted because both sides are compared as "addin.abc".
  void CreateComponent(const std::string& progId) override {
    r_.Note("СоздатьОбъект(\"" + progId + "\")");
    const auto it = r_.vars_.find("extension");
    const std::string own = it == r_.vars_.end() ? std::string() : it->second.text;
    const std::string expected = "addin." + Lower(own.empty() ? libraryName_ : own);
    if (!r_.driver_.Created() || Lower(progId) != expected)
      throw ModuleRaised("Тип объекта не найден (" + progId + ")");
  }

  Value GetProperty(const std::string& name) override {
    int32_t number = -1;
    if (r_.driver_.FindProp(name, number) != kS_OK || number < 0)
      throw ModuleRaised("Поле агрегатного объекта не обнаружено (" + name + ")");
    Value v = Value::Empty();
    const HResult hr = r_.driver_.GetPropVal(number, v);
    // Drained before the result is tested, so boxes and service calls of a failing read still
    // reach the transcript.
    r_.DrainEvents();
    if (hr != kS_OK) throw ModuleRaised("Ошибка получения значения атрибута (" + name + ")");
    return v;
  }

  void SetProperty(const std::string& name, const Value& value) override {
    // writable starts at 0, so a property counts as read-only unless the driver answers 1.
    int32_t number = -1, writable = 0;
    if (r_.driver_.FindProp(name, number) != kS_OK || number < 0)
      throw ModuleRaised("Поле агрегатного объекта не обнаружено (" + name + ")");
    r_.driver_.IsPropWritable(number, writable);
    if (writable != 1) throw ModuleRaised("Значение атрибута не может быть изменено (" + name + ")");
    const HResult hr = r_.driver_.SetPropVal(number, value);
    r_.DrainEvents();
    if (hr != kS_OK) throw ModuleRaised("Ошибка установки значения атрибута (" + name + ")");
  }

  Value CallMethod(const std::string& name, std::vector<Value>& args, bool wantResult) override {
    int32_t number = -1, nparams = 0, hasRet = 0;
    if (r_.driver_.FindMethod(name, number) != kS_OK || number < 0)
      throw ModuleRaised("Метод агрегатного объекта не обнаружен (" + name + ")");
    r_.driver_.GetNParams(number, nparams);
    r_.driver_.HasRetVal(number, hasRet);
    // Too many arguments are an error, too few are not: for a method declaring 3 parameters, a
    // call with 1 goes on with two Empty values added below. This test has to come before the
    // resize, which would silently cut the extra ones.
    if (int32_t(args.size()) > nparams) throw ModuleRaised("Слишком много фактических параметров (" + name + ")");
    if (wantResult && hasRet != 1) throw ModuleRaised("Метод не возвращает значение (" + name + ")");
    // The host passes an array of the declared size.
    args.resize(size_t(nparams));
    Value result = Value::Empty();
    // The driver writes changed parameters back into args, which belongs to the caller, so the
    // module sees them. A function may also be called as a procedure; its result is then dropped
    // and Empty returned.
    const HResult hr = wantResult ? r_.driver_.CallAsFunc(number, result, args) : r_.driver_.CallAsProc(number, args);
    r_.DrainEvents();
    if (hr != kS_OK) throw ModuleRaised("Ошибка при вызове метода контекста (" + name + ")");
    return result;
  }

  void Message(const std::string& text) override {
    r_.PrintText(text);
    // Kept as well as printed, because CmdModule gives all messages, joined by line feeds, to the
    // clauses as one text.
    messages_.push_back(text);
  }

  void Warning(const std::string& text) override {
    // The host's warning box: the stand-in shows it in the transcript and goes on.
    r_.PrintText("Предупреждение: " + text);
    // Stored with its prefix, so a clause can tell a warning from an ordinary message.
    messages_.push_back("Предупреждение: " + text);
  }

  // Each status replaces the one before; only the last appears in the line that reports the
  // module's end.
  void Status(const std::string& text) override { status_ = text; }

  void Idle(unsigned ms) override {
    r_.PumpFor(ms);
    r_.DrainEvents();
  }

  std::string Messages() const {
    std::string all;
    for (const std::string& m : messages_) all += (all.empty() ? "" : "\n") + m;
    return all;
  }
  const std::string& LastStatus() const { return status_; }

 private:
  Runner& r_;
  std::vector<std::string> messages_;
  std::string status_;
  // Set by LoadComponent before the start is tried; CreateComponent needs it when no extension
  // name is known.
  std::string libraryName_;
};

// module "FILE" [run PROCEDURE] [with NAME VALUE]... [-> expect contains "..." | save NAME]
void Runner::CmdModule(const Command& c) {
  // The options may come in any order and "with" may be repeated; a second "run" replaces the
  // first. Without "run" the procedure name stays empty.
  size_t pos = 1;
  const std::string path = Take(c.args, pos, "the module's file").text;
  std::string procedure;
  std::vector<std::pair<std::string, Value>> preset;
  while (pos < c.args.size()) {
    const Arg word = Take(c.args, pos, "run or with");
    if (IsWord(word, "run")) {
      procedure = Take(c.args, pos, "a procedure name").text;
    } else if (IsWord(word, "with")) {
      const std::string name = Take(c.args, pos, "a variable name").text;
      preset.emplace_back(name, ValueOf(Take(c.args, pos, "a value")));
    } else {
      throw ScriptError("module FILE [run PROCEDURE] [with NAME VALUE]...");
    }
  }
  // Opened as binary so the parser gets the file's bytes and line ends unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScriptError("cannot read the module " + path);
  std::stringstream text;
  text << in.rdbuf();

  const std::string shortName = path.substr(path.find_last_of("/\\") + 1);
  RunnerModuleHost host(*this);
  std::string failure;
  // A ModuleError from parsing, presetting or running becomes the text of one failed check and
  // does not end the scenario. The presets go in before Run, so the module finds its variables
  // ready.
  try {
    const Module module = ParseModule(text.str(), shortName);
    ModuleRunner runner(module, host);
    for (const auto& p : preset) runner.SetVariable(p.first, p.second);
    runner.Run(procedure);
  } catch (const ModuleError& e) {
    failure = e.what();
  }
  Note("module " + shortName + (procedure.empty() ? "" : " run " + procedure) + " ended" +
       (failure.empty() ? "" : ": " + failure) + (host.LastStatus().empty() ? "" : "; last status \"" + host.LastStatus() + "\""));
  Check(failure.empty(), "the module " + shortName + " runs to its end", failure);
  // Holds the messages given before a failure too, so the clauses can test how far a module came.
  const Value messages = Value::Str(host.Messages());
  ApplyClauses(c.clauses, "the module's messages", &messages, kS_OK, kS_OK, nullptr);
}

}  // namespace v7host
