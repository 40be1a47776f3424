#pragma once
// Runs a module read by ParseModule the way the 1C 7.7 host runs a form or
// processing module: the module's variables, its main program, then the
// procedure the form calls (a button's, or the opening one), then the idle
// handler set with ОбработкаОжидания until the module clears it. Values
// are numbers, texts, empty and the component object; parameters go by
// reference unless declared Знач. The built-ins are the host's string and
// number functions and the component's loading; the object's methods and
// properties go to the ModuleHost, which reaches the component as the host
// does.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/v7host/core/module_text.h"
#include "tools/v7host/core/value.h"

namespace v7host {

// A failure the module can catch with Попытка ... Исключение (the text is
// what ОписаниеОшибки() answers then); uncaught, it stops the run.
class ModuleRaised : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the module reaches outside itself.
class ModuleHost {
 public:
  virtual ~ModuleHost() = default;
  // ЗагрузитьВнешнююКомпоненту(name): true when the component could be loaded.
  virtual bool LoadComponent(const std::string& name) = 0;
  // СоздатьОбъект("AddIn.NAME"): creates the component's object; throws
  // ModuleRaised when the host cannot.
  virtual void CreateComponent(const std::string& progId) = 0;
  // The object's members by name (either language); ModuleRaised on a
  // member the object does not have or a call that fails.
  virtual Value GetProperty(const std::string& name) = 0;
  virtual void SetProperty(const std::string& name, const Value& value) = 0;
  // args as the script wrote them; the values written back are returned in args.
  virtual Value CallMethod(const std::string& name, std::vector<Value>& args, bool wantResult) = 0;
  // Сообщить, Предупреждение, Состояние.
  virtual void Message(const std::string& text) = 0;
  virtual void Warning(const std::string& text) = 0;
  virtual void Status(const std::string& text) = 0;
  // Lets the host process its messages for about ms milliseconds.
  virtual void Idle(unsigned ms) = 0;
};

struct ModuleRunLimits {
  // The whole run, idle handler included; past it the run fails.
  unsigned totalMs = 600000;
  // The most the stand-in waits between two calls of the idle handler (a
  // handler set for 1 second is called every second, or sooner).
  unsigned idleTickMs = 200;
};

class ModuleRunner {
 public:
  ModuleRunner(const Module& module, ModuleHost& host, ModuleRunLimits limits = {});
  ~ModuleRunner();
  // Sets a module variable before the run (a form's attribute the user filled in).
  void SetVariable(const std::string& name, const Value& value);
  // The module's variables and main program, then `procedure` when given
  // (no arguments), then the idle handler while one is set. Throws
  // ModuleError (with the line) for an uncaught failure or a construct
  // this host does not run.
  void Run(const std::string& procedure);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace v7host
