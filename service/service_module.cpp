#include "service/service_module.h"

#include <memory>

#include "platform/dispatcher.h"
#include "service/datamodule.h"

namespace {
// Main thread only (see datamodule.h). The holder itself is never destroyed:
// a module still alive when the library is unloaded without Done is left
// alone rather than torn down (timers, burner) under the loader lock.
std::unique_ptr<Tdatamod>& TheModule() {
  static auto* module = new std::unique_ptr<Tdatamod>();
  return *module;
}
}  // namespace

Tdatamod& ServiceModule() {
  auto& module = TheModule();
  if (!module) module = std::make_unique<Tdatamod>();
  return *module;
}

TFPList& ServiceTable() { return ServiceModule().AddInFPList; }

bool ServiceModuleExists() { return static_cast<bool>(TheModule()); }

void DestroyServiceModule() { TheModule().reset(); }
