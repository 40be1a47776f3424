// KeepEarlierFiles: a burn that keeps the earlier backups of the disc in
// view. The newest session's files and folders are listed in the new
// session's trees as well, where they already are on the disc; the space
// check, EstimateSize and the layout count the larger directories.
#include <string>

#include "device/texts.h"
#include "image/burner.h"
#include "recording/earlier_session.h"
#include "recording/session_start.h"
#include "service/service_module.h"

void TServiceModule::KeepEarlierFilesGet(Variant& Value) { Value = KeepEarlierFiles ? 1 : 0; }
void TServiceModule::KeepEarlierFilesSet(Variant& Value) { KeepEarlierFiles = Value == Variant(1); }

std::string TServiceModule::CarryEarlierFiles() {
  if (!KeepEarlierFiles) return "";
  const recording::EarlierSession s = recording::ReadNewestSession(*burner);
  switch (s.state) {
    case recording::EarlierSession::State::None:
      return "";
    case recording::EarlierSession::State::ReadFailed:
      // What the disc holds is not known: a new session that left the
      // earlier files out would hide them without a word.
      AddLogLine("Прежние файлы диска не прочитаны: запись не начата.");
      return s.failedBlock >= 0 ? device_text::DiscNotReadText(s.failedBlock, s.failedRead)
                                : std::string(device_text::kLastSessionNotFound);
    case recording::EarlierSession::State::NotParsed: {
      const image::RecordsProblem& p = s.records.problems.front();
      AddLogLine("Прежние файлы диска не включены в новую сессию: том сессии " + std::to_string(s.number) +
                 " не разбирается (блок " + std::to_string(p.block) + "); записываются только новые файлы.");
      return "";
    }
    case recording::EarlierSession::State::Read:
      break;
  }
  const TCarriedCount carried = burner->CarryEarlierEntries(s.records);
  AddLogLine("В новую сессию включены прежние файлы диска (сессия " + std::to_string(s.number) +
             "): файлов " + std::to_string(carried.Files) + " шт., папок " + std::to_string(carried.Folders) +
             " шт.");
  if (carried.Replaced > 0)
    AddLogLine("Прежних файлов и папок заменено новыми: " + std::to_string(carried.Replaced) + " шт.");
  return "";
}
