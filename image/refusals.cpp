// The log line for an entry the compilation left out, in the words of
// the operation log.
#include "image/mbCDBC.h"

namespace {

const char* ReasonText(TRefusalReason reason) {
  switch (reason) {
    case TRefusalReason::NameTooLong: return "слишком длинное имя";
    case TRefusalReason::AlreadyExists: return "такое имя уже есть в папке диска";
    case TRefusalReason::FileTooLarge: return "размер файла 4 ГБ и более";
    case TRefusalReason::CapacityExhausted: return "превышено допустимое число файлов и папок";
  }
  return "";
}

}  // namespace

std::string RefusalLogText(const TRefusedEntry& refused) {
  return std::string("Не добавлено к записи: \"") + refused.SourcePath + "\" (" + ReasonText(refused.Reason) + ").";
}
