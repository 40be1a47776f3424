#pragma once
// The device object: the selected CD/DVD drive, its device list, its
// capabilities and speeds, and every SCSI command the system sends. The
// burner derives from it.
//
// Threads: commands come from the host's thread and from the write and
// erase threads. A command's outcome goes back to its sender only; the
// object keeps no record of the last command. The write thread brackets
// its command sequences with Lock/Unlock, and the service sends no
// command while a recording or an erase runs.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/aspi_records.h"
#include "device/command_outcome.h"
#include "device/transport.h"
#include "device/volume_search.h"
#include "device/mmc_replies.h"
#include "platform/clock.h"
#include "platform/threads.h"

// ---- Disc type index ----
enum TDiscTypeIndex : uint16_t {
  dtUnknown = 0,
  dtCDROM = 1,
  dtCDR = 2,
  dtCDRW = 3,
  dtDVDROM = 4,
  dtDVDR = 5,
  dtDVDRAM = 6,
  dtDVDRW = 7,
  dtDVDRWRestricted = 8,
  dtDVDRWSequential = 9,
  dtDVDPlusRW = 10,
  dtDVDPlusR = 11,
  dtDDCDROM = 12,
  dtDDCDR = 13,
  dtDDCDRW = 14,
  dtDVDPlusRDL = 15,  // DVD+R double layer
  dtDVDRDL = 16,      // DVD-R dual layer, sequential recording
  dtBDR = 17,         // BD-R in sequential recording mode
  dtBDRE = 18,
};
constexpr uint16_t kDiscTypeCount = 19;
// "UNKNOWN", "CD-ROM", ... for indexes 0..18; "UNKNOWN" beyond.
const std::string& DiscTypeName(uint16_t index);
inline bool IsCDFamily(uint16_t discType) { return discType < 4; }
inline bool IsBluRay(uint16_t discType) { return discType == dtBDR || discType == dtBDRE; }
// DVD+R of either layer count: written and closed alike.
inline bool IsDvdPlusR(uint16_t discType) { return discType == dtDVDPlusR || discType == dtDVDPlusRDL; }
// Media written in place (no sessions of their own): DVD+RW, DVD-RAM,
// restricted-overwrite DVD-RW and BD-RE.
inline bool IsOverwritableDisc(uint16_t discType) {
  return discType == dtDVDPlusRW || discType == dtDVDRWRestricted || discType == dtDVDRAM || discType == dtBDRE;
}
// Write-once media that can never be erased, whatever the drive: the
// double-layer DVDs and BD-R.
inline bool IsWriteOnceOnly(uint16_t discType) {
  return discType == dtDVDPlusRDL || discType == dtDVDRDL || discType == dtBDR;
}

// ---- CapabilityMask bits ----
namespace cap {
constexpr uint32_t ReadCDR = 0x1;
constexpr uint32_t ReadCDRW = 0x2;
constexpr uint32_t ReadMethod2 = 0x4;
constexpr uint32_t ReadDVDROM = 0x8;
constexpr uint32_t ReadDVDR = 0x10 | 0x20;
constexpr uint32_t ReadDVDRAM = 0x40;
constexpr uint32_t ReadDVDPlusRW = 0x80 | 0x100;
constexpr uint32_t WriteCDR = 0x200;
constexpr uint32_t WriteCDRW = 0x400;
constexpr uint32_t TestWrite = 0x800;
constexpr uint32_t WriteDVDR = 0x1000 | 0x2000;
constexpr uint32_t WriteDVDRAM = 0x4000;
constexpr uint32_t WriteDVDPlusRW = 0x8000 | 0x10000;
constexpr uint32_t UnderrunProtection = 0x40000;
// From GET CONFIGURATION: the DVD+R double layer feature (003Bh), its write
// bit; the DVD-R dual layer bit of feature 002Fh; the BD read (0040h) and
// write (0041h) features by the class bitmaps they carry.
constexpr uint32_t ReadDVDPlusRDL = 0x80000;
constexpr uint32_t WriteDVDPlusRDL = 0x100000;
constexpr uint32_t WriteDVDRDL = 0x200000;
constexpr uint32_t ReadBDR = 0x400000;
constexpr uint32_t ReadBDRE = 0x800000;
constexpr uint32_t WriteBDR = 0x1000000;
constexpr uint32_t WriteBDRE = 0x2000000;
}  // namespace cap

// ---- One session of the disc as GetSessionList gives it, in blocks ----
struct TSessionEntry {
  uint32_t Start = 0;
  uint32_t Size = 0;
};

