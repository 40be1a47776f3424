#pragma once
// The registry of the native tree: one store in memory, in which keys and
// value names compare without regard to case, as Windows compares them.
// One lock guards the whole store; it is only ever taken in this library.
#include <string>
#include <vector>

#include "platform/registry.h"

namespace standin {

// Every key that exists under the root, as it was first written.
std::vector<std::string> RegistryKeys(platform::RegistryRoot root);
// true: every write fails as a registry without write rights refuses.
void FailRegistryWrites(bool fail);
// Empties the store and lets writes succeed again.
void ClearRegistry();

}  // namespace standin
