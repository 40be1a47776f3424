// Drive and disc queries: load and unload the transport, list the units,
// select one, describe its abilities and speeds and the disc in it. Every
// text and number format here is what scripts parse.
//
// No query talks to the drive while a burn or an erase runs: the engine's
// threads own the drive then (a space query would otherwise send a write
// parameters page in the middle of a recording). The queries answer with
// the values of a drive that does not answer instead.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/scsi_device.h"
#include "image/burner.h"
#include "platform/regional.h"
#include "recording/disc_sessions.h"
#include "recording/session_restore.h"
#include "recording/speed_text.h"
#include "recording/verification.h"
#include "service/service_module.h"

namespace {

constexpr int kDriveReportLast = 20;
// With FullDriveReport 1 the report goes on with the double-layer DVDs and BD.
constexpr int kFullDriveReportLast = 27;
constexpr uint32_t kWritesCdR = 0x200, kWritesDvdR = 0x1000, kWritesDvdRam = 0x4000;

const char* const kDiscTypeNames[kDiscTypeCount] = {
    "Неопределен", "CD-ROM", "CD-R",   "CD-RW",  "DVD-ROM",  "DVD-R",  "DVD-RAM", "DVD-RW",
    "DVD-RW",      "DVD-RW", "DVD+RW", "DVD+R", "DDCD-ROM", "DDCD-R", "DDCD-RW", "DVD+R DL",
    "DVD-R DL",    "BD-R",   "BD-RE"};

// The list entry a script asked for; an index outside the list fails the method.
const std::string& Entry(const TStringList& list, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return list[static_cast<size_t>(index)];
}

std::string SupportText(uint32_t mask, uint32_t bit) {
  return (mask & bit) ? " Поддерживается" : " Не поддерживается";
}

std::string Megabytes(double blocks) { return platform::FormatFloat("#,##0.00 MB", blocks * 2048.0 / 1048576.0); }

// The decimal text of value, preceded by pad repeated up to width characters.
std::string PadLeft(size_t width, const std::string& pad, uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = digits.size(); i < width; ++i) out += pad;
  return out + digits;
}

std::string DiscStatusText(int16_t status) {
  if (status == -1) return "Статус диска не определен";
  if (status == 2) return "Диск финализирован";
  return "Диск не финализирован";
}

}  // namespace

// A burn of a compilation or an image, an erase, or a check owns the drive.
static bool DriveBusy(const TServiceModule& m) {
  return m.Burning || m.BurningISO || m.burner->Erasing || recording::VerificationRunning() ||
         recording::RestoreRunning();
}

// ---- Transport ----

void TServiceModule::InitializeASPIExecute(std::vector<Variant>& Params, Variant& Ret) {
  if (burner->ASPIInitialized()) return;
  burner->InitASPI(true, "");
  Ret = Variant(int32_t(burner->ASPIInitialized() ? 1 : 0));
  SelectFirstDevice();
}

void TServiceModule::DeInitializeASPIExecute(std::vector<Variant>& Params, Variant& Ret) {
  // The write and erase threads still send through the transport.
  if (DriveBusy(*this)) {
    Ret = Variant(int32_t(1));
    return;
  }
  Ret = Variant(int32_t(burner->DoneASPI() ? 0 : 1));
}

void TServiceModule::SelectFirstDevice() { burner->SetDevice(Entry(burner->DeviceList, 0)); }

// ---- Device list ----

void TServiceModule::CheckDrivesExecute(std::vector<Variant>& Params, Variant& Ret) {
  Ret = Variant(Entry(burner->DeviceList, Params.at(0).ToInteger()));
}

void TServiceModule::DrivesCountExecute(std::vector<Variant>& Params, Variant& Ret) {
  Ret = Variant(int32_t(burner->DeviceList.size()));
}

void TServiceModule::IsWorkDriveExecute(std::vector<Variant>& Params, Variant& Ret) {
  const std::string line = Params.at(0).ToText();
  if (!DriveBusy(*this)) burner->SetDevice(line);
  Ret = Variant(int32_t((burner->CapabilityMask() & (kWritesCdR | kWritesDvdR | kWritesDvdRam)) ? 1 : 0));
}

void TServiceModule::FullDriveReportGet(Variant& Value) { Value = FullDriveReport ? 1 : 0; }
void TServiceModule::FullDriveReportSet(Variant& Value) { FullDriveReport = Value == Variant(1); }

void TServiceModule::CurrentDeviceGet(Variant& Value) { Value = Variant(burner->CurrentDevice); }

// ---- Drive report ----

