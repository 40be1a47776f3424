/*
 * Answers ASPI requests in memory through two functions registered under the WNASPI32.DLL name.
 * Install registers them and loads the transport, and Feed then points the one shared State at the
 * caller's bytes. Send passes an execute request to Execute, which builds the reply from those
 * bytes in order or falls back to a fixed drive. Finish comes last there, because the status it
 * stores tells the waiting side that the request is over. The Append functions write the layout
 * Execute reads, so both must change together.
 */
#include "fuzz/fuzz_aspi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "device/aspi_records.h"
#include "device/transport.h"
#include "fuzz/fuzz_bytes.h"
#include "platform/library.h"
#include "platform/passthrough.h"
#include "platform/ptr32.h"
#include "platform/threads.h"
#include "tests/standins/drive_letters.h"

namespace fuzzaspi {
namespace {

constexpr uint8_t kInquiryOpcode = 0x12;
constexpr uint8_t kTestUnitReadyOpcode = 0x00;
constexpr size_t kSenseBytes = 18;

struct State {
  Options options;
  fuzzbytes::Reader input;
  // Stays true when the bytes run out. Until StopFeeding, commands to any address then complete,
  // while with false only 0:1:0 exists.
  bool feeding = false;
  uint32_t commands = 0;
};

State& S() {
  static State state;
  return state;
}

// The fixed identity: a CD/DVD writer (peripheral type 5).
void FixedInquiry(uint8_t* buf, size_t len) {
  // Byte 4 counts the bytes after it: 36 - 5 = 31. The text fills 8 + 16 + 4 = 28 bytes from
  // offset 8, without a terminator.
  uint8_t d[36] = {0x05, 0x80, 0x02, 0x02, 31};
  std::memcpy(d + 8, "FUZZ    FUZZ WRITER     1.00", 28);
  std::memcpy(buf, d, len < sizeof d ? len : sizeof d);
}

// The event fields are read before the status is stored, because the owner may reuse the record
// once it sees the final status. The release store makes the data and sense bytes visible first.
void Finish(aspi::SRB_ExecSCSICmd* srb, uint8_t status) {
  const uint32_t post = srb->SRB_PostProc;
  const bool notify = srb->hdr.SRB_Flags & aspi::SRB_EVENT_NOTIFY;
  __atomic_store_n(&srb->hdr.SRB_Status, status, __ATOMIC_RELEASE);
  if (notify) platform::SignalPostHandle(post);
}

uint8_t* DataBuffer(const aspi::SRB_ExecSCSICmd* srb) {
  return static_cast<uint8_t*>(platform::UnpackPointer(srb->SRB_BufPointer));
}

// The transfer length the CDB gives the drive, for the commands whose
// length field the drive obeys; -1 for others.
long CdbLength(const aspi::SRB_ExecSCSICmd* srb) {
  const uint8_t* c = srb->CDBByte;
  switch (c[0]) {
    case 0x03:  // REQUEST SENSE
    case 0x12:  // INQUIRY
      return c[4];
    case 0x23:  // READ FORMAT CAPACITIES
    case 0x43:  // READ TOC/PMA/ATIP
    case 0x46:  // GET CONFIGURATION
    case 0x51:  // READ DISC INFORMATION
    case 0x52:  // READ TRACK INFORMATION
    case 0x55:  // MODE SELECT(10)
    case 0x5A:  // MODE SENSE(10)
    case 0x5C:  // READ BUFFER CAPACITY
      // High byte first: 01h 00h is 256.
      return long(c[7]) << 8 | c[8];
    default:
      return -1;
  }
}

// A drive moves as many bytes as the CDB says: more than the buffer holds
// overwrites memory (data-in) or sends bytes from beyond it (data-out), and
// a parameter list longer than the CDB says arrives cut short.
void CheckTransferLength(const aspi::SRB_ExecSCSICmd* srb) {
  const long cdb = CdbLength(srb);
  if (cdb < 0) return;
  // An INQUIRY for 36 bytes passes with a 64-byte buffer and stops with a 32-byte one; MODE SELECT
  // must match exactly.
  const bool bad = cdb > long(srb->SRB_BufLen) || (srb->CDBByte[0] == 0x55 && cdb != long(srb->SRB_BufLen));
  if (bad) {
    std::fprintf(stderr, "property failed: command %02Xh moves %ld bytes by its CDB, buffer %u bytes\n",
                 srb->CDBByte[0], cdb, unsigned(srb->SRB_BufLen));
    std::abort();
  }
}

uint32_t Execute(aspi::SRB_ExecSCSICmd* srb) {
  State& s = S();
  ++s.commands;
  CheckTransferLength(srb);
  const uint8_t op = srb->CDBByte[0];
  const bool dataIn = (srb->hdr.SRB_Flags & aspi::SRB_DIR_IN) && (srb->hdr.SRB_Flags & aspi::SRB_DIR_OUT) == 0;
  uint8_t* buf = DataBuffer(srb);
  // A missing buffer counts as length 0, so the length cut below lets nothing be written.
  const size_t bufLen = buf ? srb->SRB_BufLen : 0;
  srb->SRB_HaStat = 0;
  srb->SRB_TargStat = 0;

  const bool fixedUnit = srb->hdr.SRB_HaId == 0 && srb->SRB_Target == 1 && srb->SRB_Lun == 0;
  if (!s.feeding || s.input.Empty()) {
    if (!s.feeding && !fixedUnit) {
      Finish(srb, aspi::SS_NO_DEVICE);
      return aspi::SS_NO_DEVICE;
    }
    if (op == kInquiryOpcode && dataIn) FixedInquiry(buf, bufLen);
    Finish(srb, aspi::SS_COMP);
    return aspi::SS_COMP;
  }
  // These two shortcuts come before the outcome byte is read, so they leave the stream position
  // alone.
  if (op == kTestUnitReadyOpcode && s.options.testUnitReadyGood) {
    Finish(srb, aspi::SS_COMP);
    return aspi::SS_COMP;
  }
  if (op == kInquiryOpcode && s.options.fixedInquiry && dataIn) {
    FixedInquiry(buf, bufLen);
    Finish(srb, aspi::SS_COMP);
    return aspi::SS_COMP;
  }

  uint8_t status = aspi::SS_COMP;
  const uint8_t outcome = s.input.Byte();
  auto sense = [&]() {
    // All 18 bytes are consumed even when the record has room for fewer, so the next field starts
    // at the same place. Input that ends early leaves zeros.
    uint8_t bytes[kSenseBytes] = {};
    s.input.Take(bytes, kSenseBytes);
    const size_t n = srb->SRB_SenseLen < kSenseBytes ? srb->SRB_SenseLen : kSenseBytes;
    std::memcpy(srb->SenseArea, bytes, n);
  };
  // 80h to 9Fh all shift down to 4.
  switch (outcome >> 5) {
    case 4:
      status = aspi::SS_ERR;
      srb->SRB_TargStat = 0x02;
      sense();
      break;
    case 5:
      status = aspi::SS_ERR;
      srb->SRB_HaStat = s.input.Byte();
      srb->SRB_TargStat = s.input.Byte();
      sense();
      break;
    case 6:
      status = s.input.Byte();
      if (status == aspi::SS_PENDING) status = aspi::SS_ABORTED;
      sense();
      break;
    default:
      break;
  }
  // Data follows a failed outcome too. A length of 100 for a 36-byte buffer takes 36 bytes; the
  // other 64 stay in the stream for the next read.
  if (dataIn) {
    size_t len = s.input.Byte();
    len |= size_t(s.input.Byte()) << 8;
    if (len > bufLen) len = bufLen;
    s.input.Take(buf, len);
  }
  Finish(srb, status);
  return status;
}

// High byte 01h is the completed status, low byte 1 the number of adapters.
uint32_t ASPI_CDECL SupportInfo() { return 0x0100u | 1u; }

uint32_t ASPI_CDECL Send(void* record) {
  auto* hdr = static_cast<aspi::SRB_Header*>(record);
  switch (hdr->SRB_Cmd) {
    case aspi::SC_HA_INQUIRY: {
      auto* ha = static_cast<aspi::SRB_HAInquiry*>(record);
      ha->HA_Count = 1;
      std::memcpy(ha->HA_ManagerId, "FUZZ ASPI LAYER ", 16);
      std::memcpy(ha->HA_Identifier, "FUZZ HA", 7);
      return ha->hdr.SRB_Status = aspi::SS_COMP;
    }
    case aspi::SC_EXEC_SCSI_CMD:
      return Execute(static_cast<aspi::SRB_ExecSCSICmd*>(record));
    // Execute finishes a request before Send returns, so there is nothing left to abort.
    case aspi::SC_ABORT_SRB:
      return hdr->SRB_Status = aspi::SS_COMP;
    case aspi::SC_GET_DISK_INFO:
      return hdr->SRB_Status = aspi::SS_ERR;
    default:
      return hdr->SRB_Status = aspi::SS_INVALID_CMD;
  }
}

}  // namespace

void Install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  standin::SetFakeDriveProvider(nullptr);
  // Must come before LoadASPI, which looks for the library.
  platform::RegisterBuiltinLibrary("WNASPI32.DLL", {{"GetASPI32SupportInfo", reinterpret_cast<void*>(&SupportInfo)},
                                                    {"SendASPI32Command", reinterpret_cast<void*>(&Send)}});
  aspi::LoadASPI(false, "");
}

