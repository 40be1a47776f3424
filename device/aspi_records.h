#pragma once
// Byte layouts of the ASPI for Win32 request records (SRBs) and of the
// Windows SCSI pass-through block, as a 32-bit process lays them out.
// Little-endian; 32-bit address fields go through platform/ptr32.h.
#include <cstddef>
#include <cstdint>

namespace aspi {

// SRB_Cmd
constexpr uint8_t SC_HA_INQUIRY = 0x00;
constexpr uint8_t SC_GET_DEV_TYPE = 0x01;
constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;
constexpr uint8_t SC_ABORT_SRB = 0x03;
constexpr uint8_t SC_GET_DISK_INFO = 0x06;

// SRB_Status
constexpr uint8_t SS_PENDING = 0x00;
constexpr uint8_t SS_COMP = 0x01;
constexpr uint8_t SS_ABORTED = 0x02;
constexpr uint8_t SS_ABORT_FAIL = 0x03;
constexpr uint8_t SS_ERR = 0x04;
constexpr uint8_t SS_INVALID_CMD = 0x80;
constexpr uint8_t SS_INVALID_HA = 0x81;
constexpr uint8_t SS_NO_DEVICE = 0x82;
constexpr uint8_t SS_INVALID_SRB = 0xE0;
constexpr uint8_t SS_BUFFER_ALIGN = 0xE1;
constexpr uint8_t SS_ASPI_IS_BUSY = 0xE5;
constexpr uint8_t SS_BUFFER_TO_BIG = 0xE6;

// SRB_Flags
constexpr uint8_t SRB_DIR_IN = 0x08;
constexpr uint8_t SRB_DIR_OUT = 0x10;
constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;

// SRB_HaStat value ExecuteCommand sets when a command runs out of time.
constexpr uint8_t HASTAT_TIMEOUT = 0x09;

constexpr uint8_t DTYPE_CDROM = 0x05;
constexpr uint8_t DTYPE_UNKNOWN = 0x1F;

#pragma pack(push, 1)

struct SRB_Header {          // common to every record
  uint8_t SRB_Cmd;           // 0
  uint8_t SRB_Status;        // 1
  uint8_t SRB_HaId;          // 2
  uint8_t SRB_Flags;         // 3
  uint32_t SRB_Hdr_Rsvd;     // 4
};
static_assert(sizeof(SRB_Header) == 8, "SRB header is 8 bytes");

struct SRB_HAInquiry {       // SRB_Cmd 00h, 60 bytes
  SRB_Header hdr;            // 0
  uint8_t HA_Count;          // 8
  uint8_t HA_SCSI_ID;        // 9
  uint8_t HA_ManagerId[16];  // 10
  uint8_t HA_Identifier[16]; // 26
  uint8_t HA_Unique[16];     // 42: [0] alignment mask, [3] targets, [4..7] max transfer
  uint16_t HA_Rsvd1;         // 58
};
static_assert(sizeof(SRB_HAInquiry) == 60, "host-adapter inquiry is 60 bytes");
static_assert(offsetof(SRB_HAInquiry, HA_Unique) == 42, "HA_Unique at 42");

struct SRB_GDEVBlock {       // SRB_Cmd 01h
  SRB_Header hdr;            // 0
  uint8_t SRB_Target;        // 8
  uint8_t SRB_Lun;           // 9
  uint8_t SRB_DeviceType;    // 10
  uint8_t SRB_Rsvd1;         // 11
};
static_assert(sizeof(SRB_GDEVBlock) == 12, "get device type is 12 bytes");

struct SRB_GetDiskInfo {     // SRB_Cmd 06h, 24 bytes as sent
  SRB_Header hdr;            // 0
  uint8_t SRB_Target;        // 8
  uint8_t SRB_Lun;           // 9
  uint8_t SRB_DriveFlags;    // 10
  uint8_t SRB_Int13HDriveInfo;  // 11: read by the device layer as a drive index (0 = A)
  uint8_t SRB_Heads;         // 12
  uint8_t SRB_Sectors;       // 13
  uint8_t SRB_Rsvd1[10];     // 14
};
static_assert(sizeof(SRB_GetDiskInfo) == 24, "get disk info is 24 bytes");

constexpr size_t kSenseAreaLen = 33;  // larger than the published 16 bytes
constexpr uint8_t kSenseLenRequested = 24;

struct SRB_ExecSCSICmd {     // SRB_Cmd 02h, 97 bytes
  SRB_Header hdr;            // 0
  uint8_t SRB_Target;        // 8
  uint8_t SRB_Lun;           // 9
  uint16_t SRB_Rsvd1;        // 10
  uint32_t SRB_BufLen;       // 12
  uint32_t SRB_BufPointer;   // 16: address (platform::PackPointer)
  uint8_t SRB_SenseLen;      // 20
  uint8_t SRB_CDBLen;        // 21
  uint8_t SRB_HaStat;        // 22
  uint8_t SRB_TargStat;      // 23
  uint32_t SRB_PostProc;     // 24: event (platform::Event::PostHandle) with SRB_EVENT_NOTIFY
  uint32_t SRB_Rsvd2;        // 28
  uint8_t SRB_Rsvd3[16];     // 32
  uint8_t CDBByte[16];       // 48
  uint8_t SenseArea[kSenseAreaLen];  // 64: fixed-format sense data
};
static_assert(sizeof(SRB_ExecSCSICmd) == 97, "execute-command SRB is 97 bytes");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16, "SRB_BufPointer at 16");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 24, "SRB_PostProc at 24");
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 48, "CDB at 48");
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 64, "sense at 64");

