#include "recording/write_thread.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/mmc_replies.h"
#include "device/sense_codes.h"
#include "device/texts.h"
#include "image/burner.h"
#include "platform/file_stream.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/files.h"
#include "recording/engine_state.h"
#include "recording/read_ahead_cache.h"
#include "recording/parameter_lists.h"
#include "recording/read_back.h"
#include "recording/speed_text.h"
#include "recording/written_checksums.h"

namespace recording {
namespace {

constexpr int kFlushLimitMs = 1800000;
constexpr int kShortFlushLimitMs = 120000;
// How long the thread sleeps at a time for data that is not queued yet
// (the queueing wakes it): the drive's next transfer is due at once; an
// image file waits for nothing but an abort, which it checks between
// sleeps. Every sleep is a system call, a round trip to the server under
// Wine, on the road where many small files keep the producer busy.
constexpr unsigned kDiscDataWaitMs = 1;
constexpr unsigned kImageFileDataWaitMs = 20;
// An image file's chunk goes out in writes of 128 KiB. The page cache
// takes folios as large as a write; once another program's large file has
// been freed, memory lies in small pieces, and every 1 MiB write waits for
// the kernel to compact some (2 GiB after a copy of 2 GiB: 2.5-3.3 s in
// 1 MiB writes, 0.63 s in 128 KiB ones). The extra calls cost nothing
// measurable.
constexpr int32_t kImageFileWriteSize = 131072;

// False when a call writes less than it was given.
bool WriteInPieces(TFileStream& file, const uint8_t* data, int32_t n) {
  for (int32_t done = 0; done < n;) {
    const int32_t piece = std::min(n - done, kImageFileWriteSize);
    if (file.Write(data + done, piece) != piece) return false;
    done += piece;
  }
  return true;
}

bool IsDvdMinus(uint16_t t) {
  return t == dtDVDR || t == dtDVDRWRestricted || t == dtDVDRWSequential || t == dtDVDRDL;
}
bool IsDvdMinusR(uint16_t t) { return t == dtDVDR || t == dtDVDRDL; }
bool IsCdRecordable(uint16_t t) { return t == dtCDR || t == dtCDRW; }

// A command the drive did not answer within its time limit: no status,
// no sense (the request was given up).
bool NoAnswerInTime(const device::CommandOutcome& o) {
  if (o.end == device::CommandEnd::TargetBusy || o.HasSense()) return false;
  return o.errorText.empty() || o.errorText == device_text::kCommandTimeout;
}

// The drive takes no more data for now: BUSY, or NOT READY or no
// additional sense. Only sense the drive sent counts; a request that never
// reached it (no sense at all) is a failure, not a busy drive.
bool DriveBusy(const device::CommandOutcome& o) {
  if (o.end == device::CommandEnd::TargetBusy) return true;
  return o.HasSense() && (o.Asc() == sense::kAscNotReady || o.Asc() == sense::kAscNoAdditionalSense);
}

// The drive is still writing out its buffer: it answered BUSY or NOT READY.
bool DriveStillWriting(const device::CommandOutcome& o) {
  return o.end == device::CommandEnd::TargetBusy || o.NotReady();
}

std::string WriterErrorText(const device::CommandOutcome& o) {
  return std::string(device_text::kWriterError) + " [" + o.errorText + "]";
}

}  // namespace

void RestoreDrive(TSCSIDevice& device, bool finalizeDisc) {
  device.SetWriteParameters(false, false, dtCDROM, finalizeDisc);
  device.SetCDSpeed(device.GetMaxReadSpeed(), 2);
  device.RezeroUnit();
  device.AllowMediumRemoval(true);
  device.LoadEject(false);
  device.RezeroUnit();
  device.TestUnitReady(5000);
}

TWriteThread::TWriteThread(TBurner& burner, TReadAheadCache& cache, bool toImageFile)
    : ToImageFile(toImageFile),
      burner_(burner),
      cache_(cache),
      finalizeDisc_(burner.FinalizeDisc),
      testWrite_(burner.TestWrite) {
  if (cache.SourceImageFile().empty() && burner.ChecksumListEntry())
    checksums_.reset(new WrittenChecksums(image::ChecksumPlanOf(burner)));
}

TWriteThread::~TWriteThread() { thread_.reset(); }

void TWriteThread::Start() {
  thread_.reset(new platform::Thread([this] { Execute(); }, platform::ThreadPriority::TimeCritical));
}

bool TWriteThread::WaitUntilEnded(unsigned timeoutMs) { return ended_ || endedEvent_.Wait(timeoutMs); }

void TWriteThread::Execute() {
  EngineState& e = Engine();
  e.BytesWritten = 0;
  if (ToImageFile) {
    // The image goes into a file beside the target, which takes the old
    // image's place only once it is complete: a write that fails (a full
    // disk) leaves the old image as it was.
    const std::string& target = burner_.ISOFileName;
    const std::string partial = target + ".part";
    if (!platform::DirectoryExists(target)) imageFile_ = TFileStream::Open(partial, fmCreate, nullptr);
    if (!imageFile_) {
      Fail(device_text::CantCreateFileText(target));
    } else {
      if (cache_.ErrorText().empty()) TransferLoop();
      imageChunk_.reset();
      // The image is complete only once the system holds it on its disk: a
      // flush or a close that fails (a full disk, a share that went away)
      // fails the image as a write does.
      std::string closeError;
      if (cache_.ErrorText().empty() && !imageFile_->FlushAndClose(&closeError))
        Fail(std::string(device_text::kWriterError) + " [" + closeError + "]");
      imageFile_.reset();
      if (cache_.ErrorText().empty() && !platform::ReplaceFileWith(partial, target))
        Fail(std::string(device_text::kWriterError) + " [" + platform::LastFileErrorText() + "]");
      // An image that did not get all its blocks is no image: leave no
      // truncated file behind that could pass for a backup.
      if (!cache_.ErrorText().empty()) platform::DeleteFileAt(partial);
    }
  } else {
    // A test write records nothing that could be read back.
    if (Verification().AfterWrite && !testWrite_) readBack_.reset(new SessionReadBack);
    Prepare();
    if (ReadUnderImageHeader()) TransferLoop();
    // Block 0 changes only once the session is on the disc, closed and
    // (when asked) checked: a session that ends in any other way leaves
    // it showing the earlier backup.
    const bool restore = Closing();
    ReadBackSession();
    WriteImageHeader();
    if (restore) RestoreDrive(burner_, finalizeDisc_);
  }
  Completion();
  ended_ = true;
  endedEvent_.Set();
}

void TWriteThread::Prepare() {
  uint32_t size = 0, free = 0;
  bufferQueryWorks_ = burner_.ReadBufferCapacity(size, free).Good();
  discType_ = burner_.GetDiscType();
  CurrentDiscType = discType_;
  burner_.LoadEject(false);
  if (discType_ != dtDVDPlusRW) burner_.RezeroUnit();
  burner_.SetCDSpeed(burner_.ReadSpeed, burner_.WriteSpeed());
  burner_.WaitUnitReady(10000, 1000);

  // The page is built as for a finalized disc while the data goes out;
  // the session's finalize choice applies when the session is closed.
  burner_.SetWriteParameters(testWrite_, burner_.UnderrunProtection, discType_, true);

  trackToClose_ = uint16_t(burner_.GetSessionsCount() + 1);

  if (IsDvdMinusR(discType_)) {
    // A DVD-R drive takes its write speed from the performance descriptor:
    // the one chosen, or the drive's fastest for "Max". The descriptor
    // covers the whole disc, both layers of a dual-layer one; where the
    // first layer ends is the drive's choice.
    PerformanceDescriptor streaming = discType_ == dtDVDRDL ? kDvdMinusRDualLayerStreaming : kDvdMinusRStreaming;
    uint32_t kBps = burner_.WriteSpeed();
    if (kBps == 0 || kBps == 0xFFFF) kBps = burner_.GetMaxWriteSpeed();
    if (kBps != 0) mmc::PutBe32(streaming.WriteSize, kBps);
    burner_.SetStreaming(&streaming, sizeof streaming);
    // The time stamp and the reservation are recorded on the disc: a test
    // write sends neither (incremental writing needs no reservation).
    if (!testWrite_) {
      burner_.SendDVDTimeStamp(platform::Now());
      const int64_t blocks = (burner_.ImageBlocksToWrite() + 31) / 32 * 32;
      burner_.ReserveTrack(uint32_t(blocks));
      burner_.WaitUnitReady(10000, 1000);
    }
  }
  if (discType_ != dtDVDRAM && !testWrite_ && burner_.PerformOPC) burner_.SendOPCInformation();

  // The speed in effect now that speed and streaming are set.
  const uint16_t speed = burner_.GetCurrentWriteSpeed();

  burner_.DebugMsg(">>> " + device_text::StartingWriteProcessText(DiscTypeName(discType_),
                                                               WriteStartSpeedText(discType_, speed)),
                   1);
  if (testWrite_) burner_.DebugMsg(std::string(">>> ") + device_text::kTestDummyWrite, 1);
}

int32_t TWriteThread::Take() {
  burner_.Lock();
  // An image file takes the chunk itself: no copy, and chunks larger than
  // the transfer buffer. The drive gets its transfers from the buffer.
  const int32_t n = ToImageFile ? cache_.TakeChunk(imageChunk_)
                                : cache_.TakeChunk(Engine().TransferBuffer, kTransferBufferSize);
  burner_.Unlock();
  return n;
}

void TWriteThread::Fail(const std::string& text) {
  // The text first: the producer's abort drop keeps a text already set.
  cache_.SetErrorText(text);
  cache_.RequestAbort();
}

void TWriteThread::Abort() {
  cache_.SetErrorText(device_text::kOperationAborted);
  cache_.RequestAbort();
}

void TWriteThread::TransferLoop() {
  EngineState& e = Engine();
  uint8_t* buffer = e.TransferBuffer;
  blocksWritten_ = 0;
  int32_t n = Take();
  // The first data may come late (the start did not wait for a source
  // that stalls): it is waited for like any other chunk.
  while (n == -1) {
    if (e.WriteAbort) {
      Abort();
      return;
    }
    if (!cache_.ErrorText().empty()) return;
    cache_.WaitForData(ToImageFile ? kImageFileDataWaitMs : kDiscDataWaitMs);
    n = Take();
  }
  const bool compilation = cache_.SourceImageFile().empty();
  const bool disc = !ToImageFile;

  if (!disc || !compilation) burner_.SessionStart = 0;  // an ISO image file always starts at block 0
  sessionStart_ = disc && compilation ? burner_.SessionStart : 0;

  const int64_t limit = burner_.ImageBlocksToWrite() * kBlockSize;
  // DVD transfers are whole 32-block units up to the image's end rounded
  // to 32 blocks (what DVD-R reserves): a short last data chunk followed
  // by the padding's own chunk must not run past it.
  const int64_t unitEnd = (burner_.ImageBlocksToWrite() + 31) / 32 * 32;
  for (;;) {
    if (n == 0) return;  // end of data
    if (n > 0) {
      int32_t send = n;
      if (disc && compilation && !IsCdRecordable(discType_)) {
        // What follows the chunk's own bytes carries no meaning (zeros here).
        if (n < kDvdChunkSize) std::memset(buffer + n, 0, size_t(kDvdChunkSize - n));
        const int64_t room = std::max<int64_t>(0, unitEnd - blocksWritten_);
        send = int32_t(std::min<int64_t>(kDvdChunkSize, room * kBlockSize));
      }
      e.SetProcessedFile(cache_.CurrentFile());
      // Digested as it goes out; the list is filled in before it does.
      if (checksums_ && !checksums_->Pass((sessionStart_ + blocksWritten_) * kBlockSize,
                                          disc ? buffer : imageChunk_->Data, size_t(n))) {
        Fail(device_text::kChecksumListIncomplete);
        return;
      }
      if (!disc) {
        if (!WriteInPieces(*imageFile_, imageChunk_->Data, n)) {
          Fail(std::string(device_text::kWriterError) + " [" + platform::LastFileErrorText() + "]");
          return;
        }
      } else if (send > 0 && !SendChunk(send)) {
        return;
      } else if (readBack_ && send > 0) {
        readBack_->Sent(uint32_t(sessionStart_ + blocksWritten_), uint32_t(send / kBlockSize), buffer);
      }
      // Written is what the drive or the file took: the progress and the
      // count of files a failed session got out go by it.
      int64_t written = e.BytesWritten + std::max(send, n);
      if (written / kBlockSize > burner_.ImageBlocksToWrite()) written = limit;
      e.BytesWritten = written;
      blocksWritten_ += send / kBlockSize;
    }
    // Next chunk.
    for (;;) {
      if (e.WriteAbort) {
        Abort();
        return;
      }
      n = Take();
      if (!cache_.ErrorText().empty()) return;
      if (n != -1) break;
      cache_.WaitForData(ToImageFile ? kImageFileDataWaitMs : kDiscDataWaitMs);
    }
  }
}

// Blocks of the header that are its own: the system area and the volume
// descriptors up to the set terminator.
static uint32_t HeaderOwnBlocks(const uint8_t* header, uint32_t blocks) {
  for (uint32_t b = 16; b < blocks; ++b) {
    const uint8_t* d = header + size_t(b) * kBlockSize;
    if (d[0] == 0xFF && std::memcmp(d + 1, "CD001", 5) == 0) return b + 1;
  }
  return blocks;
}

bool TWriteThread::ReadUnderImageHeader() {
  // A sequential DVD-RW (one that held sessions and so was not formatted)
  // is written like a DVD-R: block 0 is not writable there. A session at
  // block 0 holds its own descriptors there.
  const int64_t start = burner_.SessionStart;
  if (!cache_.SourceImageFile().empty() || !IsOverwritableDisc(discType_) || testWrite_ || start <= 0) return true;
  // One DVD transfer, or the blocks below a session that starts within it.
  const uint32_t blocks = uint32_t(std::min<int64_t>(start, kDvdChunkSize / kBlockSize));
  const uint32_t own = HeaderOwnBlocks(ImageHeader, blocks);
  if (own >= blocks) {
    Fail(device_text::NoRoomForHeaderText(start));
    return false;
  }
  // Beyond its descriptors the header carries what the disc holds there,
  // so that it never covers an earlier session's path tables or folders (a
  // session laid out from block 0). Bytes that could not be read are not
  // known: nothing is written then.
  std::vector<uint8_t> onDisc(size_t(blocks) * kBlockSize, 0);
  const device::CommandOutcome read = burner_.Read10(0, uint16_t(blocks), onDisc.data(), uint32_t(onDisc.size()));
  if (!read) {
    Fail(device_text::HeaderReadFailedText(blocks - 1, read.errorText));
    return false;
  }
  underHeader_ = onDisc;
  header_.assign(ImageHeader, ImageHeader + size_t(own) * kBlockSize);
  header_.insert(header_.end(), onDisc.begin() + ptrdiff_t(own) * kBlockSize, onDisc.end());
  return true;
}

void TWriteThread::WriteImageHeader() {
  if (header_.empty() || !cache_.ErrorText().empty()) return;
  EngineState& e = Engine();
  const uint16_t blocks = uint16_t(header_.size() / kBlockSize);
  for (unsigned busyTries = 0;;) {
    const device::CommandOutcome written = burner_.Write10(0, blocks, header_.data(), uint32_t(header_.size()));
    if (written) break;
    if (!DriveBusy(written) || e.Stopping) {
      HeaderNotWritten(WriterErrorText(written));
      return;
    }
    // The drive took nothing: block 0 is as it was.
    if (e.WriteAbort) {
      Abort();
      return;
    }
    if (++busyTries >= e.Timing.busyRetryLimit) {
      HeaderNotWritten(device_text::kWriterBusyBufferFull);
      return;
    }
    e.Sleep(e.Timing.busyRetryMs);
  }
  const device::CommandOutcome flushed = burner_.SynchronizeCache(kFlushLimitMs, false);
  const uint8_t key = flushed.SenseKey();
  if (!flushed && (key == sense::kKeyMediumError || key == sense::kKeyHardwareError)) {
    HeaderNotWritten(WriterErrorText(flushed));
    return;
  }
  // The check after write covers the header too: what a reader at block 0
  // is shown.
  if (readBack_ && !BlockZeroHolds(header_))
    HeaderNotWritten(std::string(kVerifyError) + " [HEADER AT BLOCK 0 NOT READ BACK AS WRITTEN]");
}

bool TWriteThread::BlockZeroHolds(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> now(bytes.size());
  return burner_.Read10(0, uint16_t(bytes.size() / kBlockSize), now.data(), uint32_t(now.size())) && now == bytes;
}

void TWriteThread::HeaderNotWritten(const std::string& cause) {
  // The session itself is complete; block 0 is told as the drive reads it
  // now. A write that took part of the header is undone with the bytes read
  // before the session, in one command.
  bool earlier = BlockZeroHolds(underHeader_);
  if (!earlier && burner_.Write10(0, uint16_t(underHeader_.size() / kBlockSize), underHeader_.data(),
                                  uint32_t(underHeader_.size()))) {
    burner_.SynchronizeCache(kFlushLimitMs, false);
    earlier = BlockZeroHolds(underHeader_);
  }
  Fail(cause + ": " +
       (earlier ? device_text::HeaderNotWrittenText(sessionStart_) : device_text::HeaderLostText(sessionStart_)));
}

bool TWriteThread::FormatUnformattedPlusRw() {
  FormatList list = kDvdPlusRwFormat;
  if (!burner_.FormatUnit(kFormatUnitByte1, &list, sizeof list)) return true;  // the write is asked once more
  // A format that never ends would hold the session for ever: after the
  // limit the burn ends with the drive's last answer.
  unsigned polls = 0;
  device::CommandOutcome polled;
  do {
    if (!Engine().Sleep(Engine().Timing.formatPollMs)) break;
    polled = burner_.RefreshDiscInformation();
  } while (polled.NotReady() && ++polls < Engine().Timing.formatPollLimit);
  if (polled.NotReady() && polls >= Engine().Timing.formatPollLimit) {
    Fail(WriterErrorText(polled));
    return false;
  }
  return true;
}

bool TWriteThread::SendChunk(int32_t n) {
  EngineState& e = Engine();
  if (bufferCountdown_ == 0 && bufferQueryWorks_) {
    uint32_t size = 0, free = 0;
    if (burner_.ReadBufferCapacity(size, free)) bufferCountdown_ = 5;
  }
  --bufferCountdown_;
  unsigned retries = 0;
  for (;;) {
    if (e.WriteAbort) {
      Abort();
      return false;
    }
    const int64_t lba = sessionStart_ + blocksWritten_;
    const device::CommandOutcome written =
        burner_.Write10(uint32_t(lba), uint16_t(n / kBlockSize), e.TransferBuffer, uint32_t(n));
    if (written) return true;
    if (discType_ == dtDVDPlusRW && written.Asc() == sense::kAscIncompatibleMedium && !formatTried_) {
      // Only the first such answer formats: a later one is a failure.
      formatTried_ = true;
      if (!FormatUnformattedPlusRw()) return false;
      continue;
    }
    if (DriveBusy(written) && !e.Stopping) {
      e.Sleep(e.Timing.busyRetryMs);
      if (++retries < e.Timing.busyRetryLimit) continue;
      Fail(device_text::kWriterBusyBufferFull);
      return false;
    }
    Fail(WriterErrorText(written));
    return false;
  }
}

bool TWriteThread::Closing() {
  EngineState& e = Engine();
  uint32_t size = 0, free = 0;
  if (discType_ != dtDVDRAM) burner_.ReadBufferCapacity(size, free);
  if (IsDvdMinus(discType_)) {
    if (burner_.OnFinalizingTrack) burner_.OnFinalizingTrack(&burner_);
    const device::CommandOutcome flushed = burner_.SynchronizeCache(kFlushLimitMs, true);
    if (!flushed) FailOnLostData(flushed);
    // The drive empties its buffer while it answers NOT READY; let the
    // buffer figure fall meanwhile for the progress display.
    burner_.DeviceFreeBufferSize = burner_.DeviceBufferSize;
    const uint32_t step = burner_.DeviceBufferSize / 960;
    // Only a drive that answers NOT READY (or BUSY) is still writing; one
    // with no disc in it any more, or gone, never will be.
    for (unsigned i = 0;; ++i) {
      const device::CommandOutcome refreshed = burner_.RefreshDiscInformation();
      if (refreshed || !DriveStillWriting(refreshed) || i >= e.Timing.drainStepLimit) break;
      burner_.DeviceFreeBufferSize = burner_.DeviceFreeBufferSize > step ? burner_.DeviceFreeBufferSize - step : 0;
      if (!e.Sleep(e.Timing.drainStepMs)) break;
    }
  } else {
    if (burner_.OnFinalizingTrack) burner_.OnFinalizingTrack(&burner_);
    if (!burner_.SynchronizeCache(kShortFlushLimitMs, false)) {
      const device::CommandOutcome flushed = burner_.SynchronizeCache(kShortFlushLimitMs, true);
      if (!flushed) FailOnLostData(flushed);
    }
  }
  burner_.DeviceBufferSize = 0;
  burner_.DeviceFreeBufferSize = 0;

  if (!cache_.ErrorText().empty()) return false;  // no closing, no restore

  if (!testWrite_ && discType_ != dtDVDRAM && burner_.FinalizeTrack) {
    if (!IsDvdMinusR(discType_))
      burner_.SetWriteParameters(testWrite_, burner_.UnderrunProtection, discType_, finalizeDisc_);
    CloseByDiscType();
  }
  burner_.WaitUnitReady(240000, 5000);
  if (discType_ != dtDVDRAM) burner_.ReadBufferCapacity(size, free);
  return true;
}

void TWriteThread::FailOnLostData(const device::CommandOutcome& flush) {
  // A flush that the drive answers with a medium or hardware error did not
  // get the buffered data onto the disc: the backup is not complete.
  const uint8_t key = flush.SenseKey();
  if ((key == sense::kKeyMediumError || key == sense::kKeyHardwareError) && cache_.ErrorText().empty())
    Fail(WriterErrorText(flush));
}

bool TWriteThread::CloseWhileBusy(bool immed, uint8_t function, uint8_t number) {
  // A drive still writing out its buffer answers NOT READY (or BUSY): the
  // close is asked again, as on CD, or the session would stay open.
  EngineState& e = Engine();
  for (unsigned sends = 1;; ++sends) {
    closeOutcome_ = burner_.CloseTrackSessionRaw(immed, function, 0, 0, number);
    if (closeOutcome_) return true;
    // No answer within the command's time limit (no sense, no status): the
    // drive is still closing. It is judged once it is ready again, by what
    // the disc says.
    if (NoAnswerInTime(closeOutcome_)) return ClosedAfterWait(function);
    if (!DriveStillWriting(closeOutcome_) || sends >= e.Timing.closeRetryLimit || !e.Sleep(e.Timing.closeRetryMs))
      return false;
  }
}

bool TWriteThread::ClosedAfterWait(uint8_t function) {
  burner_.WaitUnitReady(240000, 5000);
  closeOutcome_ = burner_.RefreshDiscInformation();
  if (!closeOutcome_) return false;
  if (function == 1) return true;  // a track: the session close that follows tells
  // The session is closed when the disc no longer has an incomplete one.
  constexpr uint8_t kIncomplete = 1;
  return mmc::LastSessionStateOf(burner_.DiscInfo()) != kIncomplete;
}

void TWriteThread::CloseByDiscType() {
  const uint8_t t = uint8_t(trackToClose_);
  bool closed = true;  // the command that closes the session
  switch (discType_) {
    case dtDVDPlusR:
    case dtDVDPlusRDL:
      CloseWhileBusy(false, 1, t);
      // DVD+R takes no next-session choice from the page: the finalize
      // choice the session started with closes it with the disc (function 5,
      // which a double-layer disc takes as well).
      closed = finalizeDisc_ ? CloseWhileBusy(false, 5, 0) : CloseWhileBusy(false, 2, 255);
      break;
    case dtDVDR:
      CloseWhileBusy(false, 1, t);
      CloseWhileBusy(false, 1, uint8_t(t + 1));
      closed = CloseWhileBusy(false, 2, uint8_t(t + 2));
      break;
    case dtDVDRDL:
      // The reserved track, then its session; the page's multi-session
      // bits tell the drive whether another may follow.
      CloseWhileBusy(false, 1, t);
      closed = CloseWhileBusy(false, 2, 0);
      break;
    case dtBDR:
      // The track, then the session; a finalized disc is closed with its
      // session (function 6): BD-R takes no next-session choice from a page.
      CloseWhileBusy(false, 1, t);
      closed = finalizeDisc_ ? CloseWhileBusy(false, 6, 0) : CloseWhileBusy(false, 2, 0);
      break;
    case dtBDRE:
      // Written in place like a hard disk once formatted: the flush that
      // came before holds the session; there is nothing to close.
      break;
    case dtDVDRWRestricted:
    case dtDVDRWSequential:
      closed = CloseWhileBusy(true, 2, 0);
      break;
    case dtDVDPlusRW:
      closed = CloseWhileBusy(false, 3, 255);
      break;
    default:
      closed = CloseCdSession();
      break;
  }
  // A session the drive never closed cannot be read as a backup: that is
  // no success, whatever was written before.
  if (!closed) Fail(WriterErrorText(closeOutcome_));
}

bool TWriteThread::CloseCdSession() {
  EngineState& e = Engine();
  for (unsigned sends = 1;; ++sends) {
    closeOutcome_ = burner_.CloseTrackSession(false, ImmediateSessionClose, false);
    if (closeOutcome_) return true;
    if (!DriveStillWriting(closeOutcome_)) {
      closeOutcome_ = burner_.CloseTrackSession(false, ImmediateSessionClose, false);  // once more, then go on
      return closeOutcome_.Good();
    }
    if (sends >= e.Timing.closeRetryLimit || !e.Sleep(e.Timing.closeRetryMs)) return false;
  }
}

void TWriteThread::ReadBackSession() {
  if (!readBack_ || !cache_.ErrorText().empty()) return;
  // The check reads at the drive's fastest, as once the drive is restored
  // (which waits for the header at block 0); the session's write speed
  // stays for that header.
  burner_.SetCDSpeed(burner_.GetMaxReadSpeed(), burner_.WriteSpeed());
  const bool compilation = cache_.SourceImageFile().empty();
  const std::string failure =
      readBack_->Check(burner_, sessionStart_, sessionStart_ + burner_.BlocksToWrite,
                       compilation ? CompilationFileNames(burner_) : ImageFileNames(cache_.SourceImageFile()));
  if (!failure.empty()) Fail(failure);
}

void TWriteThread::Completion() {
  burner_.Lock();
  const std::string processed = cache_.CurrentFile();
  const std::string error = cache_.ErrorText();
  burner_.Unlock();
  EngineState& e = Engine();
  e.SetProcessedFile(processed);
  if (burner_.OnWriteDone) {
    TBurner* burner = &burner_;
    try {
      platform::RunOnMainThread([this, burner, &error, &e] {
        if (burner->OnWriteDone) burner->OnWriteDone(burner, error);
        // Once the outcome is told, no file is in process any more.
        e.SetProcessedFile("");
        reported_ = true;
      });
    } catch (...) {
      // A failing handler must not take the thread down before it ends.
    }
  }
  reported_ = true;
  burner_.SetReleaseHandle(true);
  e.SetProcessedFile("");
}

}  // namespace recording
