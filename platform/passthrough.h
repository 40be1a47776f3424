#pragma once
// Drive letters and the SCSI pass-through device calls. POSIX has no drive
// letters: the native tree's stand-in library answers there, with the fake
// CD-ROM letters that tests and the virtual recorder plug in
// (tests/standins).
#include <cstdint>
#include <string>

namespace platform {

enum class DriveKind { Unknown, NoRootDir, Removable, Fixed, Remote, CdRom, RamDisk };

// GetDriveType of the root path, e.g. "E:\".
DriveKind GetDriveKind(const std::string& rootPath);

using DeviceHandle = intptr_t;
constexpr DeviceHandle kInvalidDevice = -1;

enum class DeviceOpen { ReadWriteShareReadWrite, ReadOnlyShareRead };
// CreateFile of a device path such as \\.\E: , existing only.
DeviceHandle OpenDevice(const std::string& devicePath, DeviceOpen mode);
bool CloseDevice(DeviceHandle handle);
bool DeviceControl(DeviceHandle handle, uint32_t controlCode, void* in, uint32_t inLen,
                   void* out, uint32_t outLen, uint32_t* returned);

// SetErrorMode(SEM_FAILCRITICALERRORS); returns the mode to restore.
unsigned FailCriticalErrorsSilently();
void RestoreErrorMode(unsigned previous);

}  // namespace platform
