/*
 * Asks for drive types, talks to devices by control code and switches the system's error boxes.
 * OpenDevice gives the handle that DeviceControl uses until CloseDevice ends it, and both turn
 * away kInvalidDevice, the mark of a failed open. The error mode belongs to the whole process, so
 * it affects other threads too.
 */
#include "platform/passthrough.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

DriveKind GetDriveKind(const std::string& rootPath) {
  const std::wstring root = win32::Wide(rootPath);
  switch (GetDriveTypeW(root.c_str())) {
    case DRIVE_NO_ROOT_DIR: return DriveKind::NoRootDir;
    case DRIVE_REMOVABLE: return DriveKind::Removable;
    case DRIVE_FIXED: return DriveKind::Fixed;
    case DRIVE_REMOTE: return DriveKind::Remote;
    case DRIVE_CDROM: return DriveKind::CdRom;
    case DRIVE_RAMDISK: return DriveKind::RamDisk;
    default: return DriveKind::Unknown;
  }
}

DeviceHandle OpenDevice(const std::string& devicePath, DeviceOpen mode) {
  const std::wstring path = win32::Wide(devicePath);
  const bool readWrite = mode == DeviceOpen::ReadWriteShareReadWrite;
  HANDLE handle = CreateFileW(path.c_str(), readWrite ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ,
                              readWrite ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kInvalidDevice;
  return reinterpret_cast<DeviceHandle>(handle);
}

bool CloseDevice(DeviceHandle handle) {
  if (handle == kInvalidDevice) return false;
  return CloseHandle(reinterpret_cast<HANDLE>(handle)) != FALSE;
}

bool DeviceControl(DeviceHandle handle, uint32_t controlCode, void* in, uint32_t inLen, void* out, uint32_t outLen,
                   uint32_t* returned) {
  if (handle == kInvalidDevice) return false;
  DWORD got = 0;
  // With no OVERLAPPED structure the call blocks until the device has answered.
  const BOOL ok = DeviceIoControl(reinterpret_cast<HANDLE>(handle), controlCode, in, inLen, out, outLen, &got, nullptr);
  // An invalid handle returns earlier and leaves *returned unchanged.
  if (returned) *returned = got;
  return ok != FALSE;
}

// This replaces the whole mode, so keep the result and hand it to RestoreErrorMode.
unsigned FailCriticalErrorsSilently() { return SetErrorMode(SEM_FAILCRITICALERRORS); }

void RestoreErrorMode(unsigned previous) { SetErrorMode(previous); }

}  // namespace platform