void TServiceModule::BuildDriveReport() {
  const uint32_t m = burner->CapabilityMask();
  DriveReport.clear();
  DriveReport.push_back("Информация \"Arkadisk:1С\" устройство:");
  DriveReport.push_back("Рабочее устройство:= " + burner->CurrentDevice + ";");
  DriveReport.push_back("Максимальная скорость записи:= " + platform::FormatFloat("0 KB/s", burner->DeviceMaxWriteSpeed));
  DriveReport.push_back("Максимальная скорость чтения:= " + platform::FormatFloat("0 KB/s", burner->DeviceMaxReadSpeed));
  DriveReport.push_back("Чтение CD-R:= " + SupportText(m, 0x1));
  DriveReport.push_back("Чтение CD-RW:= " + SupportText(m, 0x2));
  DriveReport.push_back("Чтение DVD:= " + SupportText(m, 0x8));
  DriveReport.push_back("Чтение DVD-R:= " + SupportText(m, 0x10));
  DriveReport.push_back("Чтение DVD-RW:= " + SupportText(m, 0x20));
  DriveReport.push_back("Чтение DVD-RAM:= " + SupportText(m, 0x40));
  DriveReport.push_back("Чтение DVD+R:= " + SupportText(m, 0x80));
  DriveReport.push_back("Чтение DVD+RW:= " + SupportText(m, 0x100));
  DriveReport.push_back("Запись CD-R:= " + SupportText(m, 0x200));
  DriveReport.push_back("Запись CD-RW:= " + SupportText(m, 0x400));
  DriveReport.push_back("Запись DVD-R:= " + SupportText(m, 0x1000));
  DriveReport.push_back("Запись DVD-RW:= " + SupportText(m, 0x2000));
  DriveReport.push_back("Запись DVD+R:= " + SupportText(m, 0x8000));
  DriveReport.push_back("Запись DVD+RW:= " + SupportText(m, 0x10000));
  DriveReport.push_back("Запись DVD-RAM:= " + SupportText(m, 0x4000));
  DriveReport.push_back("Запись TEST:= " + SupportText(m, 0x800));
  DriveReport.push_back("Тест перезаписи:= " + SupportText(m, 0x40000));
  if (!FullDriveReport) return;
  DriveReport.push_back("Чтение DVD+R DL:= " + SupportText(m, cap::ReadDVDPlusRDL));
  DriveReport.push_back("Чтение BD-R:= " + SupportText(m, cap::ReadBDR));
  DriveReport.push_back("Чтение BD-RE:= " + SupportText(m, cap::ReadBDRE));
  DriveReport.push_back("Запись DVD+R DL:= " + SupportText(m, cap::WriteDVDPlusRDL));
  DriveReport.push_back("Запись DVD-R DL:= " + SupportText(m, cap::WriteDVDRDL));
  DriveReport.push_back("Запись BD-R:= " + SupportText(m, cap::WriteBDR));
  DriveReport.push_back("Запись BD-RE:= " + SupportText(m, cap::WriteBDRE));
}

void TServiceModule::DriveInfoExecute(std::vector<Variant>& Params, Variant& Ret) {
  const int32_t n = Params.at(0).ToInteger();
  const int last = FullDriveReport ? kFullDriveReportLast : kDriveReportLast;
  if (n > last) {
    Ret = Variant("Значение параметра не может быть больше " + std::to_string(last));
    return;
  }
  BuildDriveReport();
  if (n >= 0) Ret = Variant(Entry(DriveReport, n));
}

// ---- Speeds ----

void TServiceModule::BuildSpeedList(TStringList& list) {
  list.clear();
  list.push_back("Max");
  if (DriveBusy(*this)) return;
  const uint16_t t = burner->GetDiscType();
  const bool cd = IsCDFamily(t);
  // Steps of about half the medium's 1X (a whole 1X on CD).
  const double divisor = recording::SpeedUnitOf(t);
  const int step = cd ? 176 : IsBluRay(t) ? 2247 : 700;
  for (int s = burner->GetMaxWriteSpeed(); s > 0; s -= step) {
    burner->SetWriteSpeed(static_cast<uint16_t>(s));
    const uint16_t c = burner->GetCurrentWriteSpeed();  // what the drive actually took
    const std::string text =
        platform::FormatFloat(cd ? "0X " : "0.0X ", c / divisor) + platform::FormatFloat("(#,##0 KB/s)", c);
    bool listed = false;
    for (const std::string& e : list) listed = listed || e == text;
    if (!listed) list.push_back(text);
  }
}

void TServiceModule::CheckSpeedsExecute(std::vector<Variant>& Params, Variant& Ret) {
  const int32_t n = Params.at(0).ToInteger();
  BuildSpeedList(SpeedList);
  Ret = Variant(Entry(SpeedList, n));
}

void TServiceModule::SpeedsCountExecute(std::vector<Variant>& Params, Variant& Ret) {
  TStringList list;
  BuildSpeedList(list);
  Ret = Variant(int32_t(list.size()));
}

void TServiceModule::WriteSpeedExecute(std::vector<Variant>& Params, Variant& Ret) {
  const int32_t k = Params.at(1).ToInteger();
  TStringList list;
  BuildSpeedList(list);
  Params.at(0) = Variant(int32_t(list.size()));
  if (k < 1) return;  // k - 1 < 0, without the overflow of k - 1 for the lowest integer
  Ret = Variant(Entry(list, k - 1));
}

