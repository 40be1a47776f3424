#pragma once
// What a scenario runs against: the component as the 1C host reaches it
// (the members of IInitDone and ILanguageExtender, number-based, each
// answering an HRESULT), plus what the host around it does (creating and
// releasing the object, registration, message boxes, message processing,
// the host services it offers). Two drivers implement it: real COM under
// Windows (v7host.exe) and the table called directly (v7host-native).
//
// Out values follow COM: the driver fills them in; the runner passes them
// pre-set to something non-empty where a test must see that the component
// cleared them.
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/v7host/core/value.h"

namespace v7host {

using HResult = int32_t;
constexpr HResult kS_OK = 0;
constexpr HResult kS_FALSE = 1;
constexpr HResult kE_NOTIMPL = static_cast<HResult>(0x80004001u);
constexpr HResult kE_FAIL = static_cast<HResult>(0x80004005u);
// "S_OK", "S_FALSE", "E_FAIL", ... or 0x8000FFFF.
std::string HResultName(HResult hr);

// A host operation this driver cannot do (registration in the native
// host), or a failure of the host itself (the DLL cannot be found): the
// run stops with this text.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A modal message box as the host saw it.
struct ShownBox {
  std::string caption;
  std::string text;
  std::string icon;     // "warning", "error", "information", "question", "none", "unknown"
  std::string buttons;  // "ok", "okcancel", "yesno", "yesnocancel", ...
  std::string answer;   // the button pressed: "ok", "cancel", "yes", "no", ...
  bool scripted = false;  // the answer came from a "box answer" line
};

// The host services of the connection object.
const std::vector<std::string>& AllServiceNames();  // IErrorLog, IAsyncEvent, ...

// The transcript line of an IErrorLog::AddError call, the same from both
// drivers: IErrorLog.AddError("NAME", code 1006, source "S", "TEXT", scode 0x80004005)
std::string AddErrorCallText(const std::string& name, unsigned code, const std::string& source,
                             const std::string& description, int32_t scode);

class Driver {
 public:
  virtual ~Driver() = default;
  virtual std::string Name() const = 0;  // "com" or "native"

  // -- the host around the component --------------------------------------
  virtual void UseProgId(const std::string& progId);
  virtual void UseDll(const std::string& path);
  // Which services the connection object answers (names from AllServiceNames).
  virtual void OfferServices(const std::set<std::string>& services);
  virtual HResult Register();    // DllRegisterServer of the DLL
  virtual HResult Unregister();  // DllUnregisterServer
  virtual HResult CanUnloadNow();
  virtual HResult LockServer(bool lock);
  // Creates the object and asks it for IInitDone.
  virtual HResult Create() = 0;
  virtual HResult QueryLanguageExtender() = 0;
  // Releases every reference the host holds on the object.
  virtual void Release() = 0;
  virtual bool Created() const = 0;

  // -- IInitDone ---------------------------------------------------------
  virtual HResult Init() = 0;
  virtual HResult Done() = 0;
  virtual HResult GetInfo(Value& info) = 0;  // element 0 of the array

  // -- ILanguageExtender ---------------------------------------------------
  virtual HResult RegisterExtensionAs(std::string& name) = 0;
  virtual HResult GetNProps(int32_t& count) = 0;
  virtual HResult FindProp(const std::string& name, int32_t& number) = 0;
  virtual HResult GetPropName(int32_t number, int32_t alias, std::string& name) = 0;
  virtual HResult GetPropVal(int32_t number, Value& value) = 0;
  virtual HResult SetPropVal(int32_t number, const Value& value) = 0;
  virtual HResult IsPropReadable(int32_t number, int32_t& readable) = 0;
  virtual HResult IsPropWritable(int32_t number, int32_t& writable) = 0;
  virtual HResult GetNMethods(int32_t& count) = 0;
  virtual HResult FindMethod(const std::string& name, int32_t& number) = 0;
  virtual HResult GetMethodName(int32_t number, int32_t alias, std::string& name) = 0;
  virtual HResult GetNParams(int32_t number, int32_t& count) = 0;
  virtual HResult GetParamDefValue(int32_t method, int32_t param, Value& value) = 0;
  virtual HResult HasRetVal(int32_t number, int32_t& hasRetVal) = 0;
  // The parameter array has exactly params.size() elements; what the
  // component writes back is returned in params.
  virtual HResult CallAsProc(int32_t number, std::vector<Value>& params) = 0;
  virtual HResult CallAsFunc(int32_t number, Value& result, std::vector<Value>& params) = 0;

  // -- environment -----------------------------------------------------------
  // Processes the pending messages of the main thread once.
  virtual void PumpMessages() = 0;
  // The answer for the next box; "default" presses the box's default button.
  virtual void QueueBoxAnswer(const std::string& answer) = 0;
  // Boxes shown since the last call, in order.
  virtual std::vector<ShownBox> TakeShownBoxes() = 0;
  // Calls the component made on the host's services since the last call,
  // e.g. IPropertyProfile.RegisterProfileAs("1C AddIn Wizard Profile Name").
  virtual std::vector<std::string> TakeServiceCalls() = 0;

  // Registry reads: root is "HKCR", "HKCU" or "HKLM"; value "" is the
  // default value. nullopt when the key or value does not exist.
  virtual std::optional<std::string> RegistryValue(const std::string& root, const std::string& key,
                                                   const std::string& value);
  virtual bool RegistryKeyExists(const std::string& root, const std::string& key);
  // Names of the sub-keys and of the values ("" for the default value).
  virtual std::vector<std::string> RegistrySubKeys(const std::string& root, const std::string& key);
  virtual std::vector<std::string> RegistryValueNames(const std::string& root, const std::string& key);
  // The 8.3 form of an existing path.
  virtual std::string ShortPath(const std::string& path);
  // "cdrom", "fixed", "removable", "remote", "ramdisk", "none", "unknown".
  virtual std::string DriveType(const std::string& root);
  // Scratch trees for a scenario ("/" or "\\" between folders, any
  // length, any Unicode name): a folder with its parents; a file of `size`
  // bytes of a fixed pattern (byte i is i * 7 + 1 modulo 251); the size of a
  // file, -1 when there is none. False when the file system refuses.
  virtual bool MakeFolder(const std::string& path);
  virtual bool MakeFile(const std::string& path, uint64_t size);
  virtual int64_t FileSize(const std::string& path);
};

}  // namespace v7host