// ---- Disc description filled by GetDiscInfo ----
struct TDisc {
  bool Ready = false;
  uint32_t Capacity = 0;
  uint32_t Size = 0;
  uint32_t BlockSize = 0;
  uint8_t FirstSession = 0;
  uint8_t LastSession = 0;
  uint8_t LastSessionState = 0;
  uint8_t DiscStatus = 0;
  uint16_t Profile = 0;
  std::string TypeName;
  bool Erasable = false;
};

// ---- Module-wide state of the device unit ----
// Every command sends its trace line when on (off in this system).
extern std::atomic<bool> TraceAllCommands;
// Disc type of the selected drive as last stored by the erasable check,
// the image layout, the write thread and the erase.
extern std::atomic<uint16_t> CurrentDiscType;
// Known-drive flags shared by every device object.
extern std::atomic<bool> SlowReadyFamily;
extern std::atomic<bool> ImmediateSessionClose;
// 22-character command names by opcode (the opcode in hex when unnamed).
const std::string& CommandName(uint8_t opcode);

// ---- Events ----
using TOnDebugMsg = std::function<void(void* sender, const std::string& msg, uint8_t type)>;
using TDeviceChangedEvent = std::function<void(void* sender)>;
using TEraseDoneEvent = std::function<void(void* sender, bool withError)>;

constexpr uint8_t kNoAddress = 0xFE;  // adapter/target/LUN of "no drive selected"

// SRB_Flags of the command operations: completion by event, with a direction.
constexpr uint8_t kFlagsNoData = aspi::SRB_EVENT_NOTIFY;                       // 40h
constexpr uint8_t kFlagsDataIn = aspi::SRB_EVENT_NOTIFY | aspi::SRB_DIR_IN;    // 48h
constexpr uint8_t kFlagsDataOut = aspi::SRB_EVENT_NOTIFY | aspi::SRB_DIR_OUT;  // 50h

class TSCSIDevice {
 public:
  explicit TSCSIDevice(void* owner = nullptr);
  virtual ~TSCSIDevice();
  TSCSIDevice(const TSCSIDevice&) = delete;
  TSCSIDevice& operator=(const TSCSIDevice&) = delete;
  void* Owner() const { return owner_; }

  // ---- Debug messages ----
  TOnDebugMsg OnDebugMessage;
  bool DoDebug = false;
  // Raises OnDebugMessage(this, msg, type) when assigned.
  void DebugMsg(const std::string& msg, uint8_t type);

  // ---- Lock taken by the write thread around its command sequences (re-entrant) ----
  void Lock();
  void Unlock();

  // ---- Transport ----
  bool ASPIInitialized() const;
  // Loads the transport (any failure gives False); on success inquires
  // adapter 0 and scans the devices.
  bool InitASPI(bool useSPTI, const std::string& dllPath);
  bool DoneASPI();

  // ---- Command execution ----
  // Sends the record and returns how it ended. Refused (no transport, no
  // drive selected): a transport failure without text, nothing sent, the
  // record untouched.
  device::CommandOutcome ExecuteCommand(aspi::SRB_ExecSCSICmd& srb, int timeoutMs);