void TServiceModule::WriteSpeedSet(Variant& Value) {
  // The drive takes 16 bits of kB/s, FFFFh the fastest: a larger request
  // is the fastest too, not its low 16 bits (70000 would become 4464), and
  // a negative one is 0, the maximum, rather than a wrapped speed.
  const int32_t requested = Value.ToInteger();
  const uint16_t speed = requested < 0 ? 0 : requested > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(requested);
  if (DriveBusy(*this)) return;
  burner->SetWriteSpeed(speed);
}

void TServiceModule::CurrentWriteSpeedGet(Variant& Value) {
  Value = Variant(int32_t(DriveBusy(*this) ? 0 : burner->GetCurrentWriteSpeed()));
}

void TServiceModule::DeviceMaxWriteSpeedGet(Variant& Value) {
  Value = Variant(platform::FormatFloat("0 KB/s", burner->DeviceMaxWriteSpeed));
}

void TServiceModule::DeviceMaxReadSpeedGet(Variant& Value) {
  Value = Variant(platform::FormatFloat("0 KB/s", burner->DeviceMaxReadSpeed));
}

// ---- Disc ----

void TServiceModule::DiscTypeGet(Variant& Value) {
  const uint8_t t = DriveBusy(*this) ? 0 : burner->GetDiscType();
  Value = Variant(kDiscTypeNames[t < kDiscTypeCount ? t : 0]);
}

void TServiceModule::DiscTotalSpaceGet(Variant& Value) {
  if (DriveBusy(*this)) {
    Value = Variant(Megabytes(0));
    return;
  }
  const double free = burner->GetDiscFreeBlocks();
  const double used = burner->GetDiscUsedBlocks();
  Value = Variant(Megabytes(free + used));
}

void TServiceModule::DiscFreeSpaceGet(Variant& Value) {
  Value = Variant(Megabytes(DriveBusy(*this) ? 0 : burner->GetDiscFreeBlocks()));
}

// The free space as a number a script can compare (MB of 2^20 bytes, two
// decimals); -1 while a recording runs and the drive is not to be asked.
void TServiceModule::DiscFreeMBGet(Variant& Value) {
  if (DriveBusy(*this)) {
    Value = Variant(-1.0);
    return;
  }
  Value = Variant(std::round(double(burner->GetDiscFreeBlocks()) * 2048.0 / 1048576.0 * 100.0) / 100.0);
}

void TServiceModule::DiscUsedSpaceGet(Variant& Value) {
  Value = Variant(Megabytes(DriveBusy(*this) ? 0 : burner->GetDiscUsedBlocks()));
}

void TServiceModule::DiscStatusGet(Variant& Value) {
  Value = Variant(DiscStatusText(DriveBusy(*this) ? int16_t(-1) : burner->GetDiscStatus()));
}

void TServiceModule::SessionsCountGet(Variant& Value) {
  // Overwritable media count the volumes laid out one after another.
  Value = Variant(int32_t(DriveBusy(*this) ? 0 : recording::SessionsOnDisc(*burner)));
}

void TServiceModule::CheckSessionsExecute(std::vector<Variant>& Params, Variant& Ret) {
  const int32_t n = Params.at(0).ToInteger();
  if (n == 2) {
    char letter = DriveBusy(*this) ? '\0' : burner->GetDriveLetter();
    // An unknown letter (#0 from the library, 7Fh from the emulation) is
    // shown as the device line shows it: a control character in a script's
    // text would cut it short or hide in it.
    if (letter == '\0' || letter == '\x7F') letter = '?';
    Ret = Variant(std::string("Буква компакт-диска:= ") + letter + ":" + "\\");
    return;
  }
  if (n > 2) {
    Ret = Variant("Значение параметра не может быть больше 2");
    return;
  }
  SessionReport.clear();
  const bool busy = DriveBusy(*this);
  if (!busy) {
    TDisc disc;
    burner->GetDiscInfo(disc);
  }
  if (busy || !burner->TestUnitReady(5000)) {
    SessionReport.push_back("Ошибка. Определение дисковых сессий завершилось ");
    SessionReport.push_back("неудачно. Возможно в приводе отсутствует диск.");
  } else {
    const std::vector<TSessionEntry> sessions = burner->GetSessionList();
    if (sessions.empty()) {
      SessionReport.push_back("Количество дисковых сессий = 0.");
    } else {
      for (uint32_t i = 1; i <= sessions.size(); ++i) {
        const TSessionEntry& session = sessions[i - 1];
        // Megabytes of 512 blocks, halves to even.
        const uint64_t mb = static_cast<uint64_t>(std::nearbyint(session.Size / 512.0));
        SessionReport.push_back(PadLeft(3, "0", i) + "\t" + PadLeft(8, " ", session.Start) + "\t" +
                                PadLeft(4, " ", mb) + " Mb");
      }
    }
    const int16_t status = burner->GetDiscStatus();
    SessionReport.push_back(status == -1  ? "Состояние диска не определено."
                            : status == 2 ? "Диск финализирован."
                                          : "Диск не финализирован.");
    burner->SetReleaseHandle(true);
  }
  if (n >= 0) Ret = Variant(Entry(SessionReport, n));
}

