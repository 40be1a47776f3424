#include "recording/session_start.h"

#include <vector>

#include "device/texts.h"
#include "device/mmc_replies.h"
#include "image/burner.h"
#include "platform/file_stream.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "recording/burner_cache_source.h"
#include "recording/disc_check.h"
#include "recording/engine_state.h"
#include "recording/erase.h"
#include "recording/read_ahead_cache.h"
#include "recording/session_placement.h"
#include "recording/session_restore.h"
#include "recording/parameter_lists.h"
#include "recording/write_thread.h"

namespace recording {
namespace {

constexpr unsigned kFormatPollLimit = 720;  // an hour of 5-second polls

// The shared lock of the burner the current cache was made for. One per
// process, like the burner itself; a new session re-targets it.
DeviceLockShare* LockShareFor(TBurner& burner) {
  static DeviceLockShare* share = nullptr;
  static TBurner* owner = nullptr;
  if (owner != &burner) {
    // The previous cache is gone by now (ReplaceCache destroys it first).
    delete share;
    share = new DeviceLockShare(burner);
    owner = &burner;
  }
  return share;
}

bool Refuse(TBurner& burner) {
  if (!RecordingBusy()) return false;
  // Tearing the compilation down under running threads would hand them
  // freed entries: the running session stays, the new one does not start.
  burner.DebugMsg("RECORDING REFUSED: ANOTHER RECORDING OR AN ERASE IS RUNNING", 4);
  return true;
}

// Destroys the previous session's cache (its thread has ended or is made
// to end), then creates the new one.
TReadAheadCache& ReplaceCache(TBurner& burner, int32_t chunkSize, int64_t imageSize,
                           const std::string& sourceImageFile) {
  EngineState& e = Engine();
  ReleaseEndedThreads();
  ReleaseCache(e.ActiveCache, e.Timing.cacheEndLimitMs);
  // The progress of the session before must not count for this one.
  e.BytesWritten = 0;
  e.ActiveCache.reset(new TReadAheadCache(burner.CacheSize(), *LockShareFor(burner), chunkSize, burner.WritePostGap,
                                       imageSize, MakeBurnerCacheSource(burner), sourceImageFile));
  return *e.ActiveCache;
}

// The file the cache was reading when the last starter stopped waiting
// for it (main thread only).
std::string gUnprimedFile;

// True once the cache is primed, or when its first data has not come
// within the limit; false (after OnWriteDone) when it failed. A source
// read that stalls (a share that stopped answering) must not hold the
// script's thread: the write thread waits for the data instead, where an
// abort reaches it.
bool WaitForCache(TBurner& burner, TReadAheadCache& cache) {
  gUnprimedFile.clear();
  const uint64_t start = platform::TickCountMs();
  for (;;) {
    if (cache.Primed()) return true;
    if (platform::TickCountMs() - start >= Engine().Timing.primeLimitMs && cache.ErrorText().empty() &&
        !cache.ThreadEnded()) {
      gUnprimedFile = cache.CurrentFile();
      return true;
    }
    std::string error = cache.ErrorText();
    if (error.empty() && cache.ThreadEnded() && !cache.Primed()) error = device_text::kInternalError0005;
    if (!error.empty()) {
      Engine().SetProcessedFile(cache.CurrentFile());
      if (burner.OnWriteDone) burner.OnWriteDone(&burner, error);
      return false;
    }
    cache.WaitPrimed(Engine().Timing.primeWaitMs);
  }
}

// A DVD-RW gets a quick format before the drive is asked where to start,
// but only where that loses nothing: a quick format (15h) starts the disc
// over, so a sequential disc is formatted only while blank, and a
// restricted-overwrite disc only grows its last border (13h, which keeps
// the data); when the drive refuses that (its last border is intermediate)
// the disc is formatted over only when the volume search read it and found
// no volume. A disc left as it is takes the new session after its sessions.
// True when a format ran.
bool QuickFormatDvdRw(TBurner& burner, uint16_t discType, const device::VolumeSearch& volume) {
  bool formatting;
  if (discType == dtDVDRWSequential) {
    const bool blank = burner.RefreshDiscInformation() && mmc::DiscStatusOf(burner.DiscInfo()) == 0;
    FormatList list = kDvdRwSequentialQuick;
    formatting = blank && burner.FormatUnit(kFormatUnitByte1, &list, sizeof list);
    if (!blank) burner.DebugMsg(std::string(">>> ") + device_text::kDvdRwKeptUnformatted, 1);
  } else {
    FormatList list = kDvdRwRestrictedGrow;
    formatting = burner.FormatUnit(kFormatUnitByte1, &list, sizeof list).Good();
    if (!formatting) {
      if (volume.NoVolume()) {
        FormatList fallback = kDvdRwQuickFallback;
        formatting = burner.FormatUnit(kFormatUnitByte1, &fallback, sizeof fallback).Good();
      } else {
        burner.DebugMsg(std::string(">>> ") + device_text::kDvdRwKeptUnformatted, 1);
      }
    }
  }
  if (!formatting) return false;
  EngineState& e = Engine();
  for (unsigned polls = 0; polls < kFormatPollLimit; ++polls) {
    if (!e.Sleep(e.Timing.dvdRwFormatPollMs)) break;
    if (!burner.RefreshDiscInformation().NotReady()) break;
  }
  return true;
}

}  // namespace

// A BD-RE as bought holds no format: the drive takes no write until one
// is made. Only a disc the drive reports blank (its disc information read,
// status empty) is formatted, so a format never loses a backup; the format
// READ FORMAT CAPACITIES offers with spare areas (30h) is taken, the full
// format (00h) where that is missing. The number of blocks is the one
// offered; the drive places the spare areas and, on a two-layer disc, the
// layers. An empty text once the disc is formatted, or when it did not need
// a format; the refusal otherwise (nothing recorded).
std::string FormatBlankBdRe(TBurner& burner) {
  const device::CommandOutcome info = burner.RefreshDiscInformation();
  if (!info || mmc::DiscStatusOf(burner.DiscInfo()) != mmc::kDiscStatusEmpty) return "";
  std::vector<mmc::FormatCapacity> formats;
  mmc::FormatCapacity current;
  device::CommandOutcome listed = burner.ReadFormatCapacityList(formats, current);
  if (!listed) return device_text::BdReFormatFailedText(listed.errorText);
  if (current.Type == mmc::kFormattedMedium) return "";
  const mmc::FormatCapacity* chosen = mmc::PreferredBdReFormat(formats);
  if (!chosen) return device_text::BdReFormatFailedText(device_text::kBdReNoFormatOffered);
  FormatList list = MakeFormatList(kFormatImmed, chosen->Blocks, chosen->Type, 0);
  const device::CommandOutcome formatted = burner.FormatUnit(kFormatUnitByte1, &list, sizeof list);
  if (!formatted) return device_text::BdReFormatFailedText(formatted.errorText);
  EngineState& e = Engine();
  device::CommandOutcome polled;
  for (unsigned polls = 0; polls < kFormatPollLimit; ++polls) {
    polled = burner.RefreshDiscInformation();
    if (!polled.NotReady()) break;
    if (!e.Sleep(e.Timing.dvdRwFormatPollMs)) break;
  }
  if (polled.NotReady()) return device_text::BdReFormatFailedText(polled.errorText);
  listed = burner.ReadFormatCapacityList(formats, current);
  if (!listed) return device_text::BdReFormatFailedText(listed.errorText);
  if (current.Type != mmc::kFormattedMedium) return device_text::BdReFormatFailedText(device_text::kBdReStillUnformatted);
  return "";
}

namespace {

// A disc burn that ends before anything is recorded: the debug message and
// OnWriteDone carry the text; the session counts nothing as written.
void RefuseBeforeRecording(TBurner& burner, const std::string& text) {
  EngineState& e = Engine();
  e.LastSession = EngineState::SessionKind::DiscCompilation;
  e.ActiveBurner = &burner;
  ReleaseEndedThreads();
  e.BytesWritten = 0;
  burner.DebugMsg(">>> " + text, 4);
  if (burner.OnWriteDone) burner.OnWriteDone(&burner, text);
}

// A test write is simulated only by a drive that can, on CD-R, CD-RW,
// DVD-R and sequential DVD-RW; anywhere else (DVD+R and DVD+RW, the
// double-layer DVDs, BD) the drive would record for real what the user
// asked only to try. Such a burn does not start.
bool RefuseTestWrite(TBurner& burner, uint16_t discType) {
  if (!burner.TestWrite) return false;
  const bool drive = (burner.CapabilityMask() & cap::TestWrite) != 0;
  const bool medium = discType == dtCDR || discType == dtCDRW || discType == dtDVDR || discType == dtDVDRWSequential;
  if (drive && medium) return false;
  RefuseBeforeRecording(burner, drive ? device_text::NoTestWriteOnMediumText(DiscTypeName(discType))
                                      : device_text::kNoTestWriteOnDrive);
  return true;
}

// A blank BD-RE is formatted before anything else is sent that records;
// a format that fails ends the burn there.
bool RefuseUnformattedBdRe(TBurner& burner, uint16_t discType) {
  if (discType != dtBDRE) return false;
  const std::string refusal = FormatBlankBdRe(burner);
  if (refusal.empty()) return false;
  RefuseBeforeRecording(burner, refusal);
  return true;
}

}  // namespace

// An aborted burn closes nothing: on a write-once disc it leaves its track
// written in part and its session open. The next session would be asked
// for at a track that does not exist and start at block 0, which the disc
// refuses, and so would every burn after it. Closing the abandoned track
// and its session first lets the new session follow them like any other.
// (A test write records nothing, so it leaves nothing to close.)
void CloseAbandonedSession(TBurner& burner) {
  const uint16_t discType = burner.GetDiscType();
  if (burner.TestWrite || (discType != dtCDR && discType != dtCDRW && !IsDvdPlusR(discType) && discType != dtBDR))
    return;
  if (!burner.RefreshDiscInformation()) return;
  const mmc::DiscInformation& info = burner.DiscInfo();
  constexpr uint8_t kIncomplete = 1;
  if (mmc::DiscStatusOf(info) != kIncomplete || mmc::LastSessionStateOf(info) != kIncomplete) return;
  const uint8_t track = info.LastTrackLastSessionLsb;
  // The page of an appendable disc, whatever FinalizeDisc says: the new
  // session must still fit after the abandoned one (and finalizes the
  // disc itself when FinalizeDisc is on).
  burner.SetWriteParameters(false, burner.UnderrunProtection, discType, false);
  burner.CloseTrackSessionRaw(false, 1, 0, 0, track);
  burner.CloseTrackSessionRaw(false, 2, 0, 0, IsDvdPlusR(discType) ? 255 : 0);
  burner.WaitUnitReady(240000, 5000);
}

bool RefuseUnreadDisc(TBurner& burner, const device::VolumeSearch& volume) {
  if (!volume.ReadFailed()) return false;
  RefuseBeforeRecording(burner, DiscNotReadText(volume));
  return true;
}

void RefuseBurn(TBurner& burner, const std::string& text) { RefuseBeforeRecording(burner, text); }

int32_t ChunkSizeFor(uint16_t discType) {
  return discType == dtCDR || discType == dtCDRW ? kCdChunkSize : kDvdChunkSize;
}

int64_t SessionBlocksOnDisc(int64_t imageBlocks, uint16_t discType) {
  if (discType <= dtCDRW) return imageBlocks;
  return (imageBlocks + 31) / 32 * 32;
}

void MeasureDiscSession(TBurner& burner) {
  burner.DoDebug = false;
  CurrentDiscType = burner.GetDiscType();
  burner.BuildLayout();
}

bool BurnCompilation(TBurner& burner) {
  if (Refuse(burner)) return false;
  EngineState& e = Engine();
  e.LastSession = EngineState::SessionKind::DiscCompilation;
  e.ActiveBurner = &burner;
  const uint16_t discType = burner.GetDiscType();
  const int32_t chunkSize = ChunkSizeFor(discType);
  if (RefuseTestWrite(burner, discType)) return false;
  if (RefuseUnformattedBdRe(burner, discType)) return false;
  const uint16_t prepared = CurrentDiscType;
  // Where the session goes on an overwritable disc is read from the disc
  // before anything is sent that records (the format of a DVD-RW
  // included): a read that fails, or a next writable address that cannot
  // be taken, stops the burn here.
  SessionPlace place;
  bool placed = false;
  if (IsOverwritableDisc(discType)) {
    place = SessionPlacementOnDisc(burner);
    if (place.Refused()) {
      RefuseBeforeRecording(burner, place.refusal);
      return false;
    }
    placed = true;
  }
  // A test write leaves the disc as it is: no format either. A disc the
  // format changed is asked again.
  if (!burner.TestWrite && (prepared == dtDVDRWRestricted || prepared == dtDVDRWSequential) &&
      QuickFormatDvdRw(burner, prepared, place.volume))
    placed = false;
  CloseAbandonedSession(burner);

  if (!placed) place = SessionPlacementOnDisc(burner);
  if (place.Refused()) {
    RefuseBeforeRecording(burner, place.refusal);
    return false;
  }
  burner.BuildLayout(place.placement);
  burner.PrepareImage();

  TReadAheadCache& cache = ReplaceCache(burner, chunkSize, burner.BlocksToWrite * kBlockSize, "");
  if (!WaitForCache(burner, cache)) return false;
  return StartWriteThread(burner, false);
}

bool BurnISOImage(TBurner& burner, const std::string& fileName) {
  if (Refuse(burner)) return false;
  EngineState& e = Engine();
  e.LastSession = EngineState::SessionKind::DiscImage;
  e.ActiveBurner = &burner;
  const uint16_t discType = burner.GetDiscType();
  if (RefuseTestWrite(burner, discType)) return false;
  if (RefuseUnformattedBdRe(burner, discType)) return false;
  const int32_t chunkSize = ChunkSizeFor(discType);
  int64_t size = 0;
  {
    std::unique_ptr<TFileStream> file = TFileStream::Open(fileName, fmOpenRead | fmShareDenyNone, nullptr);
    if (!file) {
      if (burner.OnWriteDone) burner.OnWriteDone(&burner, device_text::CantOpenFileText(fileName));
      return false;
    }
    size = file->GetSize();
  }
  burner.BlocksToWrite = BlocksOf(size);
  TReadAheadCache& cache = ReplaceCache(burner, chunkSize, burner.BlocksToWrite * kBlockSize, fileName);
  if (!WaitForCache(burner, cache)) return false;
  return StartWriteThread(burner, false);
}

void SaveISOImage(TBurner& burner, const std::string& fileName) {
  if (Refuse(burner)) return;
  Engine().LastSession = EngineState::SessionKind::ImageFile;
  burner.ISOFileName = fileName;
  burner.BuildLayout();
  burner.PrepareImage();
  Engine().ActiveBurner = &burner;
  TReadAheadCache& cache = ReplaceCache(burner, kImageFileChunkSize, burner.BlocksToWrite * kBlockSize, "");
  if (!WaitForCache(burner, cache)) return;
  StartWriteThread(burner, true);
}

bool StartWriteThread(TBurner& burner, bool toImageFile) {
  EngineState& e = Engine();
  // Cleared here, before the thread runs, rather than by the thread: an
  // abort the script sends right after the starter returned is not lost.
  e.WriteAbort = false;
  e.ActiveWriter.reset(new TWriteThread(burner, *e.ActiveCache, toImageFile));
  e.ActiveWriter->Start();
  return true;
}

void AbortWriting() { Engine().WriteAbort = true; }

// A thread that has delivered its completion event counts as over: all it
// still does is end itself, which its release waits for.
bool WriteSessionRunning() {
  const EngineState& e = Engine();
  return e.ActiveWriter && !e.ActiveWriter->Reported() && !e.ActiveWriter->Ended();
}

bool EraseRunning() {
  const EngineState& e = Engine();
  return e.ActiveEraser && !e.ActiveEraser->Reported() && !e.ActiveEraser->Ended();
}

bool RecordingBusy() { return WriteSessionRunning() || EraseRunning() || DiscCheckRunning() || RestoreRunning(); }

void ReleaseEndedThreads() {
  EngineState& e = Engine();
  if (e.ActiveWriter && (e.ActiveWriter->Ended() || e.ActiveWriter->Reported())) {
    e.ActiveWriter->WaitUntilEnded(platform::kWaitForever);
    e.ActiveWriter.reset();
  }
  if (e.ActiveEraser && (e.ActiveEraser->Ended() || e.ActiveEraser->Reported())) {
    e.ActiveEraser->WaitUntilEnded(platform::kWaitForever);
    e.ActiveEraser.reset();
  }
}

void ShutdownRecording() {
  EngineState& e = Engine();
  e.WriteAbort = true;
  e.RaiseStopping();
  if (e.ActiveCache) e.ActiveCache->RequestAbort();
  // The threads end by raising their event on the main thread: serve those
  // calls while waiting (on the main thread; elsewhere they run at once).
  auto ended = [&e] {
    return (!e.ActiveWriter || e.ActiveWriter->Ended()) && (!e.ActiveEraser || e.ActiveEraser->Ended());
  };
  while (!ended()) {
    if (platform::OnMainThread()) platform::ProcessPendingMessages();
    platform::SleepMs(1);
  }
  ReleaseDiscCheck(true);
  ReleaseRestore(true);
  e.ActiveWriter.reset();
  e.ActiveEraser.reset();
  ReleaseCache(e.ActiveCache, e.Timing.cacheEndLimitMs);
  e.ActiveBurner = nullptr;
  e.WriteAbort = false;
  e.ClearStopping();
}

int64_t BytesWritten() { return Engine().BytesWritten; }
std::string UnprimedSourceFile() { return gUnprimedFile; }
bool LastSessionToImageFile() { return Engine().LastSession == EngineState::SessionKind::ImageFile; }
bool LastSessionBurntImage() { return Engine().LastSession == EngineState::SessionKind::DiscImage; }
std::string ProcessedFile() { return Engine().ProcessedFile(); }

}  // namespace recording
