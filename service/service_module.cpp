#include "service/service_module.h"

#include <memory>

#include "platform/dispatcher.h"
#include "service/datamodule.h"

namespace {
// Main thread only (see datamodule.h).
std::unique_ptr<Tdatamod>& TheModule() {
  static std::unique_ptr<Tdatamod> module;
  return module;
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
