// The one Russian line that ends a failed write, erase or check: what the
// user does next, chosen from the sense key the drive's own text names
// (that text stays in the line before it, for whoever services the drive).
#include <string>

#include "device/sense_codes.h"
#include "device/texts.h"
#include "recording/verification.h"
#include "service/service_module.h"

namespace {

// The empty-text guard matters because find("") succeeds at position 0: without it, a code that
// has no text would match every error. The search is byte for byte, so the error must carry the
// text exactly as device_text gives it.
bool Names(const std::string& error, const std::string& text) {
  return !text.empty() && error.find(text) != std::string::npos;
}

std::string KeyText(uint8_t key) { return device_text::SenseKeyText(key); }

// A null from the table becomes an empty string, which Names never matches, so a code without a
// text just drops out of its condition.
std::string AscText(uint8_t asc) {
  const char* text = device_text::AscText(asc, 0);
  return text ? text : "";
}

}  // namespace

const char* const kAdviceReplaceDisc =
    "Что делать: замените диск (он поврежден или плохого качества) и запишите копию заново.";
const char* const kAdviceCheckDrive =
    "Что делать: почистите привод, проверьте его и его кабель (или возьмите другой привод) и запишите копию заново.";
const char* const kAdviceWriteProtected = "Что делать: диск защищен от записи - снимите защиту или установите другой диск.";
const char* const kAdviceDiscFull = "Что делать: на диске нет места - установите новый диск.";
const char* const kAdviceNotReady = "Что делать: проверьте, что диск вставлен и лоток закрыт, и запишите копию заново.";
const char* const kAdviceDamaged =
    "Что делать: не доверяйте этому диску - запишите копию заново на новый диск.";
// HandleEraseDone also uses this line directly when FailureAdvice returns nothing, as it does for
// a failed erase with no drive text.
const char* const kAdviceGeneral =
    "Что делать: проверьте диск, привод и исходные файлы и запишите копию заново.";

// The first match wins, so the order of the tests decides when an error names several causes. An
// empty result means no advice: there was no error, or the text is exactly the abort text.
std::string FailureAdvice(const std::string& error) {
  if (error.empty() || error == device_text::kOperationAborted) return "";
  if (Names(error, recording::kVerifyError)) return kAdviceDamaged;
  if (Names(error, KeyText(sense::kKeyDataProtect)) || Names(error, AscText(sense::kAscWriteProtected)))
    return kAdviceWriteProtected;
  if (Names(error, KeyText(sense::kKeyVolumeOverflow)) || Names(error, AscText(sense::kAscLbaOutOfRange)))
    return kAdviceDiscFull;
  if (Names(error, KeyText(sense::kKeyMediumError))) return kAdviceReplaceDisc;
  if (Names(error, KeyText(sense::kKeyHardwareError)) || Names(error, device_text::kNoAnswerFromDrive))
    return kAdviceCheckDrive;
  if (Names(error, KeyText(sense::kKeyNotReady))) return kAdviceNotReady;
  // Reached by any other non-empty error, so a real failure never ends without advice.
  return kAdviceGeneral;
}
