#pragma once
// The native driver: the scenario talks to the service module's table
// directly, in this process, the way the COM object does (numbers checked,
// S_FALSE for invalid ones, the table's Execute, GetValue and SetValue).
// Message boxes go to the POSIX stand-in of platform/dialogs.h, which this
// driver answers from the scenario's queue; the registry is the stand-in.
// Of the host services only the error log exists here: Init hands the
// table one that records every AddError as the COM host does.
#include <deque>
#include <string>
#include <vector>

#include "frame/variant.h"
#include "tools/v7host/core/driver.h"

class TMethodTable;

namespace v7host {

Variant ToVariant(const Value& v);
Value FromVariant(const Variant& v);

class TableDriver : public Driver {
 public:
  TableDriver();
  ~TableDriver() override;

  std::string Name() const override { return "native"; }

  void OfferServices(const std::set<std::string>& services) override;
  HResult Create() override;
  HResult QueryLanguageExtender() override;
  void Release() override;
  bool Created() const override { return created_; }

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
  void QueueBoxAnswer(const std::string& answer) override;
  std::vector<ShownBox> TakeShownBoxes() override;
  std::vector<std::string> TakeServiceCalls() override;

  std::optional<std::string> RegistryValue(const std::string& root, const std::string& key,
                                           const std::string& value) override;
  bool RegistryKeyExists(const std::string& root, const std::string& key) override;
  std::vector<std::string> RegistrySubKeys(const std::string& root, const std::string& key) override;
  std::string ShortPath(const std::string& path) override;
  bool MakeFolder(const std::string& path) override;
  bool MakeFile(const std::string& path, uint64_t size) override;
  int64_t FileSize(const std::string& path) override;

 private:
  TMethodTable& Table();
  HResult Execute(int32_t number, Value& result, std::vector<Value>& params);

  bool created_ = false;
  // The services the next Init finds (all by default): of them the table
  // knows only IErrorLog, whose AddError calls are recorded in calls_.
  std::set<std::string> offered_;
  std::vector<std::string> calls_;
  std::deque<std::string> answers_;
  std::vector<ShownBox> boxes_;
};

}  // namespace v7host
