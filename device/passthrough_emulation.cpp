// ASPI emulation on the SCSI pass-through interface.
//
// The drive table is module state used by whichever thread sends a
// command; callers serialise their commands (the transport keeps no lock).
#include "device/passthrough_emulation.h"

#include <cstring>
#include <string>

#include "platform/passthrough.h"
#include "platform/ptr32.h"

namespace spti {
namespace {

// One slot per drive letter. The adapter, target and lun triple is the address callers use;
// letterIndex (0 for A) is what OpenDrive needs to reach the same unit.
struct DriveEntry {
  uint8_t adapter = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  uint8_t letterIndex = 0;
  bool present = false;
  platform::DeviceHandle handle = platform::kInvalidDevice;
  uint8_t inquiry[40] = {};
};

constexpr int kFirstLetter = 'C' - 'A';
constexpr int kLetters = 26;
constexpr uint32_t kPassThroughTimeoutSeconds = 120;
constexpr uint32_t kProbeInquiryLength = 96;
constexpr size_t kEmulatedInquiryCopy = 36;

// drives is indexed by letter, so C: is slot 2, and the searches start there. unaddressed counts
// the units that gave no SCSI address and hands out their targets.
struct Table {
  bool scanned = false;
  uint8_t adapterCount = 0;
  DriveEntry drives[kLetters];
  uint8_t unaddressed = 0;
  bool releaseHandleAfterCommand = true;
  uint8_t probeData[1025] = {};
};

// Never destroyed: the transport's shutdown at process end still releases
// the handles through it.
Table& T() {
  static Table* table = new Table;
  return *table;
}

std::string DevicePath(int letterIndex) {
  return std::string("\\\\.\\") + char('A' + letterIndex) + ":";
}

// Read-only access is the fallback when read-write is refused. The result may still be
// kInvalidDevice, which both callers test.
platform::DeviceHandle OpenDrive(int letterIndex) {
  std::string path = DevicePath(letterIndex);
  platform::DeviceHandle h = platform::OpenDevice(path, platform::DeviceOpen::ReadWriteShareReadWrite);
  if (h == platform::kInvalidDevice) h = platform::OpenDevice(path, platform::DeviceOpen::ReadOnlyShareRead);
  return h;
}

uint8_t HighestAdapterPlusOne(const Table& t) {
  uint8_t highest = 0;
  for (int i = kFirstLetter; i < kLetters; ++i)
    if (t.drives[i].present && t.drives[i].adapter > highest) highest = t.drives[i].adapter;
  return static_cast<uint8_t>(highest + 1);
}

// Fills slot i from an INQUIRY and an address query on a temporary handle. When the drive does not
// open or the INQUIRY request fails, the slot stays not present and ScanDrives does not count it.
void Probe(Table& t, int i) {
  DriveEntry& e = t.drives[i];
  platform::DeviceHandle h = OpenDrive(i);
  if (h == platform::kInvalidDevice) return;

  aspi::PassThroughBlock block;
  std::memset(&block, 0, sizeof block);
  std::memset(t.probeData, 0, sizeof t.probeData);
  block.sptd.Length = sizeof(aspi::SCSI_PASS_THROUGH_DIRECT);
  block.sptd.CdbLength = 6;
  block.sptd.SenseInfoLength = aspi::kSenseLenRequested;
  block.sptd.DataIn = aspi::SCSI_IOCTL_DATA_IN;
  block.sptd.DataTransferLength = kProbeInquiryLength;
  block.sptd.TimeOutValue = kPassThroughTimeoutSeconds;
  block.sptd.DataBuffer = platform::PackPointer(t.probeData);
  block.sptd.SenseInfoOffset = offsetof(aspi::PassThroughBlock, Sense);
  block.sptd.Cdb[0] = 0x12;  // INQUIRY, 96 bytes
  block.sptd.Cdb[4] = kProbeInquiryLength;
  uint32_t returned = 0;
  bool ok = platform::DeviceControl(h, aspi::IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block,
                                    &block, sizeof block, &returned);
  if (!ok) {
    platform::CloseDevice(h);
    return;
  }
  // The probe's SCSI status is not looked at: a drive that opens and takes
  // the request is a CD-ROM letter.
  std::memcpy(e.inquiry, t.probeData, sizeof e.inquiry);

  aspi::SCSI_ADDRESS address;
  std::memset(&address, 0, sizeof address);
  address.Length = sizeof address;
  returned = 0;
  if (platform::DeviceControl(h, aspi::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address,
                              &returned)) {
    e.present = true;
    e.adapter = address.PortNumber;
    e.target = address.TargetId;
    e.lun = address.Lun;
  } else {
    e.present = true;
    e.adapter = 0;
    // Units without an address get targets 0, 1, 2 in letter order, which keeps them apart once
    // they share an adapter. The marker LUN lets ScanDrives find them afterwards.
    e.target = t.unaddressed++;
    e.lun = kNoAddressMarkerLun;
  }
  e.letterIndex = static_cast<uint8_t>(i);
  e.handle = platform::kInvalidDevice;
  platform::CloseDevice(h);
}

// The present test matters: cleared slots hold address 0:0:0 and would otherwise answer for a real
// unit.
DriveEntry* Lookup(uint8_t adapter, uint8_t target, uint8_t lun) {
  Table& t = T();
  for (int i = kFirstLetter; i < kLetters; ++i) {
    DriveEntry& e = t.drives[i];
    if (e.present && e.adapter == adapter && e.target == target && e.lun == lun) return &e;
  }
  return nullptr;
}

// HA_Count is filled before the range check, so even a refused request tells how many adapters
// exist. Valid numbers run from 0 to adapterCount - 1.
uint32_t HostAdapterInquiry(aspi::SRB_HAInquiry& srb) {
  Table& t = T();
  srb.HA_Count = t.adapterCount;
  if (srb.hdr.SRB_HaId >= t.adapterCount) {
    srb.hdr.SRB_Status = aspi::SS_INVALID_HA;
    return srb.hdr.SRB_Status;
  }
  srb.HA_SCSI_ID = 7;
  std::memcpy(srb.HA_ManagerId, kManagerId, 16);
  std::memset(srb.HA_Identifier, 0, sizeof srb.HA_Identifier);
  std::memcpy(srb.HA_Identifier, "SPTI ", 5);
  srb.HA_Identifier[5] = static_cast<uint8_t>('0' + srb.hdr.SRB_HaId);
  std::memset(srb.HA_Unique, 0, 13);
  srb.HA_Unique[0] = 7;     // buffer alignment mask
  srb.HA_Unique[3] = 8;     // targets per adapter
  srb.HA_Unique[6] = 0xFF;  // maximum transfer 00FF0000h
  srb.hdr.SRB_Status = aspi::SS_COMP;
  return srb.hdr.SRB_Status;
}

uint32_t GetDeviceType(aspi::SRB_GDEVBlock& srb) {
  if (Lookup(srb.hdr.SRB_HaId, srb.SRB_Target, srb.SRB_Lun)) {
    srb.hdr.SRB_Status = aspi::SS_COMP;
    srb.SRB_DeviceType = aspi::DTYPE_CDROM;
  } else {
    srb.hdr.SRB_Status = aspi::SS_NO_DEVICE;
    srb.SRB_DeviceType = aspi::DTYPE_UNKNOWN;
  }
  return srb.hdr.SRB_Status;
}

// Runs one command to its end: on return SRB_Status holds the final result, which is also the
// return value. INQUIRY is answered from the table, other opcodes go to the drive as a
// pass-through request.
uint32_t Execute(aspi::SRB_ExecSCSICmd& srb) {
  Table& t = T();
  DriveEntry* e = Lookup(srb.hdr.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
  if (!e) {
    srb.hdr.SRB_Status = aspi::SS_NO_DEVICE;
    return srb.hdr.SRB_Status;
  }
  if (srb.CDBByte[0] == 0x12) {
    // INQUIRY is answered from the table: enumeration never touches the drives.
    if (srb.hdr.SRB_HaId >= t.adapterCount) {
      srb.hdr.SRB_Status = aspi::SS_INVALID_HA;
      return srb.hdr.SRB_Status;
    }
    if (void* dest = platform::UnpackPointer(srb.SRB_BufPointer)) {
      // Never past the caller's buffer, whatever length was asked.
      size_t n = srb.SRB_BufLen < kEmulatedInquiryCopy ? srb.SRB_BufLen : kEmulatedInquiryCopy;
      std::memcpy(dest, e->inquiry, n);
    }
    srb.hdr.SRB_Status = aspi::SS_COMP;
    return srb.hdr.SRB_Status;
  }

  // The handle opens on demand, because Probe closed its own and an earlier command may have
  // released this one. A failed open ends as SS_ERR below.
  if (e->handle == platform::kInvalidDevice) e->handle = OpenDrive(e->letterIndex);

  aspi::PassThroughBlock block;
  std::memset(&block, 0, sizeof block);
  block.sptd.Length = sizeof(aspi::SCSI_PASS_THROUGH_DIRECT);
  uint8_t cdbLen = srb.SRB_CDBLen > 16 ? 16 : srb.SRB_CDBLen;
  block.sptd.CdbLength = cdbLen;
  // The sense area of the block holds 32 bytes.
  block.sptd.SenseInfoLength = srb.SRB_SenseLen > sizeof block.Sense ? sizeof block.Sense : srb.SRB_SenseLen;
  if (srb.hdr.SRB_Flags & aspi::SRB_DIR_IN)
    block.sptd.DataIn = aspi::SCSI_IOCTL_DATA_IN;
  else if (srb.hdr.SRB_Flags & aspi::SRB_DIR_OUT)
    block.sptd.DataIn = aspi::SCSI_IOCTL_DATA_OUT;
  else
    block.sptd.DataIn = aspi::SCSI_IOCTL_DATA_UNSPECIFIED;
  block.sptd.DataTransferLength = srb.SRB_BufLen;
  block.sptd.TimeOutValue = kPassThroughTimeoutSeconds;
  block.sptd.DataBuffer = srb.SRB_BufPointer;
  block.sptd.SenseInfoOffset = offsetof(aspi::PassThroughBlock, Sense);
  std::memcpy(block.sptd.Cdb, srb.CDBByte, cdbLen);

  uint32_t returned = 0;
  bool ok = e->handle != platform::kInvalidDevice &&
            platform::DeviceControl(e->handle, aspi::IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block,
                                    &block, sizeof block, &returned);
  // Two results have to agree: the request itself succeeded and the drive reported status 0. A
  // check condition, status 2, arrives with ok true and ends as SS_ERR.
  if (ok && block.sptd.ScsiStatus == 0) {
    srb.hdr.SRB_Status = aspi::SS_COMP;
  } else {
    srb.hdr.SRB_Status = aspi::SS_ERR;
    // Sense bytes and target status are passed on only if the request succeeded; otherwise the
    // caller's fields keep their earlier contents. The length is cut to the smaller of the two
    // sense areas before copying.
    if (ok) {
      size_t n = block.sptd.SenseInfoLength;
      if (n > sizeof block.Sense) n = sizeof block.Sense;
      if (n > aspi::kSenseAreaLen) n = aspi::kSenseAreaLen;
      std::memcpy(srb.SenseArea, block.Sense, n);
      srb.SRB_TargStat = block.sptd.ScsiStatus;
    }
  }
  if (t.releaseHandleAfterCommand && e->handle != platform::kInvalidDevice) {
    if (platform::CloseDevice(e->handle)) e->handle = platform::kInvalidDevice;
  }
  return srb.hdr.SRB_Status;
}

}  // namespace

// Builds the table in two passes: first the letters C to Z are classed and the CD-ROM ones probed,
// then units without an address move to a virtual adapter. Further calls return 0 and leave the
// table alone until Release clears it.
uint8_t ScanDrives() {
  Table& t = T();
  if (t.scanned) return 0;
  t.unaddressed = 0;
  t.adapterCount = 0;
  for (DriveEntry& e : t.drives) e = DriveEntry();
  uint8_t found = 0;
  for (int i = kFirstLetter; i < kLetters; ++i) {
    std::string root = std::string(1, char('A' + i)) + ":\\";
    if (platform::GetDriveKind(root) == platform::DriveKind::CdRom) {
      Probe(t, i);
      if (t.drives[i].present) ++found;
    } else {
      // DriveLetter matches without testing present, so a target left at 0 would let this letter
      // answer for address 0:0:0.
      t.drives[i].target = kNotCdRomTarget;
    }
  }
  t.adapterCount = HighestAdapterPlusOne(t);
  // With one real unit on adapter 1 and two without an address, the count is 2 here; both move to
  // adapter 2 with targets 0 and 1, and the recount gives 3.
  if (t.unaddressed != 0) {
    // Units without a SCSI address share one virtual adapter after the real ones.
    for (int i = kFirstLetter; i < kLetters; ++i) {
      DriveEntry& e = t.drives[i];
      if (e.present && e.lun == kNoAddressMarkerLun) {
        e.lun = 0;
        e.adapter = t.adapterCount;
      }
    }
    t.adapterCount = HighestAdapterPlusOne(t);
  }
  t.scanned = true;
  return found;
}

// Handles kept open after SetReleaseHandle(false) are closed before the slots are wiped, since the
// slots hold the table's only copy. The release setting itself survives and applies after the next
// scan too.
bool Release() {
  Table& t = T();
  if (t.scanned) {
    for (int i = kFirstLetter; i < kLetters; ++i) {
      DriveEntry& e = t.drives[i];
      if (e.present && e.handle != platform::kInvalidDevice) platform::CloseDevice(e.handle);
    }
    for (DriveEntry& e : t.drives) e = DriveEntry();
    t.adapterCount = 0;
    t.scanned = false;
  }
  return true;
}

bool Scanned() { return T().scanned; }
uint8_t AdapterCount() { return T().adapterCount; }

char DriveLetter(uint8_t adapter, uint8_t target, uint8_t lun) {
  Table& t = T();
  for (int i = kFirstLetter; i < kLetters; ++i) {
    const DriveEntry& e = t.drives[i];
    if (e.adapter == adapter && e.target == target && e.lun == lun) return char('A' + i);
  }
  return kNoLetter;
}

void SetReleaseHandle(bool value) { T().releaseHandleAfterCommand = value; }
bool ReleaseHandle() { return T().releaseHandleAfterCommand; }

// The low byte carries the adapter count: two adapters give 0102h. Without a built table the count
// is 0 and the answer is E800h.
uint32_t ASPI_CDECL GetSupportInfo() {
  uint8_t count = T().adapterCount;
  return count > 0 ? 0x0100u + count : 0xE800u;
}

// The command byte in the header decides which record type the memory is taken for, so it must
// match the record the caller built. Unknown commands return SS_ERR and leave the record
// unchanged.
uint32_t ASPI_CDECL SendCommand(void* record) {
  if (!record) return aspi::SS_ERR;
  auto* hdr = static_cast<aspi::SRB_Header*>(record);
  switch (hdr->SRB_Cmd) {
    case aspi::SC_HA_INQUIRY:
      return HostAdapterInquiry(*static_cast<aspi::SRB_HAInquiry*>(record));
    case aspi::SC_GET_DEV_TYPE:
      return GetDeviceType(*static_cast<aspi::SRB_GDEVBlock*>(record));
    case aspi::SC_EXEC_SCSI_CMD:
      return Execute(*static_cast<aspi::SRB_ExecSCSICmd*>(record));
    default:
      return aspi::SS_ERR;
  }
}

}  // namespace spti
