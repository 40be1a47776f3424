/*
 * Gives Driver its default behaviour and builds the texts that both drivers share in a transcript.
 * The optional host operations throw a HostError naming the operation and the driver, so a driver
 * overrides just those it supports and a scenario asking for another one stops with a clear
 * message. Result codes and AddError calls are turned into text here, which keeps the output the
 * same whichever driver ran.
 */
#include "tools/v7host/core/driver.h"

#include <cstdio>

namespace v7host {

std::string HResultName(HResult hr) {
  // HResult is signed, so failure codes are negative; the cast lets them match the unsigned
  // constants.
  switch (static_cast<uint32_t>(hr)) {
    case 0x00000000u: return "S_OK";
    case 0x00000001u: return "S_FALSE";
    case 0x80004001u: return "E_NOTIMPL";
    case 0x80004002u: return "E_NOINTERFACE";
    case 0x80004003u: return "E_POINTER";
    case 0x80004005u: return "E_FAIL";
    case 0x8000FFFFu: return "E_UNEXPECTED";
    case 0x80070057u: return "E_INVALIDARG";
    case 0x8007000Eu: return "E_OUTOFMEMORY";
    case 0x80040111u: return "CLASS_E_CLASSNOTAVAILABLE";
    case 0x80040154u: return "REGDB_E_CLASSNOTREG";
    case 0x800401F3u: return "CO_E_CLASSSTRING";
    case 0x80040110u: return "CLASS_E_NOAGGREGATION";
  }
  char buf[16];
  // Codes without a name are shown as eight hex digits: -2147352573 becomes 0x80020003.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

const std::vector<std::string>& AllServiceNames() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = {"IErrorLog", "IAsyncEvent", "IPropertyProfile",
                                                 "IExtWndsSupport", "IStatusLine"};
  return names;
}

namespace {
// Being noreturn, it lets the functions below that have a result type end without a return
// statement.
[[noreturn]] void NotHere(const Driver& d, const char* what) {
  throw HostError(std::string(what) + " is not available in the " + d.Name() + " host");
}
}  // namespace

void Driver::UseProgId(const std::string&) { NotHere(*this, "choosing a ProgID"); }
void Driver::UseDll(const std::string&) { NotHere(*this, "choosing a DLL"); }
void Driver::OfferServices(const std::set<std::string>&) { NotHere(*this, "choosing host services"); }
HResult Driver::Register() { NotHere(*this, "registration"); }
HResult Driver::Unregister() { NotHere(*this, "unregistration"); }
HResult Driver::CanUnloadNow() { NotHere(*this, "DllCanUnloadNow"); }
HResult Driver::LockServer(bool) { NotHere(*this, "LockServer"); }
// Throws instead of returning nullopt, which would tell the scenario that the value does not
// exist.
std::optional<std::string> Driver::RegistryValue(const std::string&, const std::string&, const std::string&) {
  NotHere(*this, "the registry");
}
bool Driver::RegistryKeyExists(const std::string&, const std::string&) { NotHere(*this, "the registry"); }
std::vector<std::string> Driver::RegistrySubKeys(const std::string&, const std::string&) {
  NotHere(*this, "the registry");
}
std::vector<std::string> Driver::RegistryValueNames(const std::string&, const std::string&) {
  NotHere(*this, "the registry");
}
std::string Driver::ShortPath(const std::string&) { NotHere(*this, "short paths"); }
std::string Driver::DriveType(const std::string&) { NotHere(*this, "drive types"); }
bool Driver::MakeFolder(const std::string&) { NotHere(*this, "making folders"); }
bool Driver::MakeFile(const std::string&, uint64_t) { NotHere(*this, "making files"); }
// Throws too, since -1 already means that there is no such file.
int64_t Driver::FileSize(const std::string&) { NotHere(*this, "file sizes"); }

}  // namespace v7host

namespace v7host {

std::string AddErrorCallText(const std::string& name, unsigned code, const std::string& source,
                             const std::string& description, int32_t scode) {
  char hex[16];
  // The code is written in decimal but scode in hex, so -2147467259 reads 0x80004005.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(scode));
  return "IErrorLog.AddError(\"" + EscapeForTranscript(name) + "\", code " + std::to_string(code) + ", source \"" +
         EscapeForTranscript(source) + "\", \"" + EscapeForTranscript(description) + "\", scode " + hex + ")";
}

}  // namespace v7host
