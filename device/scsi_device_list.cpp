// The device list: host adapters, INQUIRY of every address, device lines,
// selection of a unit with the known-drive list, and drive letters.
#include <cstring>
#include <string>

#include "device/transport.h"
#include "device/texts.h"
#include "device/passthrough_emulation.h"
#include "device/scsi_device.h"
#include "platform/passthrough.h"

namespace {

constexpr uint8_t kCdDvdDevice = 0x05;
constexpr uint8_t kWormDevice = 0x04;
constexpr uint8_t kNoDiskInfo = 0x80;

// Blanks, control characters and zero bytes go from both ends; the unsigned cast keeps bytes from
// 80h up. Inner blanks stay.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Up to 16 characters, stopping at the first zero byte.
std::string FixedText(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Zero bytes and padding are copied too, so columns keep their width. The caller keeps from +
// count within the 131 bytes.
std::string Field(const std::array<uint8_t, 131>& inquiry, size_t from, size_t count) {
  return std::string(reinterpret_cast<const char*>(inquiry.data() + from), count);
}

// Takes the whole first INQUIRY byte, qualifier bits included: 05h passes, 25h does not, and
// neither does a reply still zeroed.
bool IsListedType(uint8_t peripheral) { return peripheral == kCdDvdDevice || peripheral == kWormDevice; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The address at the start of a device line: "a:t:l" in decimal, as the
// scan writes it, each part 0 to 255. A unit on adapter 10 or beyond (the
// pass-through emulation numbers adapters by the system's SCSI ports) has
// a line that the three single digits at positions 1, 3 and 5 would read
// as another unit or as no address at all.
bool ParseDecimalAddress(const std::string& line, uint8_t& a, uint8_t& t, uint8_t& l) {
  size_t pos = 0;
  uint8_t* parts[3] = {&a, &t, &l};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= line.size() || line[pos] != ':') return false;
      ++pos;
    }
    const size_t start = pos;
    unsigned value = 0;
    while (pos < line.size() && IsDigit(line[pos]) && pos - start < 3) value = value * 10 + unsigned(line[pos++] - '0');
    // One to three digits up to 255 per part; a fourth digit fails the line. Parts stored before a
    // failure stay changed. Text after the third part is not looked at, so "10:3:0,D: ..." gives
    // 10, 3 and 0.
    if (pos == start || value > 255 || (pos < line.size() && IsDigit(line[pos]))) return false;
    *parts[i] = static_cast<uint8_t>(value);
  }
  return true;
}

}  // namespace

// Overwrites HostAdapterCount on each call and leaves the adapter's identifiers in haRecord_. A
// reported count of 0 is taken as 7; a failed request leaves FFh, which ScanDevices reads as no
// adapters.
void TSCSIDevice::HostAdapterInquiry(uint8_t adapter) {
  std::memset(&haRecord_, 0, sizeof haRecord_);
  haRecord_.hdr.SRB_Cmd = aspi::SC_HA_INQUIRY;
  haRecord_.hdr.SRB_HaId = adapter;
  aspi::SendCommand(&haRecord_);
  if (haRecord_.hdr.SRB_Status == aspi::SS_COMP)
    HostAdapterCount = haRecord_.HA_Count == 0 ? 7 : haRecord_.HA_Count;
  else
    HostAdapterCount = 0xFF;
}

// Selects each address in turn, because GetDriveLetter works on the selected unit, and puts the
// earlier selection back at the end.
void TSCSIDevice::ScanDevices() {
  DeviceList.clear();
  const uint8_t savedAdapter = adapter_, savedTarget = target_, savedLun = lun_;
  lun_ = 0;
  if (DoDebug) DebugMsg(">>> " + aspi::TransportName(), 1);

  // Read once, because HostAdapterInquiry rewrites HostAdapterCount inside the loop. The signed
  // cast turns FFh into -1, so the loop then does not run.
  const int adapters = static_cast<int8_t>(HostAdapterCount);
  for (int a = 0; a < adapters; ++a) {
    HostAdapterInquiry(static_cast<uint8_t>(a));
    const std::string id = Trim(FixedText(haRecord_.HA_Identifier, 16));
    if (DoDebug) DebugMsg(">>> " + FixedText(haRecord_.HA_ManagerId, 16) + " (" + id + ")", 1);
    for (uint8_t t = 0; t < 8; ++t) {
      for (uint8_t l = 0; l < 8; ++l) {
        SelectAddress(static_cast<uint8_t>(a), t, l);
        inquiry_.fill(0);
        if (!Inquiry() || !IsListedType(inquiry_[0])) continue;
        const char letter = GetDriveLetter();
        // Gives "1:0:0,D: " and 28 characters of vendor, product and revision, or "?:" for an
        // unknown letter. SetDevice parses the address back from the start of this line.
        std::string line = std::to_string(a) + ":" + std::to_string(t) + ":" + std::to_string(l) + "," +
                           (letter == 0 ? std::string("?:") : std::string(1, letter) + ":") + " " +
                           Field(inquiry_, 8, 8) + Field(inquiry_, 16, 16) + Field(inquiry_, 32, 4);
        if (inquiry_[0] == kWormDevice) line += " (not supported)";
        DeviceList.push_back(line);
      }
    }
  }
  SelectAddress(savedAdapter, savedTarget, savedLun);
}