  // ---- Command operations ----
  // The bool ones are True exactly when the command completed; those
  // whose senders look at how a failure ended return the outcome (True
  // in a condition exactly when the command completed).
  device::CommandOutcome TestUnitReady(int timeoutMs);
  void RezeroUnit();
  bool RequestSense(void* buf, uint8_t len);
  device::CommandOutcome FormatUnit(uint8_t byte1, const void* data, uint32_t len);
  // BLANK with the immediate bit: the drive takes the command and erases
  // in the background. blankingType: 0 the whole disc, 1 minimal.
  device::CommandOutcome Blank(uint8_t blankingType);
  bool Inquiry();
  bool LoadEject(bool eject);
  bool AllowMediumRemoval(bool allow);
  bool ReadFormatCapacities(uint32_t& blocks, uint32_t& blockLen);
  // The formats READ FORMAT CAPACITIES offers, in its order, and the
  // current or maximum capacity (its Type the descriptor type,
  // mmc::kFormattedMedium or mmc::kUnformattedMedium).
  device::CommandOutcome ReadFormatCapacityList(std::vector<mmc::FormatCapacity>& formats,
                                                mmc::FormatCapacity& current);
  bool ReadCapacity(uint32_t& lastLba, uint32_t& blockLen);
  device::CommandOutcome Read10(uint32_t lba, uint16_t blocks, void* buf, uint32_t len);
  device::CommandOutcome Write10(uint32_t lba, uint16_t blocks, const void* buf, uint32_t len,
                                 uint8_t flags = kFlagsDataOut);
  device::CommandOutcome SynchronizeCache(int timeoutMs, bool immed);
  // len above 255 is refused without sending anything.
  bool ReadTOC(uint8_t format, void* dest, uint32_t len, uint8_t number, bool msf, uint8_t control);
  bool GetConfiguration(uint8_t rt, uint16_t feature, void* dest, uint32_t len);
  device::CommandOutcome ReadDiscInformation(void* buf, uint32_t len);
  bool ReadTrackInformation(uint8_t track);
  bool ReserveTrack(uint32_t blocks);
  bool SendOPCInformation();
  bool ModeSelect10(const void* data, uint32_t len);
  bool ModeSense10(uint8_t page, void* dest, uint32_t clearLen, uint32_t len, bool defaults);
  device::CommandOutcome CloseTrackSession(bool closeTrack, bool immed, bool finalizePlus);
  device::CommandOutcome CloseTrackSessionRaw(bool immed, uint8_t function, uint8_t b3, uint8_t b4, uint8_t b5);
  device::CommandOutcome ReadBufferCapacity(uint32_t& size, uint32_t& free);
  bool SetStreaming(const void* data, uint32_t len);
  bool SetCDSpeed(uint16_t readSpeed, uint16_t writeSpeed);
  bool SendDVDStructure(uint8_t format, const void* data, uint32_t len);
  bool SendDVDTimeStamp(const platform::LocalTime& when);
  // Pass-through transport: keep the drive handle open across commands or not.
  void SetReleaseHandle(bool value);

  // ---- Capabilities and speeds ----
  bool ReadCapabilities();
  bool HasVendorPage30();
  uint16_t GetMaxWriteSpeed();
  uint16_t GetMaxReadSpeed();
  uint16_t GetCurrentWriteSpeed();
  uint32_t CapabilityMask() const { return capabilityMask_; }
  const std::array<uint8_t, 516>& CapabilitiesPage() const { return capsPage_; }
  uint16_t DeviceMaxWriteSpeed = 0;
  uint16_t DeviceMaxReadSpeed = 0;
  uint32_t DeviceBufferSize = 0;
  uint32_t DeviceFreeBufferSize = 0;
  uint16_t ReadSpeed = 0;  // sent only together with a write speed
  uint16_t WriteSpeed() const { return writeSpeed_; }
  // SET CD SPEED (ReadSpeed, value), whatever its result, then stores the value.
  void SetWriteSpeed(uint16_t value);

  // ---- Write parameters and recording settings ----
  bool TestWrite = false;
  bool UnderrunProtection = false;
  bool FinalizeDisc = false;
  // MODE SELECT of the write parameters page for the disc type, with the
  // finalize choice given (the caller's: a thread must not read the
  // setting a script may change meanwhile). Nothing is sent for DVD-RAM.
  bool SetWriteParameters(bool testWrite, bool underrunProtection, uint16_t discType, bool finalizeDisc);
  bool TryWriteType(uint8_t mode);  // 0 raw, 1 session-at-once, 2 track-at-once
  void DetectWriteTypes();
  const mmc::WriteParametersPage& WriteParameters() const { return writePage_; }

  // ---- Erase state (the erase thread sets Erasing and raises OnEraseDone) ----
  std::atomic<bool> Erasing{false};
  TEraseDoneEvent OnEraseDone;

  // ---- Disc, track and session information ----
  device::CommandOutcome RefreshDiscInformation();
  const mmc::DiscInformation& DiscInfo() const { return discInfo_; }
  const mmc::TrackInformation& TrackInfo() const { return trackInfo_; }
  const mmc::AtipReply& Atip() const { return atip_; }
  static uint32_t MSFToBlocks(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames);
  bool WaitUnitReady(int totalMs, int stepMs);
  uint8_t GetDiscType();
  int16_t GetDiscStatus();
  uint16_t GetSessionsCount();
  // The sessions GetSessionsCount counts, in order; session n as READ
  // TRACK INFORMATION of track n describes it (start and size zero where
  // the drive does not answer). Empty when the disc has none.
  std::vector<TSessionEntry> GetSessionList();
  bool IsDiscErasable();
  // The space queries. On an overwritable disc the volume search tells what
  // is in use; when its read fails the whole formatted area counts as used
  // and none as free (a debug message names the read), never a figure that
  // shows room over a backup. GetDiscUsedBlocks hands the search's outcome
  // to *volume when it searched (otherwise *volume stays as it was).
  uint32_t GetDiscUsedBlocks(device::VolumeSearch* volume = nullptr);
  uint32_t GetDiscFreeBlocks();
  // What the disc holds in all, in blocks: the used and the free blocks,
  // on BD-RE the formatted capacity (for a blank one, what a format gives).
  uint32_t GetDiscCapacityBlocks();
  // The ISO 9660 volume at block 16 of the disc (its first primary or
  // supplementary descriptor among blocks 16 to 32). A block read NOT
  // READY, BECOMING READY is read once more after the wait for the drive;
  // a read that still fails is the answer, except LOGICAL BLOCK ADDRESS
  // OUT OF RANGE on a disc reported empty or past the capacity READ
  // CAPACITY gives: nothing is recorded there.
  device::VolumeSearch FindISOVolumeSize();
  void GetDiscInfo(TDisc& disc);

