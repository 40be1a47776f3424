// Reading and recording: READ(10), WRITE(10), cache flush, track
// reservation, power calibration, closing tracks and sessions.
#include <chrono>
#include <thread>
#include <vector>

#include "tools/vrec/bytes.h"
#include "tools/vrec/drive.h"

namespace vrec {
namespace {

bool Touches(int64_t lba, uint32_t start, uint32_t count) {
  return lba >= 0 && uint64_t(lba) >= start && uint64_t(lba) < uint64_t(start) + count;
}

void SleepMs(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

Reply Drive::Read10(const Command& c) {
  Reply r;
  if (!CheckReady(r)) return r;
  const uint32_t lba = Be32(c.cdb + 2);
  const uint32_t count = Be16(c.cdb + 7);
  const uint64_t bytes = uint64_t(count) * kBlockSize;
  if (count == 0) return r;
  if (c.dataInCap < bytes) {
    r.delivery = Delivery::DataLengthMismatch;
    return r;
  }
  if (!disc.IsReadable(lba, count)) return Check(sense::kLbaOutOfRange);
  for (int64_t bad : {settings.mediumErrorLba, settings.readErrorLba}) {
    if (Touches(bad, lba, count)) {
      r = Check(sense::kUnrecoveredReadError);
      r.information = bad;
      return r;
    }
  }
  if (!store_ || !store_->Read(uint64_t(lba) * kBlockSize, c.dataIn, size_t(bytes)))
    return Check(sense::kUnrecoveredReadError);
  if (settings.readPaceKBps) SleepMs(bytes / settings.readPaceKBps);  // kB/s is bytes per ms
  r.dataInLen = uint32_t(bytes);
  return r;
}

// The write parameters page decides how a sequential medium is written:
// CD takes packet or track-at-once (the other types need a cue sheet),
// DVD-R/-RW incremental or disc-at-once; all need 2048-byte data blocks.
static Sense CheckPageForWrite(const Disc& d, const std::array<uint8_t, kWriteParamsPageLength>& p) {
  if (IgnoresWritePage(d.medium)) return sense::kNone;  // DVD+R (DL) and BD-R ignore the page
  const int writeType = p[2] & 0x0F;
  const int trackMode = p[3] & 0x0F;
  const int blockType = p[4] & 0x0F;
  if (d.Info().cd) {
    if (writeType == 2 || writeType == 3) return sense::kCommandSequenceError;
    if (writeType > 3) return sense::kIllegalModeForTrack;
  } else if (writeType != 0 && writeType != 2) {
    return sense::kIllegalModeForTrack;
  }
  if (blockType != 8 && blockType != 10) return sense::kIllegalModeForTrack;
  if ((trackMode & 0x04) == 0) return sense::kIllegalModeForTrack;  // audio track mode
  return sense::kNone;
}

Reply Drive::Write10(const Command& c) {
  Reply r;
  if (!CheckReady(r) || !Writable(r)) return r;
  const uint32_t lba = Be32(c.cdb + 2);
  const uint32_t count = Be16(c.cdb + 7);
  const uint64_t bytes = uint64_t(count) * kBlockSize;
  if (c.dataOutLen < bytes) {
    r.delivery = Delivery::DataLengthMismatch;
    return r;
  }
  if (count == 0) return r;

  if (IsRandomWritable(disc.medium)) {
    if (disc.medium == Medium::DvdPlusRw && !disc.formatted) {
      if (settings.plusRwNeedsFormat) return Check(sense::kMediumNotFormatted);
      disc.Format(Medium::DvdPlusRw, disc.capacity);  // the first write starts a background format
      stateChanged = true;
    }
    if (!disc.formatted) return Check(sense::kMediumNotFormatted);
    if (uint64_t(lba) + count > disc.formattedBlocks) {
      // An intermediate border moves on with data written up to it.
      const bool grows = disc.borderIntermediate && lba <= disc.formattedBlocks && uint64_t(lba) + count <= disc.capacity;
      if (!grows) return Check(sense::kLbaOutOfRange);
      disc.formattedBlocks = lba + count;
      stateChanged = true;
    }
  } else {
    if (disc.Info().cd && (writeParams[2] & 0x0F) == 2) return WriteSessionAtOnce(c, count);
    const Sense page = CheckPageForWrite(disc, writeParams);
    if (page != sense::kNone) return Check(page);
    Disc& target = WriteTarget();
    int track = -1;
    const Sense where = target.CheckWrite(lba, count, &track);
    if (where != sense::kNone) return Check(where);
    // Disc-at-once on DVD-R/-RW needs a reservation; DVD+R has no write
    // types at all and ignores the page.
    if (!disc.Info().cd && !IgnoresWritePage(disc.medium) && (writeParams[2] & 0x0F) == 2 &&
        !target.TrackIsReserved(track))
      return Check(sense::kCommandSequenceError);
    if (Touches(settings.mediumErrorLba, lba, count)) {
      r = Check(sense::kWriteError);
      r.information = settings.mediumErrorLba;
      return r;
    }
    if (&target == &disc) {
      if (!StoreBlocks(lba, count, c.dataOut)) return Check(sense::kWriteError);
      stateChanged = true;
    }
    target.Record(track, count);
    AddToBuffer(bytes);
    return r;
  }
  if (Touches(settings.mediumErrorLba, lba, count)) {
    r = Check(sense::kWriteError);
    r.information = settings.mediumErrorLba;
    return r;
  }
  if (!StoreBlocks(lba, count, c.dataOut)) return Check(sense::kWriteError);
  AddToBuffer(bytes);
  return r;
}

// The blocks of a write as the medium keeps them: the faults that a
// read-back must catch alter one block or drop it without a word.
bool Drive::StoreBlocks(uint32_t lba, uint32_t count, const uint8_t* data) {
  if (!store_) return false;
  const bool corrupt = Touches(settings.corruptLba, lba, count);
  const bool lost = Touches(settings.lostWriteLba, lba, count);
  if (!corrupt && !lost) return store_->Write(uint64_t(lba) * kBlockSize, data, size_t(count) * kBlockSize);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t block = uint64_t(lba) + i;
    const uint8_t* bytes = data + size_t(i) * kBlockSize;
    if (lost && int64_t(block) == settings.lostWriteLba) continue;
    std::vector<uint8_t> altered;
    if (corrupt && int64_t(block) == settings.corruptLba) {
      altered.assign(bytes, bytes + kBlockSize);
      for (size_t k = 100; k < 116; ++k) altered[k] ^= 0x5A;
      bytes = altered.data();
    }
    if (!store_->Write(block * kBlockSize, bytes, kBlockSize)) return false;
  }
  return true;
}

Reply Drive::SynchronizeCache(const Command& c) {
  Reply r;
  if (!CheckReady(r)) return r;
  const bool immediate = (c.cdb[1] & 0x02) != 0;
  ConsumeBufferTime();
  const uint64_t drainMs = bufferFill_ / DrainRateKBps();
  if (immediate) {
    if (bufferFill_ > 0) StartLongOperation(sense::kLongWriteInProgress, drainMs);
  } else if (settings.paceKBps) {
    SleepMs(drainMs);
  }
  bufferFill_ = 0;
  // A DVD-R DL written at once closes itself: once the reserved track is
  // full, flushing the cache writes the lead-out and the disc is complete.
  if (disc.medium == Medium::DvdRDl && (writeParams[2] & 0x0F) == 2 && !TestWriting() &&
      disc.ReservedTrackFull()) {
    disc.CloseSession(false);
    stateChanged = true;
  }
  return r;
}

Reply Drive::ReserveTrack(const Command& c) {
  Reply r;
  if (!CheckReady(r) || !Writable(r)) return r;
  if (!disc.Info().sequential) return Check(sense::kCannotWriteIncompatible);
  if (c.cdb[1] & 0x01) return Check(sense::kInvalidFieldInCdb);  // reservation by address: not offered
  const Sense s = WriteTarget().Reserve(Be32(c.cdb + 5));
  if (s != sense::kNone) return Check(s);
  if (!TestWriting()) stateChanged = true;
  return r;
}

Reply Drive::SendOpcInformation(const Command&) {
  Reply r;
  if (!CheckReady(r) || !Writable(r)) return r;
  return r;
}

Reply Drive::CloseTrackSession(const Command& c) {
  Reply r;
  if (!CheckReady(r) || !Writable(r)) return r;
  const bool immediate = (c.cdb[1] & 0x01) != 0;
  const int function = c.cdb[2] & 0x07;
  const int number = int(Be16(c.cdb + 4));
  Sense s = sense::kNone;
  uint64_t durationMs = 500;
  if (disc.medium == Medium::DvdPlusRw) {
    if (function == 0) {
      // Stops a running background format; it stays incomplete until resumed.
      if (disc.backgroundFormat == 2) disc.backgroundFormat = 1;
      durationMs = 1000;
    } else if (function == 2 || function == 3) {
      if (disc.formatted) disc.backgroundFormat = 3;  // the rest of the format is done
      durationMs = 2000;
    } else {
      return Check(sense::kInvalidFieldInCdb);
    }
  } else if (!disc.Info().sequential) {
    if (function < 1 || function > 3) return Check(sense::kInvalidFieldInCdb);
    // Closing the session writes the border out: it is complete now.
    if (function != 1 && disc.borderIntermediate) disc.borderIntermediate = false;
  } else if (disc.medium == Medium::DvdRDl && disc.finalized && function != 0 && function <= 5) {
    // Closed by the drive when the disc-at-once recording was complete:
    // there is nothing left to close.
  } else {
    Disc& target = WriteTarget();
    // CD and DVD-R/-RW take the next-session choice from the write
    // parameters page; DVD+R (DL) and BD-R leave the disc appendable
    // unless finalized; a DVD-R DL holds one session (border) only.
    const bool nextSessionAllowed =
        disc.medium != Medium::DvdRDl && (IgnoresWritePage(disc.medium) || (writeParams[3] >> 6) == 3);
    switch (function) {
      case 1: s = target.CloseTrack(number); break;
      case 2: s = target.CloseSession(nextSessionAllowed); durationMs = 20000; break;
      case 5: s = target.CloseSession(false); durationMs = 30000; break;
      case 6:
        if (!IgnoresWritePage(disc.medium)) return Check(sense::kInvalidFieldInCdb);
        s = target.CloseSession(false);
        durationMs = 30000;
        break;
      default: return Check(sense::kInvalidFieldInCdb);
    }
  }
  if (s != sense::kNone) return Check(s);
  if (!TestWriting()) stateChanged = true;
  if (settings.closeMs > 0 && !immediate) {
    // A close that outlasts the host's time limit: the request is never
    // answered (the host gives up on it), the drive is busy closing until
    // the time is up and then shows the closed session.
    LongOperation op;
    op.sense = sense::kLongWriteInProgress;
    op.startMs = NowMs();
    op.endMs = op.startMs + uint64_t(settings.closeMs);
    longOp = op;
    r.delivery = Delivery::NeverCompletes;
    return r;
  }
  if (immediate) StartLongOperation(sense::kLongWriteInProgress, durationMs);
  else if (settings.paceKBps) SleepMs(durationMs);
  return r;
}

}  // namespace vrec
