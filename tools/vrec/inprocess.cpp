// Native ways into the recorder: the built-in "WNASPI32.DLL" and fake
// pass-through drive letters. One lock (Registry::lock) guards the folder
// table, the endpoint and the letter table; recorder calls run outside it.
#include "tools/vrec/inprocess.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "device/aspi_records.h"
#include "platform/library.h"
#include "platform/passthrough.h"
#include "platform/ptr32.h"
#include "platform/threads.h"
#include "tools/vrec/aspi_endpoint.h"
#include "tests/standins/drive_letters.h"

namespace vrec {
namespace {

// Leads callers inside the process to a Recorder by two routes: the ASPI entry points go through
// the current endpoint, and platform drive calls go through FakeDrives and the letter table. Both
// installers get their recorder from RecorderForLocked, so one folder string gives both routes the
// same drive. Calls copy a shared pointer under the lock and work on the copy, which keeps the
// object alive if it is uninstalled meanwhile.
struct Letter {
  std::shared_ptr<Recorder> recorder;
  std::optional<ScsiAddress> address;
};

class FakeDrives;

struct Registry {
  std::mutex lock;
  // Weak, so this table keeps no recorder open; an expired entry stays until its folder is opened
  // again.
  std::map<std::string, std::weak_ptr<Recorder>> byDir;
  std::shared_ptr<AspiEndpoint> endpoint;
  std::map<char, Letter> letters;
  std::unique_ptr<FakeDrives> provider;
  // Upper bound for the wait that PassThrough makes on a request that never completes.
  unsigned hangLimitMs = 2000;
};

// Never deleted, so threads still running at process exit find a valid lock and tables.
Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}

// The caller holds g.lock, and it stays held during Open so that two installs cannot open one
// folder twice. Folders are compared as text: two spellings of one path count as two folders. A
// failed open leaves the table as it was.
std::shared_ptr<Recorder> RecorderForLocked(Registry& g, const std::string& dir, std::string* error) {
  auto found = g.byDir.find(dir);
  if (found != g.byDir.end())
    if (auto r = found->second.lock()) return r;
  std::unique_ptr<Recorder> opened = Recorder::Open(dir, error);
  if (!opened) return nullptr;
  std::shared_ptr<Recorder> shared(std::move(opened));
  g.byDir[dir] = shared;
  return shared;
}

std::shared_ptr<AspiEndpoint> Endpoint() {
  Registry& g = Reg();
  std::lock_guard<std::mutex> guard(g.lock);
  return g.endpoint;
}

uint32_t GetSupportInfoEntry() {
  auto e = Endpoint();
  return e ? e->SupportInfo() : 0xE800;  // no adapters
}

// Without an endpoint the error is only the return value; the request block is not touched.
uint32_t SendCommandEntry(void* srb) {
  auto e = Endpoint();
  if (!e) return aspi::SS_ERR;
  return e->Send(srb);
}

// Returns a copy whose shared pointer keeps the recorder alive after the lock is released, even if
// the letter is removed during the call.
std::optional<Letter> LetterOf(char letter) {
  Registry& g = Reg();
  std::lock_guard<std::mutex> guard(g.lock);
  auto found = g.letters.find(char(std::toupper(static_cast<unsigned char>(letter))));
  if (found == g.letters.end()) return std::nullopt;
  return found->second;
}

// Asks the recorder on each call, so a drive can disappear while its letter stays in the table.
bool Vanished(Recorder& r) {
  bool gone = false;
  r.Inspect([&gone](const Drive& d) { gone = d.settings.vanished; });
  return gone;
}

// Carries out one pass-through request. False means the control call itself failed and nothing was
// written to out; an error of the drive returns true, with the status and sense in the block.
bool PassThrough(Recorder& rec, void* in, uint32_t inLen, void* out, uint32_t outLen, uint32_t* returned) {
  if (!in || !out || inLen < sizeof(aspi::SCSI_PASS_THROUGH_DIRECT) || outLen < sizeof(aspi::SCSI_PASS_THROUGH_DIRECT))
    return false;
  aspi::PassThroughBlock block{};
  // Works on a zeroed local copy, so in and out may be the same buffer and a caller may send less
  // than the whole block.
  std::memcpy(&block, in, std::min<size_t>(inLen, sizeof block));
  aspi::SCSI_PASS_THROUGH_DIRECT& p = block.sptd;
  if (p.Length != sizeof(aspi::SCSI_PASS_THROUGH_DIRECT) || p.CdbLength == 0 || p.CdbLength > 16) return false;
  uint8_t* buffer = static_cast<uint8_t*>(platform::UnpackPointer(p.DataBuffer));
  if (p.DataTransferLength && !buffer) return false;
  Command c;
  c.cdb = p.Cdb;
  c.cdbLen = p.CdbLength;
  if (p.DataIn == aspi::SCSI_IOCTL_DATA_OUT) {
    c.dataOut = buffer;
    c.dataOutLen = p.DataTransferLength;
  } else if (p.DataIn == aspi::SCSI_IOCTL_DATA_IN) {
    c.dataIn = buffer;
    c.dataInCap = p.DataTransferLength;
  } else if (p.DataIn != aspi::SCSI_IOCTL_DATA_UNSPECIFIED) {
    return false;
  }
  const Reply r = rec.Execute(c);
  switch (r.delivery) {
    case Delivery::Done: break;
    case Delivery::NeverCompletes: {
      // The port driver gives up after the request's time-out.
      unsigned limit;
      {
        // The lock covers only the copy of the limit; sleeping under it would stall the other
        // routes.
        Registry& g = Reg();
        std::lock_guard<std::mutex> guard(g.lock);
        limit = g.hangLimitMs;
      }
      // A 60 s time-out with the default limit waits 2000 ms, a 1 s time-out waits 1000 ms.
      const uint64_t ms = std::min<uint64_t>(uint64_t(p.TimeOutValue) * 1000, limit);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return false;
    }
    case Delivery::UnitGone:
    case Delivery::DataLengthMismatch: return false;
  }
  p.ScsiStatus = uint8_t(r.status);
  // Tells the caller how many bytes arrived; for data out the requested length stays.
  if (p.DataIn == aspi::SCSI_IOCTL_DATA_IN) p.DataTransferLength = r.dataInLen;
  uint8_t senseLen = 0;
  uint8_t* outBytes = static_cast<uint8_t*>(out);
  // The offset must lie inside out, otherwise the subtraction below would wrap around. With outLen
  // 60 and offset 48, at most 12 sense bytes are copied.
  if (r.status == ScsiStatus::CheckCondition && p.SenseInfoLength && p.SenseInfoOffset < outLen) {
    uint8_t sense[kSenseLength];
    BuildSense(r, sense);
    senseLen = uint8_t(std::min<size_t>({size_t(p.SenseInfoLength), kSenseLength, outLen - p.SenseInfoOffset}));
    std::memcpy(outBytes + p.SenseInfoOffset, sense, senseLen);
  }
  // Zero tells the caller that no sense was delivered.
  p.SenseInfoLength = senseLen;
  std::memcpy(outBytes, &block.sptd, sizeof block.sptd);
  *returned = std::min<uint32_t>(outLen, sizeof(aspi::PassThroughBlock));
  return true;
}

// Holds no state: every call looks the letter up again, so table changes take effect at once.
class FakeDrives : public standin::FakeDriveProvider {
 public:
  platform::DriveKind Kind(char letter) override {
    auto l = LetterOf(letter);
    if (l) return Vanished(*l->recorder) ? platform::DriveKind::NoRootDir : platform::DriveKind::CdRom;
    // C passes for a hard disk unless a recorder took that letter; Open and Control still fail for
    // it.
    return std::toupper(static_cast<unsigned char>(letter)) == 'C' ? platform::DriveKind::Fixed
                                                                    : platform::DriveKind::NoRootDir;
  }
  bool Open(char letter, platform::DeviceOpen) override {
    auto l = LetterOf(letter);
    return l && !Vanished(*l->recorder);
  }
  bool Control(char letter, uint32_t code, void* in, uint32_t inLen, void* out, uint32_t outLen,
               uint32_t* returned) override {
    auto l = LetterOf(letter);
    if (!l) return false;
    if (code == aspi::IOCTL_SCSI_GET_ADDRESS) {
      // This query never reaches Recorder::Execute, so it has to test for a vanished drive itself.
      // A letter installed without an address fails here but still takes pass-through requests.
      if (!l->address || !out || outLen < sizeof(aspi::SCSI_ADDRESS) || Vanished(*l->recorder)) return false;
      aspi::SCSI_ADDRESS a{};
      a.Length = sizeof a;
      a.PortNumber = l->address->port;
      a.PathId = l->address->path;
      a.TargetId = l->address->target;
      a.Lun = l->address->lun;
      std::memcpy(out, &a, sizeof a);
      *returned = sizeof a;
      return true;
    }
    if (code == aspi::IOCTL_SCSI_PASS_THROUGH_DIRECT) return PassThrough(*l->recorder, in, inLen, out, outLen, returned);
    return false;
  }
};

}  // namespace

