// Recording and erase commands: burn a list of files and folders, write
// the same kind of list into an ISO image file, burn an ISO image file,
// erase a rewritable disc, the finalize and test-write settings, abort.
// Each command checks its parameters and the disc, fills the burner's
// compilation, hands the work to the recording engine and returns; the
// outcome reaches the script through the operation log.
//
// A command that would start a recording or an erase while one runs is
// refused with a log line: the compilation and the drive belong to the
// running session's threads until they end.
#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "device/mmc_replies.h"
#include "image/burner.h"
#include "platform/dialogs.h"
#include "platform/dispatcher.h"
#include "platform/files.h"
#include "platform/regional.h"
#include "recording/disc_check.h"
#include "recording/erase.h"
#include "recording/session_restore.h"
#include "recording/session_start.h"
#include "recording/speed_text.h"
#include "service/service_module.h"

namespace {

const char* const kTrayEmpty = "Лоток дисковода пуст. Установите диск.";
const char* const kParamError = "Ошибка при назначении параметров.";
const char* const kNoSpace =
    "Ошибка.Объем свободного места на диске меньше,\r\nчем объем подготовленных данных для записи;";
const char* const kNotIsoFile = "Выбранный файл не является файлом образа ISO.";
const char* const kOverwrite = "Выбранный файл существует. Перезаписать?";
const char* const kImageIsSource = "Файл образа ISO входит в данные для записи. Выберите другой файл.";
const char* const kAspiError = "Ошибка при инициализации уровня ASPI.";
const char* const kNotErasable = "Диск нестираемый.\r\nВозможно в приводе отсутствует диск.";
const char* const kConditionsChecked = "Условия проверены;";
const char* const kAborted = "Произведено прерывание текущей операции с компакт-диском;";
const char* const kBusyRefused = "Операция отклонена: идет запись или стирание диска.";
const char* const kEraseNotStarted = "Стирание диска не начато: привод не готов к стиранию.";
const char* const kQuote = "\"";
const char* const kMissingSource = "Источник данных не найден: \"";
const char* const kDiscComplete =
    "Диск финализирован (закрыт): дописать на него нельзя. Установите чистый или дописываемый диск.";

// A text split into lines at CR LF, CR or LF; a last line break ends the
// last line rather than starting an empty one.
TStringList SplitLines(const std::string& text) {
  TStringList lines;
  std::string line;
  bool pending = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      pending = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
      pending = true;
    }
  }
  if (pending) lines.push_back(line);
  return lines;
}

// Every line followed by CR LF.
std::string JoinLines(const TStringList& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

std::string Without(std::string text, const std::string& chars) {
  std::string out;
  for (char c : text)
    if (chars.find(c) == std::string::npos) out += c;
  return out;
}

// A list item with "/" between its folders, as Windows also takes it, in
// the form the compilation reads: it finds a listed folder's last name and
// its place by the backslashes alone (with slashes the folder got the whole
// path as its name, or lost its contents).
TStringList WithBackslashes(TStringList items) {
  for (std::string& item : items)
    for (char& c : item)
      if (c == '/') c = '\\';
  return items;
}

std::string CommasToLineBreaks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ',')
      out += "\r\n";
    else
      out += c;
  }
  return out;
}

