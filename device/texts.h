#pragma once
// The fixed texts of the device layer and of the burner: ASPI request
// states, host-adapter and target states, the sixteen sense keys, the
// additional sense codes, and the component's own error and progress
// messages. All texts are plain upper-case ASCII (valid UTF-8).
#include <cstdint>
#include <string>

namespace device_text {

// ---- Request, host-adapter and target states ----
constexpr const char* kEmptyText = "";
constexpr const char* kUnknown = "UNKNOWN";
constexpr const char* kOperationAborted = "OPERATION ABORTED BY USER";
constexpr const char* kInvalidRequest = "INVALID REQUEST";
constexpr const char* kInvalidHostAdapter = "INVALID HOST ADAPTER";
constexpr const char* kNoDevice = "NO DEVICE";
constexpr const char* kInvalidSrb = "INVALID SRB";
constexpr const char* kBufferAlignment = "BUFFER ALIGNMENT";
constexpr const char* kAspiIsBusy = "ASPI IS BUSY";
constexpr const char* kBufferTooBig = "BUFFER TOO BIG";

constexpr const char* kCommandTimeout = "COMMAND TIMEOUT";
constexpr const char* kSrbTimeout = "SRB TIMEOUT";
constexpr const char* kMessageReject = "MESSAGE REJECT";
constexpr const char* kBusReset = "BUS RESET";
constexpr const char* kParityError = "PARITY ERROR";
constexpr const char* kRequestSenseFailed = "REQUEST SENSE FAILED";
constexpr const char* kSelectionTimeout = "SELECTION TIMEOUT";
constexpr const char* kDataOverrun = "DATA OVERRUN";
constexpr const char* kUnexpectedBusFree = "UNEXPECTED BUS FREE";

constexpr const char* kCheckCondition = "CHECK CONDITION";
constexpr const char* kTargetBusy = "TARGET BUSY";
constexpr const char* kTargetReservationConflict = "TARGET RESERVATION CONFLICT";
constexpr const char* kTargetQueueFull = "TARGET QUEUE FULL";
// Debug message of a data buffer off a 4-byte boundary, followed by its
// address in decimal.
constexpr const char* kUnalignedDataBuffer = "UNALIGNED DATA BUFFER AT ";

// Text of a finished request: by SRB_Status; for 04h (SS_ERR) by
// SRB_HaStat; for host status 00h by SRB_TargStat. Empty for 00h/01h.
// Target status 00h and 02h both read "CHECK CONDITION": the caller then
// refines the text from the sense data.
std::string StatusText(uint8_t srbStatus, uint8_t haStat, uint8_t targStat);
// The same; targetBusy becomes true exactly when the answer is
// "TARGET BUSY" (SS_ERR, host status 00h, target status 08h), false
// otherwise.
std::string StatusText(uint8_t srbStatus, uint8_t haStat, uint8_t targStat,
                       bool& targetBusy);

// ---- Sense keys ----
// Text of the sense key in (senseByte2 & 0Fh). Key 0 looks at the flag
// bits of sense byte 2: bit 7 "FILEMARK", else bit 6 "END OF MEDIA", else
// bit 5 "ILLEGAL LENGTH", else "NO ADDITIONAL SENSE INFORMATION". Keys 9
// and 0Ch have no text of their own and give "CHECK CONDITION".
std::string SenseKeyText(uint8_t senseByte2);

// ---- Additional sense codes ----
// Text of the pair (ASC, ASCQ), or nullptr when the pair has none. The
// pointer refers to a static text.
const char* AscText(uint8_t asc, uint8_t ascq);
// The pair's text, or, without one, both numbers in decimal joined by ","
// (ASC 82h, ASCQ 03h gives "130,3").
std::string AscTextOrCodes(uint8_t asc, uint8_t ascq);
// Number of pairs that have a text (256).
int AscTextCount();

// ---- Component messages ----
// Placeholders: %s a text, %d a decimal number. The *Text helpers below
// fill them; prefer those over a printf with these formats.
constexpr const char* kInvalidDeviceId = "INVALID DEVICE ID / NOT A CD OR DVD DRIVE";
constexpr const char* kErrorGettingNextWritableAddress = "ERROR GETTING NEXT WRITABLE ADDRESS";
constexpr const char* kMaximumDirectories = "MAXIMUM DIRECTORIES CAN BE %d";
constexpr const char* kMaximumFiles = "MAXIMUM FILES CAN BE %d";
constexpr const char* kInvalidDestinationPath = "INVALID DESTINATION PATH";
constexpr const char* kInternalError0005 = "INTERNAL ERROR 0005";
constexpr const char* kCantOpenFile =
    "CAN'T OPEN FILE \"%s\" OR FILE IS IN USES BY OTHER SOFTWARE";
constexpr const char* kCantCreateFile = "CAN'T CREATE FILE \"%s\"";
constexpr const char* kWriterBusyBufferFull = "WRITER BUSY/BUFFER FULL";
constexpr const char* kWriterError = "WRITER ERROR";
// The list of digests came up before every file's bytes had been sent.
constexpr const char* kChecksumListIncomplete = "CHECKSUM LIST INCOMPLETE: A FILE'S BYTES WERE NOT ALL SENT BEFORE IT";
constexpr const char* kStartingWriteProcess = "STARTING WRITE PROCESS ON %s AT %s";
constexpr const char* kTestDummyWrite = "TEST/DUMMY WRITE";
constexpr const char* kNoTestWriteOnDrive = "TEST WRITE REFUSED: THE DRIVE HAS NO TEST WRITE, NOTHING WAS WRITTEN";
constexpr const char* kNoTestWriteOnMedium = "TEST WRITE REFUSED: %s HAS NO TEST WRITE, NOTHING WAS WRITTEN";
constexpr const char* kSessionKeptReadable = "THE SESSION AT BLOCK 0 STAYS READABLE FROM BLOCK %d";
constexpr const char* kDvdRwKeptUnformatted = "DVD-RW HOLDS SESSIONS: NOT FORMATTED, THE NEW SESSION FOLLOWS THEM";
// The header at block 0 of an overwritable disc (a reader there sees the
// newest session) is built from the disc's own blocks 0 to %d, read before
// anything of the session is written; %s the drive's answer.
constexpr const char* kHeaderReadFailed = "CAN'T READ BLOCKS 0-%d FOR THE HEADER AT BLOCK 0 [%s], NOTHING WAS WRITTEN";
constexpr const char* kNoRoomForHeader = "THE SESSION AT BLOCK %d LEAVES NO ROOM FOR THE HEADER AT BLOCK 0, NOTHING WAS WRITTEN";
// After the text of the header write's failure; %d the new session's start.
constexpr const char* kHeaderNotWritten =
    "THE HEADER AT BLOCK 0 WAS NOT WRITTEN: BLOCK 0 STILL SHOWS THE EARLIER BACKUP, THE NEW ONE READS FROM BLOCK %d";
constexpr const char* kHeaderLost =
    "THE HEADER AT BLOCK 0 WAS NOT WRITTEN: BLOCK 0 MAY SHOW NO BACKUP NOW, THE NEW ONE READS FROM BLOCK %d";
// A burn that stops before anything is recorded: a read of the disc that
// the session's place depends on failed (block, the drive's text), or the
// drive's next writable address cannot be taken (address, volume end).
constexpr const char* kLastSessionNotFound =
    "THE DRIVE DID NOT TELL WHERE THE LAST SESSION STARTS; WHAT THE DISC HOLDS IS NOT KNOWN, NOTHING WAS WRITTEN "
    "(CHECK THE DISC AND THE DRIVE, THEN BURN AGAIN)";
constexpr const char* kDiscNotRead =
    "READ(10) OF BLOCK %d FAILED: %s; WHAT THE DISC HOLDS IS NOT KNOWN, NOTHING WAS WRITTEN "
    "(CHECK THE DISC AND THE DRIVE, THEN BURN AGAIN)";
constexpr const char* kNoAnswerFromDrive = "NO ANSWER FROM THE DRIVE";
constexpr const char* kNextWritableNotValid =
    "THE DRIVE GIVES NEXT WRITABLE ADDRESS %d MARKED NOT VALID: THE NEW SESSION HAS NO SAFE PLACE, NOTHING WAS "
    "WRITTEN (TRY ANOTHER DRIVE)";
constexpr const char* kNextWritableInsideVolume =
    "THE DRIVE GIVES NEXT WRITABLE ADDRESS %d INSIDE THE SESSIONS ON THE DISC (BLOCKS 0 TO %d): NOTHING WAS "
    "WRITTEN (TRY ANOTHER DRIVE)";
// A blank BD-RE is formatted before its first session; %s the drive's
// answer (READ FORMAT CAPACITIES, FORMAT UNIT or the wait for it).
constexpr const char* kBdReFormatFailed = "BD-RE FORMAT FAILED [%s], NOTHING WAS WRITTEN (CHECK THE DISC, THEN BURN AGAIN)";
constexpr const char* kBdReNoFormatOffered = "THE DRIVE OFFERS NO FORMAT FOR THE BD-RE";
constexpr const char* kBdReStillUnformatted = "THE BD-RE IS STILL NOT FORMATTED";
constexpr const char* kWriteOnceNotErased = "ERASE REFUSED: %s IS WRITTEN ONCE AND CANNOT BE ERASED, NOTHING WAS SENT";
constexpr const char* kStartingEraseProcess = "STARTING ERASE PROCESS ON %s AT %s";
// A READ TRACK INFORMATION answer that gives no size and no recorded
// address for the track: which blocks are recorded is not known.
constexpr const char* kNoRecordedExtent = "TRACK INFORMATION GIVES NO RECORDED BLOCKS";
// kOperationAborted (above) is also the threads' message on a user abort.

// Filled messages. Arguments are inserted as they are: a "%" in a file
// name stays literal text.
std::string MaximumDirectoriesText(int maximum);
std::string MaximumFilesText(int maximum);
std::string CantOpenFileText(const std::string& fileName);
std::string CantCreateFileText(const std::string& fileName);
std::string StartingWriteProcessText(const std::string& device, const std::string& when);
std::string StartingEraseProcessText(const std::string& device, const std::string& when);
std::string NoTestWriteOnMediumText(const std::string& discType);
std::string BdReFormatFailedText(const std::string& answer);
std::string WriteOnceNotErasedText(const std::string& discType);
std::string SessionKeptReadableText(int64_t block);
std::string HeaderReadFailedText(int64_t lastBlock, const std::string& answer);
std::string NoRoomForHeaderText(int64_t sessionStart);
std::string HeaderNotWrittenText(int64_t sessionStart);
std::string HeaderLostText(int64_t sessionStart);
// The drive's text is the failed command's; empty (no answer) reads kNoAnswerFromDrive.
std::string DiscNotReadText(int64_t block, const std::string& driveText);
std::string NextWritableNotValidText(int64_t address);
std::string NextWritableInsideVolumeText(int64_t address, int64_t volumeBlocks);

}  // namespace device_text