// Replaces the endpoint with a new one for this folder. If the recorder cannot be opened, the
// previous endpoint and library stay in use.
std::shared_ptr<Recorder> InstallInProcess(const std::string& dir, std::string* error) {
  std::shared_ptr<AspiEndpoint> old;
  std::shared_ptr<Recorder> rec;
  {
    Registry& g = Reg();
    std::lock_guard<std::mutex> guard(g.lock);
    rec = RecorderForLocked(g, dir, error);
    if (!rec) return nullptr;
    AspiEndpoint::Hooks hooks;
    hooks.unpackPointer = [](uint32_t v) { return platform::UnpackPointer(v); };
    hooks.signal = [](uint32_t event) { platform::SignalPostHandle(event); };
    hooks.startWorker = [](std::function<void()> body) { platform::Thread::StartDetached(std::move(body)); };
    // Moved out rather than overwritten, because assigning over it could run its destructor under
    // the lock.
    old = std::move(g.endpoint);
    g.endpoint = std::make_shared<AspiEndpoint>(rec, hooks);
  }
  old.reset();  // waits for its worker outside the lock
  // Registered last, so a caller that finds the library also finds an endpoint behind it.
  platform::RegisterBuiltinLibrary("WNASPI32.DLL", {{"GetASPI32SupportInfo", reinterpret_cast<void*>(&GetSupportInfoEntry)},
                                                    {"SendASPI32Command", reinterpret_cast<void*>(&SendCommandEntry)}});
  return rec;
}