// The part after the last backslash (or drive colon).
std::string FileNamePart(const std::string& path) {
  const size_t at = path.find_last_of("\\:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The last name component of a folder, a trailing backslash ignored.
std::string LastNameComponent(std::string folder) {
  while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
  return FileNamePart(folder);
}

std::string ExtensionOf(const std::string& path) {
  const std::string name = FileNamePart(path);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

// A path as Windows compares it: backslashes, ASCII letters in upper case.
std::string ComparablePath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  return path;
}

// True when the file is a listed item or lies in a listed folder.
bool IsListedData(const std::string& file, const TStringList& items) {
  const std::string f = ComparablePath(file);
  for (const std::string& item : items) {
    const std::string i = ComparablePath(item);
    if (f == i || (f.size() > i.size() && f.compare(0, i.size(), i) == 0 && f[i.size()] == '\\')) return true;
  }
  return false;
}

bool Exists(const std::string& item) { return platform::FileExists(item) || platform::DirectoryExists(item); }

// Nominal capacity in MB by disc type: the CD names and UNKNOWN 700, the
// single-layer DVD names 4200, the DDCD types 0. The double-layer DVDs and
// BD come in more than one size under one profile (BD-R and BD-RE of one
// layer or two): their capacity is the disc's own, as the drive gives it
// (MB of 2^20 bytes, rounded down; 0 when the drive gives none, which
// lets nothing through).
int32_t NominalCapacityMB(TSCSIDevice& device, uint16_t discType) {
  if (discType <= dtCDRW) return 700;
  if (discType <= dtDVDPlusR) return 4200;
  if (discType == dtDVDPlusRDL || discType == dtDVDRDL || IsBluRay(discType))
    return int32_t(uint64_t(device.GetDiscCapacityBlocks()) * 2048 / 1048576);
  return 0;
}

void ProcessMessages() { platform::ProcessPendingMessages(); }

// The drive line names a drive of the list (its address, the part before
// the first comma, is one of theirs).
bool ListedDrive(const TSCSIDevice& device, const std::string& line) {
  const std::string address = line.substr(0, line.find(','));
  for (const std::string& listed : device.DeviceList)
    if (listed == line || listed.substr(0, listed.find(',')) == address) return true;
  return false;
}

// No drive at all: the transport is loaded but lists no unit (an ASPI
// layer without adapters, such as a stub library, and no CD-ROM letter).
// The recording commands then name the drive access as the cause rather
// than an empty tray, which would send the user looking for a disc.
bool NoDriveListed(const TSCSIDevice& device) { return device.ASPIInitialized() && device.DeviceList.empty(); }

// A command that ends by an exception (a parameter the host cannot take,
// such as a speed text that names no speed: the host shows the method's
// error) before a session started leaves the module idle. Nothing else
// would clear the running state, and the drive queries and
// DeInitializeASPI would answer as if a burn ran.
class IdleUnlessStarted {
 public:
  explicit IdleUnlessStarted(TServiceModule& module) : module_(module), exceptions_(std::uncaught_exceptions()) {}
  ~IdleUnlessStarted() {
    if (std::uncaught_exceptions() <= exceptions_ || recording::RecordingBusy()) return;
    module_.Burning = false;
    module_.BurningISO = false;
    module_.CreatingISO = false;
    module_.FinalizingTrack = false;
    module_.progressTimer.SetEnabled(false);
    module_.finalizingTimer.SetEnabled(false);
  }
  IdleUnlessStarted(const IdleUnlessStarted&) = delete;
  IdleUnlessStarted& operator=(const IdleUnlessStarted&) = delete;

 private:
  TServiceModule& module_;
  const int exceptions_;
};

}  // namespace

TServiceModule::RecordingStop::~RecordingStop() { recording::ShutdownRecording(); }

// ---- Settings and counters ----

void TServiceModule::FinalizeDiscExecute(std::vector<Variant>& Params, Variant& Ret) {
  burner->FinalizeDisc = Params.at(0) == Variant(1);
}

void TServiceModule::TestWriteExecute(std::vector<Variant>& Params, Variant& Ret) {
  burner->TestWrite = Params.at(0) == Variant(1);
}

void TServiceModule::DirsCountGet(Variant& Value) { Value = burner->DirectoryCount(); }

void TServiceModule::FilesCountGet(Variant& Value) { Value = burner->EntryCount(); }

void TServiceModule::StoreChecksumsGet(Variant& Value) { Value = burner->StoreChecksums ? 1 : 0; }
void TServiceModule::StoreChecksumsSet(Variant& Value) { burner->StoreChecksums = Value == Variant(1); }

void TServiceModule::LogChecksumList() {
  if (!burner->StoreChecksums) return;
  if (burner->ChecksumListEntry())
    AddLogLine("Контрольные суммы файлов (SHA-256) записываются в скрытый файл SHA256SUMS в корне.");
  else
    AddLogLine("Контрольные суммы не записываются: в корне записи уже есть SHA256SUMS или нет места для еще одного "
               "файла.");
}

uint16_t TServiceModule::SpeedFromText(const std::string& text, uint16_t discType) {
  return recording::WriteSpeedFromText(text, discType);
}

// ---- Lists ----

bool TServiceModule::CheckListText(const std::string& text) {
  WriteList = WithBackslashes(SplitLines(CommasToLineBreaks(Without(text, "\";"))));
  if (WriteList.empty()) return false;
  return !LogMissingSources();
}

// Every item of WriteList that is neither a file nor a folder, named in
// the log (and the first one kept as the operation's cause); true when
// there was one.
bool TServiceModule::LogMissingSources() {
  bool missing = false;
  for (const std::string& item : WriteList) {
    if (Exists(item)) continue;
    const std::string line = kMissingSource + item + kQuote + ".";
    AddLogLine(line);
    NoteCause(line);
    missing = true;
  }
  return missing;
}

void TServiceModule::PrepareBurnList() {
  ParamError = false;
  const std::string text = JoinLines(BurnListText);
  if (text.empty() || VolumeLabel.empty()) {
    ParamError = true;
    return;
  }
  if (!CheckListText(text)) ParamError = true;
}

void TServiceModule::PrepareImageList(ImageJob job) {
  ParamError = false;
  if (job == ImageJob::CreateImage) {
    const std::string text = JoinLines(ImageListText);
    if (text.empty() || ImageNameParam.empty()) {
      ParamError = true;
      return;
    }
    WriteList = WithBackslashes(SplitLines(CommasToLineBreaks(Without(text, "\""))));
    AddLogLine("К записи на компакт-диск: " + JoinLines(WriteList));
    if (LogMissingSources()) {
      ParamError = true;
      return;
    }
    ImageFileName = Without(ImageNameParam, "\",");
    AddLogLine("Файл образа *.ISO: " + ImageFileName);
  }
  if (ImageFileName.empty()) ParamError = true;
}

// The listing of an image's compilation keeps small files' bytes (where an
// open is dear, under Wine a round trip to its server for every open and
// close, a file of a few KiB costs its opens more than its bytes: read
// while the listing checks that it opens, it is opened once, not twice, and
// the image holds it as it was then, at its listed size). An image is
// written as soon as it is listed; a disc session, which may run for many
// minutes, reads every file at its turn.
void TServiceModule::FillCompilation(CompilationFor purpose) {
  burner->ListingContentsBudget = purpose == CompilationFor::Image ? TBurner::kImageListingContentsBudget : 0;
  if (purpose == CompilationFor::Burn) {
    PrepareBurnList();
    if (ParamError) {
      AddLogLine(kParamError);
      return;
    }
  }
  InsertWriteList(true);
}

void TServiceModule::InsertWriteList(bool logLines) {
  for (const std::string& item : WriteList) {
    if (platform::DirectoryExists(item)) {
      burner->LastFolderOnly = true;
      if (logLines) AddLogLine("К записи данные: " + std::string(kQuote) + LastNameComponent(item) + kQuote);
      burner->InsertDir("\\", item, "*.*", 63, true, true, false);
    } else if (logLines) {
      AddLogLine("К записи данные: " + std::string(kQuote) + FileNamePart(item) + kQuote);
    }
    burner->InsertFile("\\", item, false);
  }
  // What the compilation refused would otherwise be missing from the backup
  // without a word: each refused entry gets its own log line.
  if (logLines)
    for (const TRefusedEntry& refused : burner->RefusedEntries) AddLogLine(RefusalLogText(refused));
}

// ---- EstimateSize ----

// The size of the session a BurnDisc of the list would write to the disc in
// the current drive, in MB (2^20 bytes, two decimals), counted as the burn
// counts it before it starts: every file in whole blocks, the descriptors,
// path tables and both directory trees, the padding the disc type asks for.
// Nothing is written. -1 while a recording runs (the compilation is the
// running session's) or when an item of the list does not exist.
void TServiceModule::EstimateSizeExecute(std::vector<Variant>& Params, Variant& Ret) {
  Ret = Variant(-1.0);
  if (recording::RecordingBusy() || Burning || BurningISO || CreatingISO) {
    AddLogLine(kBusyRefused);
    return;
  }
  burner->ClearCompilation(65535, 8191);
  burner->ListingContentsBudget = 0;
  if (!CheckListText(JoinLines(SplitLines(Params.at(0).ToText())))) {
    AddLogLine(kParamError);
    return;
  }
  InsertWriteList(false);
  const std::string notRead = CarryEarlierFiles();
  if (!notRead.empty()) {
    AddLogLine("Размер данных не посчитан: " + notRead);
    return;
  }
  recording::MeasureDiscSession(*burner);
  const int64_t blocks = recording::SessionBlocksOnDisc(burner->ImageBlocksToWrite(), burner->GetDiscType());
  const double mb = std::round(double(blocks) * 2048.0 / 1048576.0 * 100.0) / 100.0;
  AddLogLine("Размер данных для записи: " + platform::FormatFloat("0.00", mb) + " MB (блоков: " +
             std::to_string(blocks) + ").");
  Ret = Variant(mb);
}

// The bytes of the files the compilation took from WriteList: what it
// refused is not written, and a second walk of the folders could count
// what the compilation never enters (a link that leads back into the tree).
uint64_t TServiceModule::WriteListSize() {
  uint64_t total = 0;
  for (int32_t i = 0; i < ::FileCount; ++i) {
    const TFileEntry* e = FileTable[size_t(i)];
    if (e && !e->IsFolder() && !e->Carried) total += uint64_t(e->IsoSize);
  }
  return total;
}

// ---- BurnDisc ----

void TServiceModule::BurnDiscExecute(std::vector<Variant>& Params, Variant& Ret) {
  IdleUnlessStarted idleOnError(*this);
  if (recording::RecordingBusy()) {
    AddLogLine(kBusyRefused);
    return;
  }
  OperationScope operation(*this, Ret);
  WriteFinished = false;
  Position = 0;  // the command's own progress, not the last session's
  if (NoDriveListed(*burner)) {
    Burning = false;
    AddLogLine(kAspiError);
    Ret = kAspiError;
    return;
  }
  // The disc is looked for in the drive the burn is for, not in another
  // one a query selected before. (No line names none: the burn's own
  // parameter check answers that.)
  DeviceName = Params.at(2).ToText();
  if (!DeviceName.empty() && DeviceName != burner->CurrentDevice) burner->SetDevice(DeviceName);
  if (burner->GetDiscUsedBlocks() == 0 && burner->GetDiscFreeBlocks() == 0) {
    Burning = false;
    // A name no listed drive has is no empty tray: the log says so.
    if (!DeviceName.empty() && !ListedDrive(*burner, DeviceName)) {
      const std::string line = "Привод " + DeviceName + " не найден.";
      AddLogLine(line);
      NoteCause(line);
    }
    Ret = kTrayEmpty;
    return;
  }
  burner->ClearCompilation(65535, 8191);
  BurnListText = SplitLines(Params.at(0).ToText());
  VolumeLabel = Params.at(1).ToText();
  SpeedText = Params.at(3).ToText();
  RunBurn(Ret);
}

// The label, drive and speed the script gave, each with its log line.
void TServiceModule::ApplyDiscSettings() {
  burner->IdVolume = VolumeLabel;
  AddLogLine("Имя диска: " + std::string(kQuote) + burner->IdVolume + kQuote + ";");
  burner->SetDevice(DeviceName);
  AddLogLine("Устройство записи: " + DeviceName + kQuote + ";");
  burner->SetWriteSpeed(SpeedFromText(SpeedText, burner->GetDiscType()));
  AddLogLine("Скорость записи: " + SpeedText + kQuote + ";");
  ProcessMessages();
}

void TServiceModule::RunBurn(Variant& Ret) {
  // A file of 4 GiB or more fits no CD: it is refused with its line, and
  // the rest is burnt as before; other discs take it in several sections.
  burner->LargestFileBytes = TBurner::LargestFileOn(burner->GetDiscType());
  FillCompilation(CompilationFor::Burn);
  ApplyDiscSettings();
  if (ParamError) {
    AddLogLine(kParamError);
    return;
  }
  DiscCapacityMB = NominalCapacityMB(*burner, burner->GetDiscType());
  AddLogLine("Размер диска: " + std::to_string(DiscCapacityMB) + " MB;");
  // A session an aborted burn left open is closed now, so that the space in
  // use counts the room its close takes.
  recording::CloseAbandonedSession(*burner);
  // The space in use on an overwritable disc is read from it: a read that
  // fails ends the burn with its text, not with a figure.
  device::VolumeSearch volume;
  const uint32_t usedBlocks = burner->GetDiscUsedBlocks(&volume);
  if (recording::RefuseUnreadDisc(*burner, volume)) return;
  const std::string notRead = CarryEarlierFiles();
  if (!notRead.empty()) {
    recording::RefuseBurn(*burner, notRead);
    return;
  }
  const int64_t usedMB = std::llround(double(usedBlocks) * 2048.0 / 1048576.0);
  const int64_t toWriteMB = int64_t(WriteListSize() / 1024000);
  ProcessMessages();
  AddLogLine("Использовано на компакт-диске: " + std::to_string(usedMB) + " MB;");
  AddLogLine("К записи на компакт-диск: " + std::to_string(toWriteMB) + " MB;");
  // The nominal capacity with its margin, and the session's own blocks (every file rounded up to whole blocks, the
  // descriptors, path tables and directories) against what the disc has
  // left, before anything is recorded: a write-once disc that runs full
  // halfway is left with an open session nothing can read.
  // The block count is held against write-once media only: on DVD+RW,
  // DVD-RAM and restricted-overwrite DVD-RW the drive's track is the area
  // formatted so far, which a quick-formatted DVD-RW grows as it is written,
  // and a session that does not fit there spoils nothing.
  recording::MeasureDiscSession(*burner);
  LogChecksumList();
  const uint16_t discType = burner->GetDiscType();
  const bool overwritable = IsOverwritableDisc(discType);
  // A closed write-once disc takes nothing more: named before its space,
  // which would only say that the data does not fit.
  if (!overwritable && burner->GetDiscStatus() == mmc::kDiscStatusComplete) {
    AddLogLine(kDiscComplete);
    NoteCause(kDiscComplete);
  }
  const int64_t needed = recording::SessionBlocksOnDisc(burner->ImageBlocksToWrite(), discType);
  if (usedMB + toWriteMB >= int64_t(DiscCapacityMB) - 20 ||
      (!overwritable && needed > int64_t(burner->GetDiscFreeBlocks()))) {
    AddLogLine(kNoSpace);
    AskOrDecide(kNoSpace, kCaptionError, platform::kBoxYesNo | platform::kBoxIconWarning | platform::kBoxDefault2,
                platform::kAnswerNo);
    if (Unattended()) Ret = kNoSpace;
    return;
  }
  if (burner->DirectoryCount() == 0 && burner->EntryCount() == 0) {
    AddLogLine("Список данных для записи пуст. Определите необходимые");
    AddLogLine("данные для копирования на компакт-диск.");
    return;
  }
  progressTimer.SetEnabled(true);
  AddLogLine("Происходит запись.");
  Burning = true;
  ProcessMessages();
  if (recording::BurnCompilation(*burner)) ProcessMessages();
  LogStalledSource();
}

// A source whose read does not come back held the start: the session
// waits for it in the background, where AbortOperation can end it.
void TServiceModule::LogStalledSource() {
  const std::string file = recording::UnprimedSourceFile();
  if (!file.empty())
    AddLogLine("Файл не читается: \"" + file + "\". Запись ждет его данных; операцию можно прервать.");
}

// ---- CreateISO ----

void TServiceModule::CreateISOExecute(std::vector<Variant>& Params, Variant& Ret) {
  IdleUnlessStarted idleOnError(*this);
  if (recording::RecordingBusy()) {
    AddLogLine(kBusyRefused);
    return;
  }
  OperationScope operation(*this, Ret);
  WriteFinished = false;
  Position = 0;  // the command's own progress, not the last session's
  burner->ClearCompilation(65535, 8191);
  ImageListText = SplitLines(Params.at(0).ToText());
  ImageNameParam = Params.at(1).ToText();
  PrepareImageList(ImageJob::CreateImage);
  if (ParamError) {
    NoteCause(kParamError);
    return;
  }
  if (WriteList.empty()) {
    AddLogLine("Список файлов для создания образа *.ISO пуст.");
    ParamError = true;
    return;
  }
  if (ImageFileName.empty()) {
    AddLogLine("Файл для записи образа ISO не выбран.");
    ParamError = true;
    return;
  }
  // Unattended, the name's case does not matter (a job's "ARHIV.ISO").
  const std::string extension = ExtensionOf(ImageFileName);
  if (extension != ".iso" && !(Unattended() && ComparablePath(extension) == ".ISO")) {
    AddLogLine(kNotIsoFile);
    AskOrDecide(kNotIsoFile, kCaptionWarning, platform::kBoxYesNo | platform::kBoxIconWarning, platform::kAnswerNo);
    if (Unattended()) Ret = kNotIsoFile;
    return;
  }
  if (platform::FileExists(ImageFileName)) {
    // An image written over one of its own sources would be read while it
    // is rewritten, and a write that fails then removes it: the source is
    // lost and no image is made.
    if (IsListedData(ImageFileName, WriteList)) {
      AddLogLine(kImageIsSource);
      ParamError = true;
      return;
    }
    AddLogLine(kOverwrite);
    const int unattendedAnswer = OverwriteISO ? platform::kAnswerYes : platform::kAnswerNo;
    if (AskOrDecide(kOverwrite, kCaptionWarning, platform::kBoxYesNo | platform::kBoxIconWarning, unattendedAnswer) !=
        platform::kAnswerYes) {
      // Unattended, the image is not made (OverwriteISO 0): a failure the
      // script learns of. A person who said no stopped it.
      if (Unattended())
        Ret = kOverwrite;
      else
        EndOperation(kResultAborted, kOverwrite);
      return;
    }
  }
  CreatingISO = true;
  progressTimer.SetEnabled(true);
  burner->ClearCompilation(600000, 20000);
  FillCompilation(CompilationFor::Image);
  if (burner->DirectoryCount() == 0 && burner->EntryCount() == 0) {
    CreatingISO = false;
    progressTimer.SetEnabled(false);
    return;
  }
  AddLogLine("Добавление директорий / папок к образу ISO завершено.");
  ProcessMessages();
  AddLogLine("Начало записи образа ISO...");
  progressTimer.SetEnabled(true);
  burner->BuildLayout();
  LogChecksumList();
  recording::SaveISOImage(*burner, ImageFileName);
  LogStalledSource();
}

// ---- BurnISO ----

void TServiceModule::BurnISOExecute(std::vector<Variant>& Params, Variant& Ret) {
  IdleUnlessStarted idleOnError(*this);
  if (recording::RecordingBusy()) {
    AddLogLine(kBusyRefused);
    return;
  }
  OperationScope operation(*this, Ret);
  WriteFinished = false;
  Position = 0;  // the command's own progress, not the last session's
  burner->ClearCompilation(65535, 8191);
  ImageFileName = Params.at(0).ToText();
  VolumeLabel = Params.at(1).ToText();
  DeviceName = Params.at(2).ToText();
  SpeedText = Params.at(3).ToText();
  BurningISO = true;
  PrepareImageList(ImageJob::BurnImage);
  if (ParamError) {
    NoteCause(kParamError);
    BurningISO = false;
    return;
  }
  progressTimer.SetEnabled(true);
  AddLogLine("Сейчас будет проведена запись образа *.ISO.\r\nФайл для записи: " + std::string(kQuote) +
             FileNamePart(ImageFileName) + kQuote + ".");
  uint32_t size = 0, free = 0;
  burner->ReadBufferCapacity(size, free);
  ApplyDiscSettings();
  AddLogLine("Начата операция записи образа ISO.");
  recording::BurnISOImage(*burner, ImageFileName);
}

// ---- EraseDisc ----

void TServiceModule::EraseDiscExecute(std::vector<Variant>& Params, Variant& Ret) {
  IdleUnlessStarted idleOnError(*this);
  // A refused erase is no operation of its own: the one that runs goes on.
  std::optional<OperationScope> operation;
  if (!recording::RecordingBusy()) operation.emplace(*this, Ret);
  if (!burner->ASPIInitialized() || NoDriveListed(*burner)) {
    Ret = kAspiError;
    return;
  }
  if (recording::RecordingBusy()) {
    AddLogLine(kBusyRefused);
    return;
  }
  // A write-once disc is named as such: it is in the drive, and no erase
  // will ever take it.
  const uint16_t eraseType = burner->GetDiscType();
  if (IsWriteOnceOnly(eraseType)) {
    const std::string line = "Диск " + DiscTypeName(eraseType) + " записывается однократно: стереть его нельзя.";
    AddLogLine(line);
    Ret = Variant(line);
    return;
  }
  if (!burner->IsDiscErasable() && eraseType != dtDVDRAM) {
    Ret = kNotErasable;
    return;
  }
  Ret = kConditionsChecked;
  // The mode is compared before the progress timer starts: a mode that
  // cannot be compared (a text that is no number) fails the method, and
  // must not leave the timer running with nothing to end it.
  const Variant& mode = Params.at(0);
  int blanking = -1;
  for (int candidate : {0, 1, 2})
    if (blanking < 0 && mode == Variant(int32_t(candidate))) blanking = candidate;
  progressTimer.SetEnabled(true);
  burner->SetWriteSpeed(0);
  bool started = false;
  if (blanking >= 0) started = recording::StartErase(*burner, static_cast<uint8_t>(blanking));
  // Nothing runs (another mode, or a drive that did not become ready): the
  // progress timer would only turn the last session's figures into a
  // finalizing state that nothing ends.
  if (!started && !burner->Erasing) {
    progressTimer.SetEnabled(false);
    NoteCause(blanking < 0 ? kParamError : kEraseNotStarted);
  }
  ProcessMessages();
}

// ---- AbortOperation ----

void TServiceModule::AbortOperationExecute(std::vector<Variant>& Params, Variant& Ret) {
  if (OperationBusy) AbortRequested = true;
  recording::AbortWriting();
  recording::AbortDiscCheck();
  recording::AbortRestore();
  Ret = kAborted;
  if (Params.at(0) == Variant(1)) ejectcd.OpenForEveryCdRomLetter();
}
