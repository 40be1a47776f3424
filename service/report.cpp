// The operation log: one time-stamped entry per event of a host session,
// oldest first. It holds at most kReportLineLimit entries: past that the
// oldest ones go, and the first entry says how many (a host that runs for
// months must not grow without end). SaveReport appends it to a text file
// a person can read on any Russian Windows; ClearReport empties it.
#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "service/service_module.h"

namespace {

// Entries dropped at once when the log is full: the limit is kept without
// moving the whole log at every new entry.
constexpr size_t kDroppedAtOnce = 1000;

std::string DroppedLine(size_t dropped) {
  return "Начало отчета удалено: " + std::to_string(dropped) + " строк (отчет хранит не больше " +
         std::to_string(kReportLineLimit) + " строк).";
}

// "03.01.2027 23:10:05"
std::string DateAndTime() {
  const platform::LocalTime t = platform::Now();
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
  return text;
}

}  // namespace

std::string StampedLogLine(const std::string& text) { return platform::TimeStamp() + " --  " + text; }

void TServiceModule::AddLogLine(const std::string& text) {
  if (OperationLog.size() >= kReportLineLimit) {
    // The notice of an earlier drop is the first entry: it goes with the oldest ones.
    const bool noticeFirst = DroppedReportLines > 0;
    const size_t drop = std::min(OperationLog.size(), kDroppedAtOnce + (noticeFirst ? 1 : 0));
    DroppedReportLines += drop - (noticeFirst ? 1 : 0);
    OperationLog.erase(OperationLog.begin(), OperationLog.begin() + static_cast<std::ptrdiff_t>(drop));
    OperationLog.insert(OperationLog.begin(), StampedLogLine(DroppedLine(DroppedReportLines)));
  }
  OperationLog.push_back(StampedLogLine(text));
}

std::string TServiceModule::ReportText() const {
  std::string text;
  for (const std::string& entry : OperationLog) text += entry + "\r\n";
  return text;
}

void TServiceModule::ShowReportExecute(std::vector<Variant>& Params, Variant& Ret) { Ret = ReportText(); }

// Appends a first line with the date and the component's version, then the
// report, in Windows-1251 with CR LF. Empty when written, else the system's
// reason.
std::string TServiceModule::SaveReportTo(const std::string& path) {
  if (path.empty()) return "Не указан файл для сохранения отчета.";
  const std::string version = VersionText.empty() ? std::string(kServiceVersion) : VersionText;
  const std::string text = platform::Windows1251FromUtf8("Отчет arkburn " + version + " от " + DateAndTime() +
                                                         "\r\n" + ReportText());
  platform::FileHandle file = platform::OpenFile(path, platform::FileAccess::Write, platform::FileShare::DenyWrite);
  if (file == platform::kInvalidFile && !platform::FileExists(path)) file = platform::CreateFileAlways(path);
  if (file == platform::kInvalidFile) return platform::LastFileErrorText();
  std::string reason;
  if (platform::SeekFile(file, 0, platform::SeekOrigin::End) < 0) {
    reason = platform::LastFileErrorText();
  } else {
    size_t done = 0;
    while (done < text.size()) {
      const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(text.size() - done, 1u << 20));
      const int64_t written = platform::WriteFile(file, text.data() + done, chunk);
      if (written <= 0) {
        reason = platform::LastFileErrorText();
        if (reason.empty()) reason = "Запись в файл отчета не удалась.";
        break;
      }
      done += static_cast<size_t>(written);
    }
  }
  if (!platform::CloseFile(file) && reason.empty()) reason = platform::LastFileErrorText();
  return reason;
}

void TServiceModule::SaveReportExecute(std::vector<Variant>& Params, Variant& Ret) {
  Ret = SaveReportTo(Params.at(0).ToText());
}

void TServiceModule::ClearReportExecute(std::vector<Variant>& Params, Variant& Ret) {
  OperationLog.clear();
  DroppedReportLines = 0;
}
