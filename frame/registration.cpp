/*
 * Builds and removes the registry keys through which COM finds the component. RegistrationFor
 * turns a class id and the library's path into a ClassRegistration; RegistrationEntries and
 * UnregistrationOrder derive the key lists from it, and the last two functions carry them out.
 * Both directions need the same file name, since it is part of the ProgID.
 */
#include "frame/registration.h"

#include <cstdio>

#include "platform/module.h"
#include "platform/registry.h"

const TGuid16 kComponentClassId = {
    {0x44, 0xA4, 0x61, 0xF1, 0xB8, 0x31, 0x35, 0x4E, 0x98, 0x31, 0x7A, 0x0D, 0xF9, 0x43, 0x78, 0xE8}};
const char* const kServerName = "AddIn";
const char* const kComponentDescription = "V7 AddIn 2.0";
const char* const kExtensionName = "arkburn";

// The first three fields are stored low byte first, hence the reversed indices: 44 A4 61 F1 prints
// as F161A444. The last eight bytes print in stored order. The text takes 38 characters plus the
// terminator.
std::string GuidText(const TGuid16& g) {
  const uint8_t* b = g.bytes;
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return buf;
}

std::string ModuleBaseName(const std::string& modulePath) {
  const size_t slash = modulePath.find_last_of("\\/:");
  std::string name = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
  // Only the last dot counts, so my.addin.dll gives my.addin. The folder is cut off first, so a
  // dot in its name does not matter.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

ClassRegistration RegistrationFor(const TGuid16& classId, const std::string& modulePath) {
  ClassRegistration reg;
  reg.guid = GuidText(classId);
  reg.progId = std::string(kServerName) + "." + ModuleBaseName(modulePath);
  reg.description = kComponentDescription;
  reg.serverPath =
      modulePath.find(' ') != std::string::npos ? platform::ShortPathName(modulePath) : modulePath;
  return reg;
}

std::vector<RegistryEntry> RegistrationEntries(const ClassRegistration& reg) {
  const std::string clsidKey = "CLSID\\" + reg.guid;
  return {
      {clsidKey, reg.description},
      {clsidKey + "\\InprocServer32", reg.serverPath},
      {reg.progId, reg.description},
      {reg.progId + "\\Clsid", reg.guid},
      {clsidKey + "\\ProgID", reg.progId},
  };
}

// Subkeys precede their parents, so a key has none of these keys beneath it when its turn comes.
std::vector<std::string> UnregistrationOrder(const ClassRegistration& reg) {
  const std::string clsidKey = "CLSID\\" + reg.guid;
  return {clsidKey + "\\ProgID", reg.progId + "\\Clsid", reg.progId, clsidKey + "\\InprocServer32", clsidKey};
}

bool RegisterComponentClass(const ClassRegistration& reg) {
  for (const RegistryEntry& e : RegistrationEntries(reg)) {
    if (!platform::RegistryWriteString(platform::RegistryRoot::ClassesRoot, e.key, "", e.value))
      return false;
  }
  return true;
}

bool UnregisterComponentClass(const ClassRegistration& reg) {
  // A failed deletion does not stop the loop. The result depends on whether a key still exists,
  // not on the delete call, so unregistering twice can succeed.
  bool allGone = true;
  for (const std::string& key : UnregistrationOrder(reg)) {
    platform::RegistryDeleteKey(platform::RegistryRoot::ClassesRoot, key);
    if (platform::RegistryKeyExists(platform::RegistryRoot::ClassesRoot, key)) allGone = false;
  }
  return allGone;
}
