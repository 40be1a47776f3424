#include "service/module_instance.h"

#include <memory>

#include "platform/dispatcher.h"
#include "service/service_module.h"

namespace {
// Main thread only (see service_module.h). The holder itself is never destroyed:
// a module still alive when the library is unloaded without Done is left
// alone rather than torn down (timers, burner) under the loader lock.
std::unique_ptr<TServiceModule>& TheModule() {
  static auto* module = new std::unique_ptr<TServiceModule>();
  return *module;
}
}  // namespace

TServiceModule& ServiceModule() {
  auto& module = TheModule();
  if (!module) module = std::make_unique<TServiceModule>();
  return *module;
}

TMethodTable& ServiceTable() { return ServiceModule().methodTable; }

bool ServiceModuleExists() { return static_cast<bool>(TheModule()); }

void DestroyServiceModule() { TheModule().reset(); }
