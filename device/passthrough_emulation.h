#pragma once
// ASPI emulation on the Windows SCSI pass-through interface: a table of
// CD-ROM drive letters, a virtual adapter for units without a SCSI
// address, and the two ASPI entry points answered from it.
#include <cstdint>

#include "device/aspi_records.h"

namespace spti {

// Text in HA_ManagerId of the emulated host-adapter inquiry (16 characters).
constexpr const char kManagerId[17] = "ARKBURN SPTI EMU";
constexpr uint8_t kNoAddressMarkerLun = 250;  // unit without a SCSI address, until the scan ends
constexpr uint8_t kNotCdRomTarget = 120;      // letters that are no CD-ROM drive never match
constexpr char kNoLetter = 0x7F;

// Builds the drive table once; the number of units found, 0 when already built.
uint8_t ScanDrives();
// Closes the open handles and forgets the table; True.
bool Release();
bool Scanned();
uint8_t AdapterCount();
// Letter of the first entry C..Z with that address, present or not; 7Fh when none.
char DriveLetter(uint8_t adapter, uint8_t target, uint8_t lun);
// Close the drive handle after every command (True, the start value) or keep it open.
void SetReleaseHandle(bool value);
bool ReleaseHandle();

// The emulated entry points.
uint32_t ASPI_CDECL GetSupportInfo();
uint32_t ASPI_CDECL SendCommand(void* srb);

}  // namespace spti