void UninstallInProcess() {
  // Goes first to stop new lookups. Entry points fetched earlier can still be called and then
  // report no adapters or an error.
  platform::UnregisterBuiltinLibrary("WNASPI32.DLL");
  std::shared_ptr<AspiEndpoint> old;
  {
    Registry& g = Reg();
    std::lock_guard<std::mutex> guard(g.lock);
    old = std::move(g.endpoint);
  }
  old.reset();
}

// The endpoint gives out only a reference, so the owning pointer is found by comparing addresses
// in the folder table.
std::shared_ptr<Recorder> InProcessRecorder() {
  auto e = Endpoint();
  if (!e) return nullptr;
  Registry& g = Reg();
  std::lock_guard<std::mutex> guard(g.lock);
  for (auto& entry : g.byDir)
    if (auto r = entry.second.lock())
      if (&*r == &e->recorder()) return r;
  return nullptr;
}

std::shared_ptr<Recorder> InstallFakeDriveLetter(char letter, const std::string& dir,
                                                 std::optional<ScsiAddress> address, std::string* error) {
  letter = char(std::toupper(static_cast<unsigned char>(letter)));
  if (letter < 'C' || letter > 'Z') {
    if (error) *error = "drive letters go from C to Z";
    return nullptr;
  }
  Registry& g = Reg();
  std::lock_guard<std::mutex> guard(g.lock);
  std::shared_ptr<Recorder> rec = RecorderForLocked(g, dir, error);
  if (!rec) return nullptr;
  // Replaces an earlier recorder on this letter; calls already running finish on their own copy.
  g.letters[letter] = Letter{rec, address};
  if (!g.provider) g.provider.reset(new FakeDrives);
  // Set on every install, since UninstallAll takes the provider out but keeps the object.
  standin::SetFakeDriveProvider(g.provider.get());
  return rec;
}

// An unknown letter is ignored. The provider stays set even after the last letter is gone.
void UninstallFakeDriveLetter(char letter) {
  Registry& g = Reg();
  std::lock_guard<std::mutex> guard(g.lock);
  g.letters.erase(char(std::toupper(static_cast<unsigned char>(letter))));
}

void UninstallAll() {
  // Must run before the lock is taken: it locks the same mutex, which is not recursive.
  UninstallInProcess();
  Registry& g = Reg();
  std::lock_guard<std::mutex> guard(g.lock);
  g.letters.clear();
  // The provider object stays: a platform call may still be running in it.
  standin::SetFakeDriveProvider(nullptr);
}

// Affects waits that start later; one already sleeping keeps its limit.
void SetPassThroughHangLimitMs(unsigned ms) {
  Registry& g = Reg();
  std::lock_guard<std::mutex> guard(g.lock);
  g.hangLimitMs = ms;
}

}  // namespace vrec
