#pragma once
// The COM registration of the component class, as registry keys under
// HKEY_CLASSES_ROOT. Portable: it speaks only to platform/registry.h, so the
// exact keys can be checked against the registry stand-in.
#include <string>
#include <vector>

#include "frame/method_table.h"  // TGuid16

// {F161A444-31B8-4E35-9831-7A0DF94378E8} in memory order.
extern const TGuid16 kComponentClassId;
extern const char* const kServerName;            // "AddIn"
extern const char* const kComponentDescription;  // "V7 AddIn 2.0"
extern const char* const kExtensionName;         // "arkburn", whatever the file is called

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal digits.
std::string GuidText(const TGuid16& guid);
// The file name without folder and extension: "arkburn" for C:\1C\arkburn.dll.
std::string ModuleBaseName(const std::string& modulePath);

struct ClassRegistration {
  std::string guid;         // GuidText of the class id
  std::string progId;       // server name + "." + class name
  std::string description;
  std::string serverPath;   // the library file, 8.3 form when the path has a space
};
ClassRegistration RegistrationFor(const TGuid16& classId, const std::string& modulePath);

// The keys in the order they are written; unregistration deletes them in
// the order of UnregistrationOrder.
struct RegistryEntry {
  std::string key;
  std::string value;  // the key's default value
};
std::vector<RegistryEntry> RegistrationEntries(const ClassRegistration& reg);
std::vector<std::string> UnregistrationOrder(const ClassRegistration& reg);

// True when every key was written.
bool RegisterComponentClass(const ClassRegistration& reg);
// Deletes the keys; absent keys are fine. False when a key is still there.
bool UnregisterComponentClass(const ClassRegistration& reg);
