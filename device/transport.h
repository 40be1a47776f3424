#pragma once
// The SCSI transport: either the ASPI library WNASPI32.DLL loaded at run
// time or the built-in emulation on the Windows SCSI pass-through
// interface. Both answer the same request records.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/aspi_records.h"
#include "platform/library.h"
#include "platform/threads.h"

namespace aspi {

constexpr const char* kLibraryTransport = "WNASPI32.DLL";
constexpr const char* kEmulationTransport = "PTASPI32";

// Where the library is looked for, in this order: the path the product is
// given (as it is given), then WNASPI32.DLL by full path in each of the
// folders (the component's own, the host program's, the system folder).
// An empty folder is left out, a folder named twice is asked once. Never a
// bare or relative name: the system loader would look for it in the
// current folder, in 1C often the infobase folder on a share every user
// may write to, and along PATH.
std::vector<std::string> LibraryPaths(const std::string& dllPath, const std::vector<std::string>& folders);

// Asks the system for a library at a path; nullptr when it gives none.
using LibraryLoader = std::function<std::unique_ptr<platform::Library>(const std::string& path)>;

// Chooses and loads the transport: the emulation first when useSPTI and a
// CD-ROM letter answers, then the library at the first of LibraryPaths
// (the platform's folders) that loads, then the emulation. A library
// lacking either entry point is released and counts as not loaded.
// Returns the loaded flag. The loader is platform::Library::Load unless
// one is given.
bool LoadASPI(bool useSPTI, const std::string& dllPath);
bool LoadASPI(bool useSPTI, const std::string& dllPath, const LibraryLoader& load);
// Unloads and loads again with the remembered preference; True.
bool ReloadASPI();
// Releases the library; with the emulation active nothing happens.
bool UnloadASPI();
bool Loaded();
// What the unit does when the process ends: release the library, forget
// the transport and the emulation's drive table.
void ShutdownTransport();
// "WNASPI32.DLL", "PTASPI32", or empty when nothing was loaded.
std::string TransportName();
bool EmulationActive();

// The entry points of the loaded transport. Without one: GetSupportInfo
// gives 0 and SendCommand SS_ERR without sending anything.
uint32_t GetSupportInfo();
uint32_t SendCommand(void* srb);

// The data buffer of a request record: the transport reads and writes the
// command's data only here, never in the caller's buffer, so a request it
// completes after its sender gave up reaches memory the record owns. It
// grows to the longest transfer and is kept for the record's later commands.
class RequestData {
 public:
  // `length` bytes at a 64-byte boundary (host adapters may insist on an
  // aligned buffer); what they held before is undefined.
  uint8_t* Reserve(size_t length);

 private:
  static constexpr size_t kAlignment = 64;
  std::vector<uint8_t> storage_;
  uint8_t* start_ = nullptr;
  size_t capacity_ = 0;
};

// An execute-command record as the transport is handed it, with the event
// the transport signals when it completes the record (auto-reset: a signal
// wakes one wait, which then looks at the record's status) and the data
// buffer SRB_BufPointer names.
struct RequestRecord {
  alignas(8) SRB_ExecSCSICmd srb{};
  platform::Event done{false, false};
  RequestData data;
};
// A record the transport may still complete after its sender gave up on it
// (a time-out whose abort the library did not confirm by completing it):
// it stays alive, its event and its data buffer too, until the library is
// released.
void KeepUntilReleased(std::unique_ptr<RequestRecord> record);
// Records kept so far and not yet freed.
size_t KeptRecordCount();

}  // namespace aspi
