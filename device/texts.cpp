/*
 * Turns the status and sense bytes of a SCSI request into readable text and fills the placeholders
 * of the component's longer messages. A request's text is found by narrowing: the request status
 * decides first, the host-adapter status counts only under SS_ERR, and the target status only when
 * the host-adapter status is 00h. Sense data is worded separately, the key by a switch and the
 * ASC/ASCQ pair by a binary search in a sorted table. The message helpers convert their numbers to
 * decimal and share one filler. No function here changes shared state, so calls may come in any
 * order.
 */
#include "device/texts.h"

#include <algorithm>
#include <initializer_list>

#include "device/aspi_records.h"
#include "device/sense_texts.h"

namespace device_text {

namespace {

// SCSI status bytes. 08h is BUSY.
constexpr uint8_t kTargetStatusBusy = 0x08;

// A nonzero host status hides the target byte: host 0Eh with target 08h reads "BUS RESET", while
// host 00h with target 08h reads "TARGET BUSY".
const char* HostAdapterText(uint8_t haStat, uint8_t targStat) {
  switch (haStat) {
    case 0x00:
      switch (targStat) {
        // Status GOOD under SS_ERR still reads as a check condition, so the
        // sense data decides the text.
        case 0x00:
        case 0x02: return kCheckCondition;
        case kTargetStatusBusy: return kTargetBusy;
        case 0x18: return kTargetReservationConflict;
        case 0x28: return kTargetQueueFull;
        default: return kUnknown;
      }
    case 0x09: return kCommandTimeout;
    case 0x0B: return kSrbTimeout;
    case 0x0D: return kMessageReject;
    case 0x0E: return kBusReset;
    case 0x0F: return kParityError;
    case 0x10: return kRequestSenseFailed;
    case 0x11: return kSelectionTimeout;
    case 0x12: return kDataOverrun;
    case 0x13: return kUnexpectedBusFree;
    default: return kUnknown;
  }
}

// Pending and completed requests both give the empty text, so an empty result alone does not prove
// that the request has finished.
const char* RequestText(uint8_t srbStatus, uint8_t haStat, uint8_t targStat) {
  switch (srbStatus) {
    case aspi::SS_PENDING:
    case aspi::SS_COMP: return kEmptyText;
    case aspi::SS_ABORTED:
    case aspi::SS_ABORT_FAIL: return kOperationAborted;
    case aspi::SS_ERR: return HostAdapterText(haStat, targStat);
    case aspi::SS_INVALID_CMD: return kInvalidRequest;
    case aspi::SS_INVALID_HA: return kInvalidHostAdapter;
    case aspi::SS_NO_DEVICE: return kNoDevice;
    case aspi::SS_INVALID_SRB: return kInvalidSrb;
    case aspi::SS_BUFFER_ALIGN: return kBufferAlignment;
    case aspi::SS_ASPI_IS_BUSY: return kAspiIsBusy;
    case aspi::SS_BUFFER_TO_BIG: return kBufferTooBig;
    default: return kUnknown;
  }
}

// Replaces the placeholders of format in order with args; argument text is
// never scanned for placeholders.
std::string Fill(const char* format, std::initializer_list<std::string> args) {
  // The two placeholder kinds are treated alike, so numbers must arrive already converted to text.
  // Placeholders beyond the last argument stay in the output as written, and surplus arguments are
  // dropped. There is no escape for a percent sign.
  std::string out;
  auto next = args.begin();
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && next != args.end()) {
      out += *next++;
      // Steps over the placeholder's letter; the loop's own increment then moves past it.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

std::string StatusText(uint8_t srbStatus, uint8_t haStat, uint8_t targStat) {
  return RequestText(srbStatus, haStat, targStat);
}

std::string StatusText(uint8_t srbStatus, uint8_t haStat, uint8_t targStat,
                       bool& targetBusy) {
  // Assigned on every call, so the caller need not preset it. The condition repeats the path
  // through RequestText and HostAdapterText that ends in kTargetBusy; change them together, or
  // flag and text will disagree.
  targetBusy = srbStatus == aspi::SS_ERR && haStat == 0x00 && targStat == kTargetStatusBusy;
  return RequestText(srbStatus, haStat, targStat);
}

std::string SenseKeyText(uint8_t senseByte2) {
  // For nonzero keys the upper four bits have no effect: 85h reads "ILLEGAL REQUEST", just as 05h
  // does.
  switch (senseByte2 & 0x0F) {
    case 0x0:
      // No sense: the flag bits of byte 2 tell what happened.
      if (senseByte2 & 0x80) return "FILEMARK";
      if (senseByte2 & 0x40) return "END OF MEDIA";
      if (senseByte2 & 0x20) return "ILLEGAL LENGTH";
      return "NO ADDITIONAL SENSE INFORMATION";
    case 0x1: return "RECOVERED ERROR";
    case 0x2: return "NOT READY";
    case 0x3: return "MEDIUM ERROR";
    case 0x4: return "HARDWARE ERROR";
    case 0x5: return "ILLEGAL REQUEST";
    case 0x6: return "UNIT ATTENTION";
    case 0x7: return "DATA PROTECT";
    case 0x8: return "ERASE CHECK";
    case 0xA: return "COPYABORTED";
    case 0xB: return "ABORTED COMMAND";
    case 0xD: return "VOLUME OVERFLOW";
    case 0xE: return "MISCOMPARE";
    case 0xF: return "RESERVED";
    default:  // 9 (vendor specific) and 0Ch (obsolete) have no text.
      return kCheckCondition;
  }
}

const char* AscText(uint8_t asc, uint8_t ascq) {
  const AscEntry* first = kAscTable;
  const AscEntry* last = kAscTable + kAscTableSize;
  // ASC goes in the high byte, so ASC 04h with ASCQ 08h becomes 0408h. The table must ascend by
  // this same value, or the search can miss entries that are present.
  const uint16_t key = static_cast<uint16_t>(asc << 8 | ascq);
  const AscEntry* it = std::lower_bound(first, last, key, [](const AscEntry& e, uint16_t k) {
    return static_cast<uint16_t>(e.asc << 8 | e.ascq) < k;
  });
  // The search stops at the first entry not below the key, which may be a different pair or the
  // end of the table. The end test must come first, because that position cannot be dereferenced.
  if (it != last && it->asc == asc && it->ascq == ascq) return it->text;
  return nullptr;
}

std::string AscTextOrCodes(uint8_t asc, uint8_t ascq) {
  // The null test is needed because a std::string must not be built from a null pointer.
  if (const char* text = AscText(asc, ascq)) return text;
  return std::to_string(asc) + "," + std::to_string(ascq);
}

int AscTextCount() { return kAscTableSize; }

std::string MaximumDirectoriesText(int maximum) {
  return Fill(kMaximumDirectories, {std::to_string(maximum)});
}

std::string MaximumFilesText(int maximum) {
  return Fill(kMaximumFiles, {std::to_string(maximum)});
}

std::string CantOpenFileText(const std::string& fileName) {
  return Fill(kCantOpenFile, {fileName});
}

std::string CantCreateFileText(const std::string& fileName) {
  return Fill(kCantCreateFile, {fileName});
}

std::string StartingWriteProcessText(const std::string& device, const std::string& when) {
  return Fill(kStartingWriteProcess, {device, when});
}

std::string StartingEraseProcessText(const std::string& device, const std::string& when) {
  return Fill(kStartingEraseProcess, {device, when});
}

std::string NoTestWriteOnMediumText(const std::string& discType) { return Fill(kNoTestWriteOnMedium, {discType}); }

std::string WriteOnceNotErasedText(const std::string& discType) { return Fill(kWriteOnceNotErased, {discType}); }

std::string BdReFormatFailedText(const std::string& answer) {
  return Fill(kBdReFormatFailed, {answer.empty() ? std::string(kNoAnswerFromDrive) : answer});
}

std::string SessionKeptReadableText(int64_t block) { return Fill(kSessionKeptReadable, {std::to_string(block)}); }

std::string HeaderReadFailedText(int64_t lastBlock, const std::string& answer) {
  // Arguments follow the order of the placeholders in the format, so rewording a format so that
  // they swap places means swapping them here too.
  return Fill(kHeaderReadFailed, {std::to_string(lastBlock), answer});
}

std::string NoRoomForHeaderText(int64_t sessionStart) { return Fill(kNoRoomForHeader, {std::to_string(sessionStart)}); }

std::string HeaderNotWrittenText(int64_t sessionStart) { return Fill(kHeaderNotWritten, {std::to_string(sessionStart)}); }

std::string HeaderLostText(int64_t sessionStart) { return Fill(kHeaderLost, {std::to_string(sessionStart)}); }
std::string DiscNotReadText(int64_t block, const std::string& driveText) {
  return Fill(kDiscNotRead, {std::to_string(block), driveText.empty() ? std::string(kNoAnswerFromDrive) : driveText});
}

std::string NextWritableNotValidText(int64_t address) {
  return Fill(kNextWritableNotValid, {std::to_string(address)});
}

std::string NextWritableInsideVolumeText(int64_t address, int64_t volumeBlocks) {
  // The message names the last block, not the count: a volume of 1000 blocks reads "BLOCKS 0 TO
  // 999".
  return Fill(kNextWritableInsideVolume, {std::to_string(address), std::to_string(volumeBlocks - 1)});
}

}  // namespace device_text
