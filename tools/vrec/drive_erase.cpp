// BLANK and FORMAT UNIT.
#include <chrono>
#include <thread>

#include "tools/vrec/bytes.h"
#include "tools/vrec/drive.h"

namespace vrec {

// Changes the disc first and lets the time pass afterwards. Types 0 and 1 have the same effect on
// the disc and differ in how long they take; 2, 5 and 6 work on the last track or session.
Reply Drive::Blank(const Command& c) {
  Reply r;
  if (!CheckReady(r) || !Writable(r)) return r;
  const bool immediate = (c.cdb[1] & 0x10) != 0;
  const int type = c.cdb[1] & 0x07;
  const Medium m = disc.medium;
  if (m != Medium::CdRw && m != Medium::DvdRwSequential && m != Medium::DvdRwRestricted)
    return Check(Sense{key::kIllegalRequest, 0x30, 0x00});  // INCOMPATIBLE MEDIUM INSTALLED
  Sense s = sense::kNone;
  bool wholeDisc = false;
  switch (type) {
    case 0:
    case 1:
      s = disc.BlankDisc();
      wholeDisc = true;
      break;
    case 2: s = disc.BlankLastTrack(); break;
    case 5: s = disc.UncloseLastSession(); break;
    case 6: s = disc.BlankLastSession(); break;
    default: return Check(sense::kInvalidFieldInCdb);
  }
  // Here the disc refuses the blanking type, not the medium as such, which was checked above, so
  // the host is told that the command field is wrong.
  if (s == sense::kIncompatibleMedium) return Check(sense::kInvalidFieldInCdb);
  if (s != sense::kNone) return Check(s);
  // Blanking a part of the disc leaves the stored data in place; the disc's own records then tell
  // what is still recorded.
  if (wholeDisc && store_) store_->Truncate(0);
  testShadow_.reset();
  bufferFill_ = 0;
  stateChanged = true;
  // The 1 keeps the division below from dividing by zero when no pace is set.
  const uint32_t rate = settings.paceKBps ? settings.paceKBps : 1;
  // Bytes divided by kilobytes per second give milliseconds: 360000 blocks of 2048 bytes at 3600
  // KB/s take 204800 ms. The product is formed in 64 bits because a DVD holds more bytes than 32
  // bits can count.
  const uint64_t durationMs = type == 0 ? uint64_t(disc.capacity) * kBlockSize / rate : 15000;
  if (immediate) StartLongOperation(sense::kFormatInProgress, durationMs);
  else if (settings.paceKBps) std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
  return r;
}

Reply Drive::FormatUnit(const Command& c) {
  Reply r;
  if (!CheckReady(r) || !Writable(r)) return r;
  const Medium m = disc.medium;
  if (m == Medium::BdR) return FormatBdR(c);
  if (!disc.Info().formattable) return Check(sense::kCannotFormatIncompatible);
  const bool formatData = (c.cdb[1] & 0x10) != 0;
  bool immediate = false;
  uint32_t blocks = 0;
  int type = m == Medium::DvdPlusRw ? 0x26 : m == Medium::DvdRam || m == Medium::BdRe ? 0x00 : 0x10;
  int subtype = 0;
  uint32_t parameter = 0;
  if (formatData) {
    if ((c.cdb[1] & 0x07) != 1) return Check(sense::kInvalidFieldInCdb);
    if (c.dataOutLen < 4) {
      r.delivery = Delivery::DataLengthMismatch;
      return r;
    }
    const uint8_t* d = c.dataOut;
    const uint32_t descriptorLen = Be16(d + 2);
    if (descriptorLen != 8) return Check(sense::kParameterListLength);
    if (c.dataOutLen < 12) {
      r.delivery = Delivery::DataLengthMismatch;
      return r;
    }
    immediate = (d[1] & 0x02) != 0;
    blocks = Be32(d + 4);
    type = d[8] >> 2;
    subtype = d[8] & 0x03;
    parameter = Be24(d + 9);
  }
  if (blocks == 0xFFFFFFFFu) blocks = 0;
  if (blocks > disc.Info().capacity) return Check(sense::kInvalidFieldInParameterList);
  bool keepData = false;
  Medium result = m;
  switch (m) {
    case Medium::DvdPlusRw:
      if (type != 0x26) return Check(sense::kInvalidFieldInParameterList);
      keepData = disc.formatted;  // re-formatting a DVD+RW leaves its blocks as they are
      break;
    case Medium::DvdRam:
      if (type != 0x00 && type != 0x01) return Check(sense::kInvalidFieldInParameterList);
      if (type == 0x00 && parameter != 0 && parameter != kBlockSize)
        return Check(sense::kInvalidFieldInParameterList);
      break;
    case Medium::DvdRwSequential:
    case Medium::DvdRwRestricted:
      if (type == 0x13) {
        // Quick grow of the last border: only after a complete one.
        if (m != Medium::DvdRwRestricted || disc.borderIntermediate)
          return Check(sense::kInvalidFieldInParameterList);
        keepData = true;
        blocks = 0;
      } else if (type != 0x00 && type != 0x10 && type != 0x15) {
        return Check(sense::kInvalidFieldInParameterList);
      }
      // Any other format starts the disc over: a quick format of a
      // sequential disc with sessions loses them, like a full one.
      result = Medium::DvdRwRestricted;
      break;
    case Medium::BdRe:
      // A format without full certification leaves a formatted disc's
      // blocks as they were (old data stays readable); a full
      // certification (subtype 10b of 00h or 30h) rewrites them: that is
      // how a BD-RE is erased (BLANK does not apply to BD).
      keepData = disc.formatted && !(subtype == 2 && (type == 0x00 || type == 0x30));
      if (type == 0x00) {
        if (blocks != 0 && blocks != kBdReDefaultBlocks) return Check(sense::kInvalidFieldInParameterList);
        blocks = kBdReDefaultBlocks;
      } else if (type == 0x30) {
        // The size one of the offered spare choices (0: the default; a
        // formatted disc may keep its own). Every subtype (quick reformat,
        // no, full or quick certification) gives the same empty disc here.
        if (blocks == 0) blocks = kBdReDefaultBlocks;
        bool offered = disc.formatted && blocks == disc.formattedBlocks;
        for (uint32_t spare : kBdReSpareChoices) offered = offered || blocks == kBdBlocks - spare * kBdCluster;
        if (!offered) return Check(sense::kInvalidFieldInParameterList);
      } else if (type == 0x31) {
        if (blocks == 0) blocks = kBdBlocks;
        if (blocks != kBdBlocks) return Check(sense::kInvalidFieldInParameterList);
      } else {
        return Check(sense::kInvalidFieldInParameterList);
      }
      break;
    default: return Check(sense::kCannotFormatIncompatible);
  }
  disc.Format(result, blocks);
  if (m != Medium::DvdPlusRw && type == 0x15) disc.borderIntermediate = true;
  if (!keepData && store_) store_->Truncate(0);
  testShadow_.reset();
  stateChanged = true;
  const uint32_t rate = settings.paceKBps ? settings.paceKBps : 1;
  const bool quick = m == Medium::DvdPlusRw || type == 0x15 || type == 0x13 ||
                     (m == Medium::BdRe && subtype != 2);  // BD-RE: all but a full certification
  const uint64_t durationMs = quick ? 2000 : uint64_t(disc.formattedBlocks) * kBlockSize / rate;
  if (immediate) StartLongOperation(sense::kFormatInProgress, durationMs);
  else if (settings.paceKBps) std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
  return r;
}

// A blank BD-R takes one format in its life: type 32h allocates spare areas
// (the user capacity shrinks to the chosen size) and the disc stays in
// sequential recording mode. This drive has no pseudo-overwrite (feature
// 0038h) nor random recording: only subtype 01b (SRM without POW) is taken.
Reply Drive::FormatBdR(const Command& c) {
  Reply r;
  if ((c.cdb[1] & 0x10) == 0 || (c.cdb[1] & 0x07) != 1) return Check(sense::kInvalidFieldInCdb);
  if (c.dataOutLen < 12) {
    r.delivery = Delivery::DataLengthMismatch;
    return r;
  }
  const uint8_t* d = c.dataOut;
  if (Be16(d + 2) != 8) return Check(sense::kParameterListLength);
  const bool immediate = (d[1] & 0x02) != 0;
  uint32_t blocks = Be32(d + 4);
  const int type = d[8] >> 2;
  const int subtype = d[8] & 0x03;
  if (type != 0x32 || subtype != 1) return Check(sense::kInvalidFieldInParameterList);
  if (disc.formatted || disc.Status() != DiscStatus::Blank) return Check(sense::kCannotFormatIncompatible);
  if (blocks == 0) blocks = kBdReDefaultBlocks;
  bool offered = false;
  for (uint32_t spare : kBdReSpareChoices) offered = offered || blocks == kBdBlocks - spare * kBdCluster;
  if (!offered) return Check(sense::kInvalidFieldInParameterList);
  disc.capacity = blocks;
  disc.formatted = true;
  disc.formattedBlocks = blocks;
  disc.sessions.clear();
  disc.Reopen();
  testShadow_.reset();
  stateChanged = true;
  if (immediate) StartLongOperation(sense::kFormatInProgress, 2000);
  else if (settings.paceKBps) std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  return r;
}

}  // namespace vrec
