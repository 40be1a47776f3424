/*
 * Puts a COM component behind the portable Driver interface: the overrides take and return
 * strings, integers and Values, and the COM pointers and module handles stay in the private part.
 * The setters for the ProgID, the DLL path and the offered services just store their argument, so
 * they must run before the call that depends on it. What the component does back to the host
 * gathers in the connection and box watcher members and is fetched through the Take methods.
 */
#pragma once
// The COM driver: does with arkburn.dll what the 1C host does. It creates
// the object by ProgID in this thread's single-threaded apartment, hands
// it a connection object of its own, and calls IInitDone and
// ILanguageExtender with VARIANTs, BSTRs and SAFEARRAYs.
#include <windows.h>

#include <memory>
#include <string>

#include "frame/com/addin_interfaces.h"
#include "tools/v7host/core/driver.h"
#include "tools/v7host/win/box_watcher.h"
#include "tools/v7host/win/connection.h"

namespace v7host {

// Cannot be copied, because Connection deletes its copy operations; a copy would otherwise share
// the two raw interface pointers. Destroy the driver before CoUninitialize, as wmain does by
// closing an inner scope first.
class ComDriver : public Driver {
 public:
  ComDriver();
  ~ComDriver() override;

  std::string Name() const override { return "com"; }

  void UseProgId(const std::string& progId) override { progId_ = progId; }
  void UseDll(const std::string& path) override { dll_ = path; }
  // Replaces the whole set rather than adding to it. With an empty set the connection answers only
  // IUnknown and IDispatch.
  void OfferServices(const std::set<std::string>& services) override { connection_.Offer(services); }
  HResult Register() override;
  HResult Unregister() override;
  HResult CanUnloadNow() override;
  HResult LockServer(bool lock) override;
  HResult Create() override;
  HResult QueryLanguageExtender() override;
  void Release() override;
  // initDone_ alone decides this, so an object counts as created even while extender_ is null.
  bool Created() const override { return initDone_ != nullptr; }

  HResult Init() override;
  HResult Done() override;
  HResult GetInfo(Value& info) override;

  HResult RegisterExtensionAs(std::string& name) override;
  HResult GetNProps(int32_t& count) override;
  HResult FindProp(const std::string& name, int32_t& number) override;
  HResult GetPropName(int32_t number, int32_t alias, std::string& name) override;
  HResult GetPropVal(int32_t number, Value& value) override;
  HResult SetPropVal(int32_t number, const Value& value) override;
  HResult IsPropReadable(int32_t number, int32_t& readable) override;
  HResult IsPropWritable(int32_t number, int32_t& writable) override;
  HResult GetNMethods(int32_t& count) override;
  HResult FindMethod(const std::string& name, int32_t& number) override;
  HResult GetMethodName(int32_t number, int32_t alias, std::string& name) override;
  HResult GetNParams(int32_t number, int32_t& count) override;
  HResult GetParamDefValue(int32_t method, int32_t param, Value& value) override;
  HResult HasRetVal(int32_t number, int32_t& hasRetVal) override;
  HResult CallAsProc(int32_t number, std::vector<Value>& params) override;
  HResult CallAsFunc(int32_t number, Value& result, std::vector<Value>& params) override;

  void PumpMessages() override;
  void QueueBoxAnswer(const std::string& answer) override { watcher_.QueueAnswer(answer); }
  std::vector<ShownBox> TakeShownBoxes() override { return watcher_.TakeShown(); }
  std::vector<std::string> TakeServiceCalls() override;

  // The optional lets a value that is absent differ from one that holds an empty string.
  std::optional<std::string> RegistryValue(const std::string& root, const std::string& key,
                                           const std::string& value) override;
  bool RegistryKeyExists(const std::string& root, const std::string& key) override;
  std::vector<std::string> RegistrySubKeys(const std::string& root, const std::string& key) override;
  std::vector<std::string> RegistryValueNames(const std::string& root, const std::string& key) override;
  std::string ShortPath(const std::string& path) override;
  std::string DriveType(const std::string& root) override;
  bool MakeFolder(const std::string& path) override;
  bool MakeFile(const std::string& path, uint64_t size) override;
  int64_t FileSize(const std::string& path) override;

 private:
  addin::ILanguageExtender& Extender();
  HResult CallRegistrationExport(const char* name);
  // The DLL file: the one given, or the one the class is registered with.
  std::string DllPath();
  HMODULE LoadedModule();

  std::string progId_ = "AddIn.arkburn";
  std::string dll_;
  // Held by value, and Connection::Release never deletes, so the component must drop its
  // references before the driver goes away.
  Connection connection_;
  BoxWatcher watcher_;
  // Raw pointers: clearing or overwriting one does not release the reference behind it.
  addin::IInitDone* initDone_ = nullptr;
  addin::ILanguageExtender* extender_ = nullptr;
  std::vector<std::string> notes_;
};

}  // namespace v7host