struct SRB_Abort {           // SRB_Cmd 03h
  SRB_Header hdr;            // 0
  uint32_t SRB_ToAbort;      // 8: address of the record to abort (platform::PackPointer)
};
static_assert(sizeof(SRB_Abort) == 12, "abort request is 12 bytes");

// Entry points of the transport, caller-cleans-up, one pointer argument.
#if defined(_WIN32)
#define ASPI_CDECL __cdecl
#else
#define ASPI_CDECL
#endif
using GetASPI32SupportInfoFn = uint32_t(ASPI_CDECL*)();
using SendASPI32CommandFn = uint32_t(ASPI_CDECL*)(void* srb);

// ---- Windows SCSI pass-through ----
constexpr uint32_t IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;
constexpr uint32_t IOCTL_SCSI_GET_ADDRESS = 0x41018;
constexpr uint8_t SCSI_IOCTL_DATA_OUT = 0;
constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;
constexpr uint8_t SCSI_IOCTL_DATA_UNSPECIFIED = 2;

struct SCSI_PASS_THROUGH_DIRECT {  // 44 bytes in a 32-bit process
  uint16_t Length;              // 0
  uint8_t ScsiStatus;           // 2
  uint8_t PathId;               // 3
  uint8_t TargetId;             // 4
  uint8_t Lun;                  // 5
  uint8_t CdbLength;            // 6
  uint8_t SenseInfoLength;      // 7
  uint8_t DataIn;               // 8
  uint8_t Pad[3];               // 9
  uint32_t DataTransferLength;  // 12
  uint32_t TimeOutValue;        // 16: seconds
  uint32_t DataBuffer;          // 20: address (platform::PackPointer)
  uint32_t SenseInfoOffset;     // 24: from the start of the block
  uint8_t Cdb[16];              // 28
};
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "pass-through structure is 44 bytes");

// The block sent with IOCTL_SCSI_PASS_THROUGH_DIRECT: the structure, then
// sense data at offset 48; 80 bytes in and out.
struct PassThroughBlock {
  SCSI_PASS_THROUGH_DIRECT sptd;  // 0
  uint32_t Filler;                // 44
  uint8_t Sense[32];              // 48
};
static_assert(sizeof(PassThroughBlock) == 80, "pass-through block is 80 bytes");
static_assert(offsetof(PassThroughBlock, Sense) == 48, "sense at 48");

struct SCSI_ADDRESS {           // IOCTL_SCSI_GET_ADDRESS reply, 8 bytes
  uint32_t Length;              // 0
  uint8_t PortNumber;           // 4
  uint8_t PathId;               // 5
  uint8_t TargetId;             // 6
  uint8_t Lun;                  // 7
};
static_assert(sizeof(SCSI_ADDRESS) == 8, "SCSI address is 8 bytes");

#pragma pack(pop)

}  // namespace aspi