// Control characters in bytes 8 to 55 become blanks, so the names compared in ApplyKnownDriveList
// hold no zero bytes. On false, nothing was blanked.
bool TSCSIDevice::ReadDeviceIdentity() {
  ReadCapabilities();
  if (!Inquiry()) return false;
  for (size_t i = 8; i <= 55; ++i)
    if (inquiry_[i] < 0x20) inquiry_[i] = ' ';
  return true;
}

// Every flag is assigned on each call, so no quirk carries over from the drive selected before.
void TSCSIDevice::ApplyKnownDriveList() {
  const std::string product = Trim(Field(inquiry_, 16, 16));
  std::string vendor = Trim(Field(inquiry_, 8, 8));
  if (vendor.size() < 3) vendor = "     ";
  const std::string rawProduct = Field(inquiry_, 16, 16);

  UnderrunQuirk = product == "CD-W512EB";
  LinkSizeQuirk = product == "CRX175E" || product == "CD-RW  CRX800E";
  SlowReadyFamily = StartsWith(product, "UJDA") || StartsWith(vendor, "TDK");
  ImmediateSessionClose = product != "CDRW321040X";
  // Compared untrimmed: both literals have the full 16 characters of the field, closing blank
  // included.
  SlowReadyDrive = rawProduct == "DVD-RW  DVR-103 " || rawProduct == "DVD-RW  DVR-104 ";
}

void TSCSIDevice::SetDevice(const std::string& deviceLine) {
  auto reject = [this]() {
    DebugMsg(device_text::kInvalidDeviceId, 0);
    CurrentDevice.clear();
    Deselect();
  };
  // The shortest address, "0:0:0", has five characters, which also makes index 4 valid below. An
  // empty line deselects without a message.
  if (deviceLine.size() < 5) {
    if (!deviceLine.empty()) DebugMsg(device_text::kInvalidDeviceId, 0);
    Deselect();
    CurrentDevice.clear();
    return;
  }
  uint8_t adapter = 0, target = 0, lun = 0;
  if (!ParseDecimalAddress(deviceLine, adapter, target, lun)) {
    // Any other line: one digit each at positions 1, 3 and 5.
    if (!IsDigit(deviceLine[0]) || !IsDigit(deviceLine[2]) || !IsDigit(deviceLine[4])) {
      reject();
      return;
    }
    // A line such as "1-2-3" gets here. All three are assigned, since the failed parse may have
    // filled some of them.
    adapter = static_cast<uint8_t>(deviceLine[0] - '0');
    target = static_cast<uint8_t>(deviceLine[2] - '0');
    lun = static_cast<uint8_t>(deviceLine[4] - '0');
  }
  SelectAddress(adapter, target, lun);
  CurrentDevice = deviceLine;
  // A unit that does not answer must not be taken for the one asked before.
  inquiry_.fill(0);
  // The result is not needed: a reply still zeroed has type 0, which the next check rejects,
  // undoing the selection.
  ReadDeviceIdentity();
  if (!IsListedType(inquiry_[0])) {
    reject();
    return;
  }
  // The quirk flags are set before OnDeviceChange runs; the write types are probed only after it
  // returns.
  ApplyKnownDriveList();
  if (OnDeviceChange) OnDeviceChange(this);
  DetectWriteTypes();
}

// Outside the emulation, opens B: to Z: in turn and returns the first letter whose SCSI address
// matches the selected unit. Failing that, it asks the transport for a drive number; zero means no
// letter.
char TSCSIDevice::GetDriveLetter() {
  if (aspi::TransportName() == aspi::kEmulationTransport) return spti::DriveLetter(adapter_, target_, lun_);

  for (char letter = 'B'; letter <= 'Z'; ++letter) {
    const std::string path = std::string("\\\\.\\") + letter + ":";
    platform::DeviceHandle h = platform::OpenDevice(path, platform::DeviceOpen::ReadWriteShareReadWrite);
    if (h == platform::kInvalidDevice) h = platform::OpenDevice(path, platform::DeviceOpen::ReadOnlyShareRead);
    if (h == platform::kInvalidDevice) continue;
    aspi::SCSI_ADDRESS address;
    std::memset(&address, 0, sizeof address);
    address.Length = sizeof address;
    uint32_t returned = 0;
    const bool ok = platform::DeviceControl(h, aspi::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address,
                                            sizeof address, &returned);
    platform::CloseDevice(h);
    // Port and target only: units on other LUNs of the same target share its letter.
    if (ok && address.PortNumber == adapter_ && address.TargetId == target_) return letter;
  }
  const uint8_t index = GetDiskInfoDrive(adapter_, target_, lun_);
  // Drive number 0 is A:, so 3 gives D:.
  if (index != kNoDiskInfo) return static_cast<char>('A' + index);
  return '\0';
}

uint8_t TSCSIDevice::GetDiskInfoDrive(uint8_t adapter, uint8_t target, uint8_t lun) {
  aspi::SRB_GetDiskInfo srb;
  std::memset(&srb, 0, sizeof srb);
  srb.hdr.SRB_Cmd = aspi::SC_GET_DISK_INFO;
  srb.hdr.SRB_HaId = adapter;
  srb.SRB_Target = target;
  srb.SRB_Lun = lun;
  aspi::SendCommand(&srb);
  return srb.hdr.SRB_Status == aspi::SS_COMP ? srb.SRB_Int13HDriveInfo : kNoDiskInfo;
}
