#pragma once
// The drive: tray, disc, mode pages, speeds, buffer and long operations,
// answering one CDB at a time like an MMC unit. Not thread-safe by itself:
// the Recorder serialises commands.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/vrec/block_store.h"
#include "tools/vrec/disc.h"
#include "tools/vrec/settings.h"

namespace vrec {

enum class ScsiStatus : uint8_t { Good = 0x00, CheckCondition = 0x02, Busy = 0x08 };
// How the command ended on the wire, before any SCSI status.
enum class Delivery { Done, NeverCompletes, UnitGone, DataLengthMismatch };

struct Command {
  const uint8_t* cdb = nullptr;
  size_t cdbLen = 0;
  const uint8_t* dataOut = nullptr;
  uint32_t dataOutLen = 0;
  uint8_t* dataIn = nullptr;
  uint32_t dataInCap = 0;
};

struct Reply {
  Delivery delivery = Delivery::Done;
  ScsiStatus status = ScsiStatus::Good;
  Sense sense;
  int64_t information = -1;  // LBA of a medium error, in the sense information field
  int progress = -1;         // 0..65535 while a long operation runs
  uint32_t dataInLen = 0;
};

// Fixed-format sense data (18 bytes) for a reply.
constexpr size_t kSenseLength = 18;
void BuildSense(const Reply& r, uint8_t out[kSenseLength]);

constexpr size_t kWriteParamsPageLength = 0x32 + 2;

// A session at once as SEND CUE SHEET laid it out (CD): per track the
// start of its pre-gap (the first one lies before block 0 on a new disc),
// of its data and its end; the host writes from the first pre-gap it
// sends to the lead-out.
struct CueTrack {
  int number = 0;
  bool hasPregap = false, pregapFromHost = false, hasStart = false;
  int64_t pregap = 0, start = 0, end = 0;
};
struct CueLayout {
  std::vector<CueTrack> tracks;
  int64_t next = 0;  // the address the next WRITE(10) must name
  int64_t end = 0;   // the lead-out
};

struct LongOperation {
  Sense sense;          // LONG WRITE or FORMAT IN PROGRESS
  int pollsLeft = 0;    // NOT READY answers still due
  uint64_t endMs = 0;   // paced mode: busy until then as well
  uint64_t startMs = 0;
};

class Drive {
 public:
  Drive();
  Settings settings;
  // Persistent state.
  bool trayOpen = false;
  Disc disc;  // medium None: no disc
  std::array<uint8_t, kWriteParamsPageLength> writeParams{};
  uint32_t requestedWriteSpeed = 0xFFFF;
  uint32_t requestedReadSpeed = 0xFFFF;
  std::optional<LongOperation> longOp;
  int becomingReadyPolls = 0;
  bool unitAttention = false;
  // Not persisted: what lives only while the unit is powered.
  bool removalPrevented = false;

  void SetStore(BlockStore* store) { store_ = store; }
  BlockStore* Store() const { return store_; }
  // Another process changed the disc: a running simulation no longer applies.
  void ForgetSimulation() { testShadow_.reset(); cue_.reset(); bufferFill_ = 0; }
  Reply Execute(const Command& c);

  // Scene setting (the vrec command, tests).
  void InsertBlankDisc(Medium m);
  void InsertDisc(const Disc& d);
  void RemoveDisc();
  void OpenTray();
  void CloseTray();
  static std::array<uint8_t, kWriteParamsPageLength> DefaultWriteParams();

  // What the drive reports, for `vrec show` and the replies.
  uint16_t CurrentProfile() const;
  uint16_t CurrentWriteSpeed() const;
  uint16_t CurrentReadSpeed() const;
  uint32_t BufferSizeBytes() const;
  uint32_t BufferFreeBytes();
  bool MediumPresent() const { return !trayOpen && disc.medium != Medium::None; }
  // Set by commands that changed persistent state.
  bool stateChanged = false;
  static uint64_t NowMs();

 private:
  Reply Dispatch(const Command& c);
  bool CheckReady(Reply& r);  // false with the reply filled when the unit is not ready
  void StartLongOperation(const Sense& s, uint64_t durationMs);
  bool Writable(Reply& r);
  void ConsumeBufferTime();
  void AddToBuffer(uint64_t bytes);
  uint32_t DrainRateKBps() const;
  Disc& WriteTarget();
  bool TestWriting() const;
  bool StoreBlocks(uint32_t lba, uint32_t count, const uint8_t* data);

  // Handlers, one per command (drive_*.cpp).
  Reply TestUnitReady(const Command& c);
  Reply RequestSense(const Command& c);
  Reply Inquiry(const Command& c);
  Reply StartStopUnit(const Command& c);
  Reply PreventAllow(const Command& c);
  Reply RezeroUnit(const Command& c);
  Reply ReadCapacity(const Command& c);
  Reply ReadFormatCapacities(const Command& c);
  Reply Read10(const Command& c);
  Reply Write10(const Command& c);
  Reply SynchronizeCache(const Command& c);
  Reply ReadToc(const Command& c);
  Reply GetConfiguration(const Command& c);
  Reply ReadDiscInformation(const Command& c);
  Reply ReadTrackInformation(const Command& c);
  Reply ReserveTrack(const Command& c);
  Reply SendOpcInformation(const Command& c);
  Reply ModeSense10(const Command& c);
  Reply ModeSelect10(const Command& c);
  Reply CloseTrackSession(const Command& c);
  Reply ReadBufferCapacity(const Command& c);
  Reply SetStreaming(const Command& c);
  Reply SetCdSpeed(const Command& c);
  Reply SendDvdStructure(const Command& c);
  Reply SendLayerBoundary(const Command& c, uint32_t len);
  Reply FormatUnit(const Command& c);
  Reply Blank(const Command& c);
  Reply FormatBdR(const Command& c);
  Reply GetEventStatusNotification(const Command& c);
  Reply GetPerformance(const Command& c);
  Reply ReadDvdStructure(const Command& c);
  Reply ReadBdStructure(const Command& c);
  Reply ReadHeader(const Command& c);
  Reply SendCueSheet(const Command& c);
  Reply ReadCd(const Command& c);
  Reply ReadCdMsf(const Command& c);
  Reply ReadCdBlocks(const Command& c, int64_t lba, int64_t count);
  Reply WriteSessionAtOnce(const Command& c, uint32_t count);

  BlockStore* store_ = nullptr;
  std::optional<Disc> testShadow_;  // the disc as a test write pretends to record it
  std::optional<CueLayout> cue_;    // the session at once being written
  uint64_t bufferFill_ = 0;         // bytes
  uint64_t bufferStampMs_ = 0;
};

// Copies a reply built in `bytes` into the caller's buffer, cut at the
// allocation length and at the buffer's size.
Reply DataIn(const Command& c, const uint8_t* bytes, size_t len, size_t allocation);
Reply Check(const Sense& s);

}  // namespace vrec
