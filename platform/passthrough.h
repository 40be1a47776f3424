#pragma once
// Drive letters and the SCSI pass-through device calls. On the POSIX side
// a stand-in answers them; tests (and the virtual recorder) plug fake
// CD-ROM letters into it.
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

// POSIX stand-in: fake drives. Kind answers GetDriveKind for a letter
// ('C'..'Z'); Open says whether the letter opens in that mode; Control
// answers DeviceControl for it.
class FakeDriveProvider {
 public:
  virtual ~FakeDriveProvider() = default;
  virtual DriveKind Kind(char letter) = 0;
  virtual bool Open(char letter, DeviceOpen mode) = 0;
  virtual bool Control(char letter, uint32_t controlCode, void* in, uint32_t inLen,
                       void* out, uint32_t outLen, uint32_t* returned) = 0;
};
void SetFakeDriveProvider(FakeDriveProvider* provider);  // nullptr: no drives; ignored on Windows
// POSIX stand-in: how many device handles are open now (for handle-release
// tests); always 0 on Windows.
int StandInOpenDeviceCount();

}  // namespace platform
