// ExecuteCommand: the one road of every SCSI command to the transport,
// with completion by event, time limit and abort, the outcome it returns,
// and the debug trace.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "device/cdb.h"
#include "device/command_outcome.h"
#include "device/device_timing.h"
#include "device/transport.h"
#include "device/texts.h"
#include "device/scsi_device.h"
#include "platform/clock.h"
#include "platform/ptr32.h"

namespace {

constexpr int kMinimumLimitMs = 10000;
constexpr size_t kTracedDataBytes = 257;

// The transport may complete the record from another thread.
uint8_t StatusOf(const aspi::SRB_ExecSCSICmd& srb) {
  return __atomic_load_n(&srb.hdr.SRB_Status, __ATOMIC_ACQUIRE);
}

std::string Hex2(uint8_t v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

std::string HexMin(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

// Opcodes whose failure as an object's first command is routine (probing,
// polling) and not worth the one failure report.
bool QuietOnFirstFailure(uint8_t opcode) {
  static const uint8_t quiet[] = {
      cdb::TEST_UNIT_READY,        cdb::REZERO_UNIT,     cdb::FORMAT_UNIT,
      cdb::INQUIRY,                cdb::START_STOP_UNIT, cdb::PREVENT_ALLOW_MEDIUM_REMOVAL,
      cdb::READ_FORMAT_CAPACITIES, cdb::SYNCHRONIZE_CACHE, cdb::READ_TOC,
      cdb::GET_CONFIGURATION,      cdb::READ_DISC_INFORMATION, cdb::READ_TRACK_INFORMATION,
      cdb::MODE_SELECT_10,         cdb::MODE_SENSE_10,   cdb::READ_BUFFER_CAPACITY,
      cdb::SET_STREAMING,          cdb::SET_CD_SPEED};
  for (uint8_t q : quiet)
    if (q == opcode) return true;
  return false;
}

// The drive answers a command with "long write in progress" while it
// writes out its buffer: routine, not worth the one failure report.
bool LongWriteInProgress(const uint8_t* senseArea) {
  return senseArea[sense::kAscByte] == sense::kAscNotReady && senseArea[sense::kAscqByte] == sense::kAscqLongWriteInProgress;
}

struct CommandNameTable {
  std::string names[256];
  CommandNameTable() {
    for (int i = 0; i < 0xFF; ++i) names[i] = Hex2(uint8_t(i));
    names[0xFF].clear();
    static const struct { uint8_t op; const char* name; } named[] = {
        {0x00, "TEST UNIT READY       "}, {0x01, "REWIND UNIT           "},
        {0x03, "REQUEST SENSE         "}, {0x04, "FORMAT UNIT           "},
        {0x12, "INQUIRY               "}, {0x1B, "START STOP UNIT       "},
        {0x1E, "PREVENT/ALLOW REMOVAL "}, {0x23, "READ FORMAT CAPACITIES"},
        {0x25, "READ CAPACITY         "}, {0x28, "READ (10)             "},
        {0x2A, "WRITE (10)            "}, {0x2B, "SEEK (10)             "},
        {0x2E, "WRITE AND VERIFY (10) "}, {0x2F, "VERIFY (10)           "},
        {0x35, "SYNCHRONIZE CACHE     "}, {0x42, "READ SUB-CHANNEL      "},
        {0x43, "READ TOC/PMA/ATIP     "}, {0x45, "PLAY AUDIO (10)       "},
        {0x46, "GET CONFIGURATION     "}, {0x47, "PLAY AUDIO MSF        "},
        {0x4A, "GET EVENT/STATUS NOTIF"}, {0x4B, "PAUSE/RESUME          "},
        {0x4E, "STOP PLAY/SCAN        "}, {0x51, "READ DISC INFORMATION "},
        {0x52, "READ TRACK INFORMATION"}, {0x53, "RESERVE TRACK         "},
        {0x54, "SEND OPC INFORMATION  "}, {0x55, "MODE SELECT (10)      "},
        {0x58, "REPAIR TRACK          "}, {0x5A, "MODE SENSE (10)       "},
        {0x5B, "CLOSE TRACK/SESSION   "}, {0x5C, "READ BUFFER CAPACITY  "},
        {0x5D, "SEND CUE SHEET        "}, {0xA1, "BLANK                 "},
        {0xA2, "SEND EVENT            "}, {0xA3, "SEND KEY              "},
        {0xA4, "REPORT KEY            "}, {0xA5, "PLAY AUDIO (12)       "},
        {0xA6, "LOAD/UNLOAD CD/DVD    "}, {0xA7, "SET READ AHEAD        "},
        {0xA8, "READ (12)             "}, {0xAA, "WRITE (12)            "},
        {0xAC, "GET PERFORMANCE       "}, {0xAD, "READ DVD STRUCTURE    "},
        {0xB6, "SET STREAMING         "}, {0xB9, "READ CD MSF           "},
        {0xBA, "SCAN                  "}, {0xBB, "SET CD SPEED          "},
        {0xBD, "MECHANISM STATUS      "}, {0xBE, "READ CD               "},
        {0xBF, "SEND DVD STRUCTURE    "},
    };
    for (const auto& n : named) names[n.op] = n.name;
  }
};

const CommandNameTable& CommandNames() {
  static const CommandNameTable table;
  return table;
}

}  // namespace

const std::string& CommandName(uint8_t opcode) { return CommandNames().names[opcode]; }

device::CommandOutcome TSCSIDevice::ExecuteCommand(aspi::SRB_ExecSCSICmd& srb, int timeoutMs) {
  // Refused: nothing sent, no text.
  if (!ASPIInitialized() || adapter_ == kNoAddress) return device::CommandOutcome();

  srb.hdr.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
  srb.hdr.SRB_HaId = adapter_;
  srb.SRB_Target = target_;
  srb.SRB_Lun = lun_;
  srb.SRB_SenseLen = aspi::kSenseLenRequested;
  if (timeoutMs < kMinimumLimitMs) timeoutMs = kMinimumLimitMs;
  // SCSI-2 LUN field in the top three bits of CDB byte 1.
  srb.CDBByte[1] = static_cast<uint8_t>(((lun_ & 7) << 5) | (srb.CDBByte[1] & 0x1F));

  // The transport gets the device's own record, not the caller's: after a
  // time-out the library may still complete the request, and it must find
  // the record (and its event) alive then. A command that overlaps another
  // one of this device (another thread) gets a record of its own.
  std::unique_ptr<aspi::RequestRecord> own;
  const bool shared = !requestInUse_.exchange(true);
  if (shared && !request_) request_.reset(new aspi::RequestRecord);
  if (!shared) own.reset(new aspi::RequestRecord);
  aspi::RequestRecord& record = shared ? *request_ : *own;
  aspi::SRB_ExecSCSICmd& sent = record.srb;
  const bool evented = (srb.hdr.SRB_Flags & aspi::SRB_EVENT_NOTIFY) != 0;
  srb.SRB_PostProc = evented ? record.done.PostHandle() : 0;
  std::memcpy(&sent, &srb, sizeof sent);
  record.done.Reset();
  // The command's data goes through the record's own buffer, for the same
  // reason: a request completed late must not write into (or read from) a
  // buffer its caller has freed or filled for the next command. The
  // caller's bytes go in before sending (data-out, and the bytes a short
  // data-in leaves as they were); a data-in comes back once the record
  // completes, whatever its status, as the library would have left it.
  uint8_t* const callerData = static_cast<uint8_t*>(platform::UnpackPointer(srb.SRB_BufPointer));
  const size_t dataLength = callerData ? srb.SRB_BufLen : 0;
  const bool dataComesBack = (srb.hdr.SRB_Flags & aspi::SRB_DIR_IN) != 0;
  uint8_t* area = nullptr;
  if (dataLength != 0) {
    area = record.data.Reserve(dataLength);
    std::memcpy(area, callerData, dataLength);
    sent.SRB_BufPointer = platform::PackPointer(area);
  }

  aspi::SendCommand(&sent);

  if (evented) {
    // A wake-up says only that the library signalled: a late signal of the
    // request before, or one sent before the status was written, leaves the
    // record pending, and the wait goes on until the command's limit.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(device::CommandLimitMs(timeoutMs));
    while (StatusOf(sent) == aspi::SS_PENDING) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      record.done.Wait(unsigned(left.count()));
    }
  }

  // A record still pending belongs to the transport: nothing is read from it.
  const bool timedOut = StatusOf(sent) == aspi::SS_PENDING;
  if (!timedOut) {
    const uint32_t callerPointer = srb.SRB_BufPointer;
    std::memcpy(&srb, &sent, sizeof srb);
    srb.SRB_BufPointer = callerPointer;
    if (dataLength != 0 && dataComesBack)
      std::memcpy(callerData, area, dataLength);
  }
  device::CommandOutcome outcome = device::OutcomeOf(srb);

  Trace(srb, outcome.errorText);

  if (timedOut) {
    // Ran out of time (or the transport works on without an event): ask it
    // to drop the request, then report a host time-out. The record stays
    // with the transport, which may still complete it; the next command
    // gets a new one.
    aspi::SRB_Abort abort;
    std::memset(&abort, 0, sizeof abort);
    abort.hdr.SRB_Cmd = aspi::SC_ABORT_SRB;
    abort.hdr.SRB_HaId = adapter_;
    abort.SRB_ToAbort = platform::PackPointer(&sent);
    aspi::SendCommand(&abort);
    aspi::KeepUntilReleased(shared ? std::move(request_) : std::move(own));
    srb.hdr.SRB_Status = aspi::SS_ERR;
    srb.SRB_HaStat = aspi::HASTAT_TIMEOUT;
    outcome = device::CommandOutcome();
    outcome.errorText = device_text::StatusText(srb.hdr.SRB_Status, srb.SRB_HaStat, srb.SRB_TargStat);
  }

  if (shared) requestInUse_ = false;
  // Host adapters may insist on aligned data buffers: the record's own is
  // aligned, and a caller's buffer off a 4-byte boundary is still named,
  // with its address, for the reader of a trace.
  if (srb.SRB_BufPointer % 4 != 0)
    DebugMsg(std::string(device_text::kUnalignedDataBuffer) + std::to_string(srb.SRB_BufPointer), 0);
  return outcome;
}

void TSCSIDevice::Trace(const aspi::SRB_ExecSCSICmd& srb, const std::string& errorText) {
  const uint8_t status = StatusOf(srb);
  const bool failed = status != aspi::SS_COMP && status != aspi::SS_PENDING;
  const uint8_t opcode = srb.CDBByte[0];
  const uint8_t* senseArea = srb.SenseArea;
  if (!TraceAllCommands) {
    if (oneShotReportUsed_) return;
    oneShotReportUsed_ = true;
    if (!failed || QuietOnFirstFailure(opcode) || LongWriteInProgress(senseArea)) return;
  }

  std::string a = std::to_string(srb.hdr.SRB_HaId) + ":" + HexMin(srb.SRB_Target, 1) + ":" +
                  std::to_string(srb.SRB_Lun) + " <" + Hex2(status) + ">" + " [" + HexMin(srb.SRB_BufLen, 5) + "]";
  std::string b = "(" + Hex2(opcode) + ") {" + Hex2(srb.hdr.SRB_Flags) + "|" + Hex2(srb.SRB_CDBLen) + "} - " + a + " ";
  for (int i = 1; i < 16; ++i) b += Hex2(srb.CDBByte[i]) + " ";
  std::string c = CommandName(opcode) + " " + b + " " + "|";
  if (srb.SRB_BufLen != 0) {
    if (const auto* data = static_cast<const uint8_t*>(platform::UnpackPointer(srb.SRB_BufPointer))) {
      size_t n = srb.SRB_BufLen < kTracedDataBytes ? srb.SRB_BufLen : kTracedDataBytes;
      for (size_t i = 0; i < n; ++i) c += Hex2(data[i]) + " ";
    }
  }
  std::string line = "<<< ";
  if (TraceAllCommands) {
    platform::LocalTime now = platform::Now();
    char t[16];
    std::snprintf(t, sizeof t, "%02d:%02d:%03d ", now.minute, now.second, now.millisecond);
    line += t;
  }
  line += c + "= " + Hex2(srb.SRB_HaStat) + " " + Hex2(srb.SRB_TargStat) + " " + Hex2(senseArea[0]) + " " +
          Hex2(senseArea[2]) + " " + "ASC:" + Hex2(senseArea[12]) + ",ASQ:" + Hex2(senseArea[13]) + " " + errorText;
  DebugMsg(line, 0);
}
