// Unit commands: readiness, sense, identification, tray and lock.
#include <algorithm>
#include <cstring>

#include "tools/vrec/bytes.h"
#include "tools/vrec/drive.h"
#include "tools/vrec/opcodes.h"

namespace vrec {

// Answers commands about the unit itself and turns opcodes into text. TestUnitReady and RezeroUnit
// return a failed readiness check as the command's outcome, while RequestSense delivers such
// conditions as data and moves a long operation forward. StartStopUnit works the tray and obeys
// the lock that PreventAllow sets. Inquiry needs only the settings and the drive model, so it
// answers without a disc.
const char* OpcodeName(uint8_t opcode) {
  switch (opcode) {
    case op::kTestUnitReady: return "TEST UNIT READY";
    case op::kRezeroUnit: return "REZERO UNIT";
    case op::kRequestSense: return "REQUEST SENSE";
    case op::kFormatUnit: return "FORMAT UNIT";
    case op::kInquiry: return "INQUIRY";
    case op::kStartStopUnit: return "START STOP UNIT";
    case op::kPreventAllow: return "PREVENT ALLOW MEDIUM REMOVAL";
    case op::kReadFormatCapacities: return "READ FORMAT CAPACITIES";
    case op::kReadCapacity: return "READ CAPACITY";
    case op::kRead10: return "READ(10)";
    case op::kWrite10: return "WRITE(10)";
    case op::kSynchronizeCache: return "SYNCHRONIZE CACHE";
    case op::kReadToc: return "READ TOC/PMA/ATIP";
    case op::kReadHeader: return "READ HEADER";
    case op::kGetConfiguration: return "GET CONFIGURATION";
    case op::kGetEventStatusNotification: return "GET EVENT STATUS NOTIFICATION";
    case op::kReadDiscInformation: return "READ DISC INFORMATION";
    case op::kReadTrackInformation: return "READ TRACK INFORMATION";
    case op::kReserveTrack: return "RESERVE TRACK";
    case op::kSendOpcInformation: return "SEND OPC INFORMATION";
    case op::kModeSelect10: return "MODE SELECT(10)";
    case op::kModeSense10: return "MODE SENSE(10)";
    case op::kCloseTrackSession: return "CLOSE TRACK/SESSION";
    case op::kReadBufferCapacity: return "READ BUFFER CAPACITY";
    case op::kSendCueSheet: return "SEND CUE SHEET";
    case op::kBlank: return "BLANK";
    case op::kGetPerformance: return "GET PERFORMANCE";
    case op::kReadDvdStructure: return "READ DVD STRUCTURE";
    case op::kSetStreaming: return "SET STREAMING";
    case op::kReadCdMsf: return "READ CD MSF";
    case op::kSetCdSpeed: return "SET CD SPEED";
    case op::kReadCd: return "READ CD";
    case op::kSendDvdStructure: return "SEND DVD STRUCTURE";
    default: return "UNKNOWN";
  }
}

// CheckReady writes the failure into the reply, so its result can be ignored here.
Reply Drive::TestUnitReady(const Command&) {
  Reply r;
  CheckReady(r);
  return r;
}

Reply Drive::RezeroUnit(const Command&) {
  Reply r;
  CheckReady(r);
  return r;
}

// With no deferred error the unit reports its present condition: the
// progress of a long operation, a missing medium, or nothing.
Reply Drive::RequestSense(const Command& c) {
  // Only carries the sense to BuildSense; the command's own reply comes from DataIn. The branches
  // run by priority: a long operation hides the tray state, and an open tray hides the disc in it.
  Reply state;
  if (longOp) {
    // The operation's additional codes are kept, but under the key for no error, because progress
    // is not a failure.
    state.sense = Sense{key::kNoSense, longOp->sense.asc, longOp->sense.ascq};
    const int total = std::max(settings.longOpPolls, 1);
    const int done = total - std::min(longOp->pollsLeft, total);
    // Progress in 65536ths: with 4 polls in total and 3 left, 1 * 65536 / 5 = 13107. Dividing by
    // total + 1 keeps even the last poll (52428) below a full 65536.
    int progress = done * 65536 / (total + 1);
    if (longOp->endMs > longOp->startMs) {
      const uint64_t now = NowMs();
      // An operation with a real duration reports by the clock instead: 5000 ms into 20000 ms
      // gives 16384. The cap matters from the end time on, when the quotient would no longer fit
      // 16 bits.
      progress = int(std::min<uint64_t>(65535, (now - longOp->startMs) * 65536 / (longOp->endMs - longOp->startMs)));
    }
    state.progress = progress;
    if (longOp->pollsLeft > 0) --longOp->pollsLeft;
    // The operation ends only when its polls are used up and its end time has passed. This follows
    // the progress calculation, so the poll that ends it still reports it.
    if (longOp->pollsLeft == 0 && NowMs() >= longOp->endMs) longOp.reset();
    stateChanged = true;
  } else if (trayOpen) {
    state.sense = sense::kNoMediumTrayOpen;
  } else if (disc.medium == Medium::None) {
    state.sense = sense::kNoMediumTrayClosed;
  } else if (becomingReadyPolls > 0) {
    state.sense = sense::kBecomingReady;
  }
  uint8_t bytes[kSenseLength];
  BuildSense(state, bytes);
  return DataIn(c, bytes, sizeof bytes, c.cdb[4]);
}

namespace {

// Writes exactly width bytes: short text is filled up with spaces, long text is cut, and no
// terminator is added.
void PutPadded(uint8_t* dst, const std::string& text, size_t width) {
  std::memset(dst, ' ', width);
  std::memcpy(dst, text.data(), std::min(text.size(), width));
}

}  // namespace

Reply Drive::Inquiry(const Command& c) {
  const uint32_t allocation = c.cdbLen >= 6 ? Be16(c.cdb + 3) : 0;
  const DriveModel& model = ModelOf(settings.kind);
  if (c.cdb[1] & 0x01) {  // vital product data
    // A four-byte header with room for 16 bytes; each page sends only the part it fills.
    uint8_t page[4 + 16] = {};
    page[0] = uint8_t(settings.peripheralType);
    page[1] = c.cdb[2];
    if (c.cdb[2] == 0x00) {
      // Page 00h lists the supported pages, itself and 80h, so a new page must be added here as
      // well.
      page[3] = 2;
      page[4] = 0x00;
      page[5] = 0x80;
      return DataIn(c, page, 6, allocation);
    }
    if (c.cdb[2] == 0x80) {
      page[3] = 12;
      PutPadded(page + 4, "VREC00000001", 12);
      return DataIn(c, page, 16, allocation);
    }
    return Check(sense::kInvalidFieldInCdb);
  }
  // A page code makes sense only together with the vital product data bit.
  if (c.cdb[2] != 0) return Check(sense::kInvalidFieldInCdb);
  uint8_t data[96] = {};
  data[0] = uint8_t(settings.peripheralType);
  data[1] = 0x80;  // removable medium
  data[2] = 0x00;
  data[3] = 0x32;  // ATAPI, response data format 2
  // Counts the bytes after this one: 96 - 5 = 91.
  data[4] = sizeof data - 5;
  // Each identification string falls back to the model's default by itself when its setting is
  // empty.
  PutPadded(data + 8, settings.vendor.empty() ? model.vendor : settings.vendor, 8);
  PutPadded(data + 16, settings.product.empty() ? model.product : settings.product, 16);
  PutPadded(data + 32, settings.revision.empty() ? model.revision : settings.revision, 4);
  PutPadded(data + 36, "2006/03/14", 20);
  return DataIn(c, data, sizeof data, allocation);
}

Reply Drive::StartStopUnit(const Command& c) {
  const bool loadEject = (c.cdb[4] & 0x02) != 0;
  const bool start = (c.cdb[4] & 0x01) != 0;
  // Leaves before the load and start bits are looked at, so such a request never moves the tray.
  if ((c.cdb[4] & 0xF0) != 0) return Reply();  // power condition change: nothing to model
  if (loadEject && !start) {
    // The lock is checked before the tray position, so an eject is refused even with the tray
    // already open. Closing the tray below ignores the lock.
    if (removalPrevented) return Check(sense::kRemovalPrevented);
    if (!trayOpen) OpenTray();
    return Reply();
  }
  if (loadEject && start) {
    CloseTray();
    return Reply();
  }
  // Starting without loading needs a disc; stopping without ejecting falls through and succeeds.
  if (start && !MediumPresent()) {
    return Check(trayOpen ? sense::kNoMediumTrayOpen : sense::kNoMediumTrayClosed);
  }
  return Reply();
}

Reply Drive::PreventAllow(const Command& c) {
  removalPrevented = (c.cdb[4] & 0x01) != 0;
  return Reply();
}

}  // namespace vrec