  // ---- Device list and selection ----
  std::vector<std::string> DeviceList;
  std::string CurrentDevice;
  TDeviceChangedEvent OnDeviceChange;
  uint8_t HostAdapterCount = 0xFF;
  void HostAdapterInquiry(uint8_t adapter);
  const aspi::SRB_HAInquiry& HostAdapterRecord() const { return haRecord_; }
  void ScanDevices();
  bool ReadDeviceIdentity();
  void SetDevice(const std::string& deviceLine);
  // Drive letter of the current unit; '\0' when unknown with the library,
  // 7Fh when unknown with the pass-through emulation.
  char GetDriveLetter();
  uint8_t GetDiskInfoDrive(uint8_t adapter, uint8_t target, uint8_t lun);
  const std::array<uint8_t, 131>& InquiryData() const { return inquiry_; }
  bool SlowReadyDrive = false;
  bool UnderrunQuirk = false;
  bool LinkSizeQuirk = false;
  uint8_t CurrentAdapter() const { return adapter_; }
  uint8_t CurrentTarget() const { return target_; }
  uint8_t CurrentLun() const { return lun_; }
  bool DeviceSelected() const { return adapter_ != kNoAddress; }

 protected:
  void SelectAddress(uint8_t adapter, uint8_t target, uint8_t lun) {
    adapter_ = adapter;
    target_ = target;
    lun_ = lun;
  }
  void Deselect() { SelectAddress(kNoAddress, kNoAddress, kNoAddress); }

  // Shared reply areas, reused by every command (no allocation per command).
  uint8_t* DataArea() { return dataArea_.data(); }  // 64 KiB: mode pages, erase writes
  static constexpr size_t kDataAreaSize = 65536;

 private:
  void Trace(const aspi::SRB_ExecSCSICmd& srb, const std::string& errorText);
  device::CommandOutcome Send(aspi::SRB_ExecSCSICmd& srb, int timeoutMs);
  void ApplyKnownDriveList();
  void SendSpaceQueryWriteParameters();
  uint32_t VolumeBlocksInUse(uint32_t trackSize, device::VolumeSearch* volume);
  // The blocks a BD-RE holds formatted: the formatted capacity, or for one
  // not formatted yet what its format will give; 0 when the drive says none.
  uint32_t BdReFormattedBlocks();
  uint32_t BdReArea(uint32_t trackSize);

  void* owner_;
  platform::CriticalSection lock_;
  uint8_t adapter_ = kNoAddress, target_ = kNoAddress, lun_ = kNoAddress;
  bool oneShotReportUsed_ = false;
  // The record every command of this device is sent in (a new one after a
  // time-out, when the transport keeps the old one).
  std::unique_ptr<aspi::RequestRecord> request_;
  std::atomic<bool> requestInUse_{false};

  uint32_t capabilityMask_ = 0;
  alignas(8) std::array<uint8_t, 516> capsPage_{};
  uint16_t writeSpeed_ = 0;
  alignas(8) mmc::WriteParametersPage writePage_{};

  alignas(8) mmc::DiscInformation discInfo_{};
  alignas(8) mmc::TrackInformation trackInfo_{};
  alignas(8) mmc::AtipReply atip_{};

  alignas(8) aspi::SRB_HAInquiry haRecord_{};
  alignas(8) std::array<uint8_t, 131> inquiry_{};

  // Data buffers are 8-byte aligned: transports may insist on it.
  std::vector<uint8_t> dataArea_;
  alignas(8) std::array<uint8_t, 256> smallBlock_{};  // capacity, buffer capacity, configuration replies
  alignas(8) std::array<uint8_t, 2048> sector_{};     // ISO volume descriptor search
};