void SetOptions(const Options& options) { S().options = options; }

void Feed(const uint8_t* data, size_t size) {
  State& s = S();
  s.input.data = data;
  s.input.size = size;
  s.feeding = true;
  s.commands = 0;
}

// Drops the pointer, as the caller may free the bytes afterwards. The command count stays readable
// until the next Feed.
void StopFeeding() {
  State& s = S();
  s.feeding = false;
  s.input.data = nullptr;
  s.input.size = 0;
}

uint32_t CommandsSinceFeed() { return S().commands; }

// Fits a data-in command: 36 bytes of data become 00h 24h 00h and the data. The length field has
// two bytes, so size must not exceed 65535.
void AppendGood(std::vector<uint8_t>& stream, const uint8_t* data, size_t size) {
  stream.push_back(0x00);
  stream.push_back(uint8_t(size));
  stream.push_back(uint8_t(size >> 8));
  stream.insert(stream.end(), data, data + size);
}

void AppendCheckCondition(std::vector<uint8_t>& stream, const uint8_t sense[18], const uint8_t* data, size_t size) {
  // 80h >> 5 is 4, the outcome that reads sense data next.
  stream.push_back(0x80);
  stream.insert(stream.end(), sense, sense + kSenseBytes);
  stream.push_back(uint8_t(size));
  stream.push_back(uint8_t(size >> 8));
  stream.insert(stream.end(), data, data + size);
}

}  // namespace fuzzaspi
