// The operation log: one time-stamped entry per event of a host session,
// oldest first, never emptied while the module lives.
#include "platform/clock.h"
#include "service/service_module.h"

std::string StampedLogLine(const std::string& text) { return platform::TimeStamp() + " --  " + text; }

void TServiceModule::AddLogLine(const std::string& text) { OperationLog.push_back(StampedLogLine(text)); }

std::string TServiceModule::ReportText() const {
  std::string text;
  for (const std::string& entry : OperationLog) text += entry + "\r\n";
  return text;
}

void TServiceModule::ShowReportExecute(std::vector<Variant>& Params, Variant& Ret) { Ret = ReportText(); }
