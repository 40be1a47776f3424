// The log line for an entry the compilation left out, in the words of
// the operation log.
#include "image/burner.h"

namespace {

const char* ReasonText(TRefusalReason reason) {
  switch (reason) {
    case TRefusalReason::NameTooLong: return "слишком длинное имя";
    case TRefusalReason::AlreadyExists: return "такое имя уже есть в папке диска";
    case TRefusalReason::FileTooLarge: return "размер файла 4 ГБ и более";
    case TRefusalReason::CapacityExhausted: return "превышено допустимое число файлов и папок";
    case TRefusalReason::LinkedFolder: return "папка является ссылкой или точкой соединения";
    case TRefusalReason::Unreadable: return "нет доступа к папке или файлу";
    case TRefusalReason::CannotOpen: return "файл не открывается для чтения";
  }
  return "";
}

// The path with "?" for each control character: a name the system gives
// may hold them (under Wine, a Unix name the locale's code page cannot
// decode), and the report is read on screen and in text files.
std::string PrintablePath(std::string path) {
  for (char& c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return path;
}

}  // namespace

std::string RefusalLogText(const TRefusedEntry& refused) {
  std::string reason = ReasonText(refused.Reason);
  if (!refused.SystemText.empty()) reason += ": " + refused.SystemText;
  return std::string("Не добавлено к записи: \"") + PrintablePath(refused.SourcePath) + "\" (" + reason + ").";
}
