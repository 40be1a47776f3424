/*
 * Answers SCSI requests inside the test process through the one Aspi object behind both registered
 * entry points. Send files each execute request in `sent`, picks a reply by precedence, and has
 * Complete write it into the caller's own record, either at once or on a worker thread after a
 * delay. Workers hold raw pointers to that record and its buffers, so Join has to run before the
 * caller frees them. Reset joins first, then restores the defaults.
 */
#include "fake_aspi.h"

#include <chrono>
#include <cstring>

#include "platform/library.h"
#include "platform/ptr32.h"
#include "platform/threads.h"

namespace fake {
namespace {

uint32_t ASPI_CDECL FakeSupportInfo() {
  Aspi::Get().supportInfoCalls++;
  // Status 1 goes in the second byte and the adapter count in the lowest: haCount 2 gives 0x0102.
  return 0x0100u | Aspi::Get().haCount;
}

uint32_t ASPI_CDECL FakeSend(void* srb) { return Aspi::Get().Send(srb); }

const Unit* FindUnit(const std::vector<Unit>& units, uint8_t a, uint8_t t, uint8_t l) {
  for (const Unit& u : units)
    if (u.adapter == a && u.target == t && u.lun == l) return &u;
  return nullptr;
}

}  // namespace

std::array<uint8_t, 36> InquiryData(uint8_t peripheral, const std::string& vendor, const std::string& product,
                                    const std::string& revision) {
  std::array<uint8_t, 36> d{};
  d[0] = peripheral;
  d[2] = 0x02;
  d[3] = 0x02;
  // Additional length, counted from byte 5: 36 - 5 = 31.
  d[4] = 31;
  auto put = [&](size_t at, const std::string& s, size_t n) {
    // Longer strings are cut at n and shorter ones padded, so "VENDOR" gets two trailing spaces.
    for (size_t i = 0; i < n; ++i) d[at + i] = i < s.size() ? uint8_t(s[i]) : ' ';
  };
  put(8, vendor, 8);
  put(16, product, 16);
  put(32, revision, 4);
  return d;
}

Aspi& Aspi::Get() {
  static Aspi aspi;
  return aspi;
}

void Aspi::Join() {
  for (std::thread& w : workers_) w.join();
  workers_.clear();
}

// An entry point that is switched off is left out of the symbol map altogether.
void Aspi::Reset(bool withSupportInfo, bool withSendCommand) {
  Join();
  haCount = 1;
  haFails = false;
  asyncDelayMs = -1;
  signalFirst = false;
  units.clear();
  byOpcode.clear();
  modePages.clear();
  custom = nullptr;
  diskInfoDrive = 0xFF;
  sent.clear();
  aborts.clear();
  supportInfoCalls = 0;
  sendCalls = 0;
  std::map<std::string, void*> symbols;
  if (withSupportInfo) symbols["GetASPI32SupportInfo"] = reinterpret_cast<void*>(&FakeSupportInfo);
  if (withSendCommand) symbols["SendASPI32Command"] = reinterpret_cast<void*>(&FakeSend);
  platform::UnregisterBuiltinLibrary("WNASPI32.DLL");
  platform::RegisterBuiltinLibrary("WNASPI32.DLL", symbols);
}

std::vector<Sent> Aspi::Of(uint8_t opcode) const {
  std::vector<Sent> out;
  for (const Sent& s : sent)
    if (s.Op() == opcode) out.push_back(s);
  return out;
}

std::vector<uint8_t> Aspi::Opcodes() const {
  std::vector<uint8_t> out;
  for (const Sent& s : sent) out.push_back(s.Op());
  return out;
}

void Aspi::Complete(aspi::SRB_ExecSCSICmd* srb, const Reply& reply) {
  if (!reply.data.empty() && (srb->hdr.SRB_Flags & aspi::SRB_DIR_IN)) {
    auto* buf = static_cast<uint8_t*>(platform::UnpackPointer(srb->SRB_BufPointer));
    // The smaller size wins: 36 reply bytes into a 5-byte buffer copy 5, and a short reply leaves
    // the buffer's tail untouched.
    size_t n = reply.data.size() < srb->SRB_BufLen ? reply.data.size() : srb->SRB_BufLen;
    if (buf) std::memcpy(buf, reply.data.data(), n);
  }
  if (reply.status != aspi::SS_COMP) {
    size_t n = reply.sense.size() < srb->SRB_SenseLen ? reply.sense.size() : srb->SRB_SenseLen;
    if (n) std::memcpy(srb->SenseArea, reply.sense.data(), n);
  }
  srb->SRB_HaStat = reply.haStat;
  srb->SRB_TargStat = reply.targStat;
  // Read before the status is stored: a caller polling the status may reuse or free the record as
  // soon as it changes.
  const uint32_t post = srb->SRB_PostProc;
  const bool notify = srb->hdr.SRB_Flags & aspi::SRB_EVENT_NOTIFY;
  // Stored last, with release order, so a thread that sees the final status with an acquire load
  // also sees the data, sense and other status bytes.
  __atomic_store_n(&srb->hdr.SRB_Status, reply.status, __ATOMIC_RELEASE);
  if (notify) platform::SignalPostHandle(post);
}

// Works on the live record, not the copy in `sent`, so its memory must still exist. An index out
// of range throws.
std::vector<uint8_t> Aspi::CompleteLate(size_t index, const Reply& reply) {
  auto* srb = static_cast<aspi::SRB_ExecSCSICmd*>(sent.at(index).record);
  std::vector<uint8_t> taken;
  if (srb->hdr.SRB_Flags & aspi::SRB_DIR_OUT) {
    const auto* out = static_cast<const uint8_t*>(platform::UnpackPointer(srb->SRB_BufPointer));
    if (out) taken.assign(out, out + srb->SRB_BufLen);
  }
  Complete(srb, reply);
  return taken;
}

uint32_t Aspi::Send(void* record) {
  sendCalls++;
  auto* hdr = static_cast<aspi::SRB_Header*>(record);
  switch (hdr->SRB_Cmd) {
    case aspi::SC_HA_INQUIRY: {
      auto* ha = static_cast<aspi::SRB_HAInquiry*>(record);
      if (haFails) return ha->hdr.SRB_Status = aspi::SS_INVALID_HA;
      ha->HA_Count = haCount;
      std::memcpy(ha->HA_ManagerId, "FAKE ASPI LAYER ", 16);
      std::memcpy(ha->HA_Identifier, "FAKE HA", 7);
      return ha->hdr.SRB_Status = aspi::SS_COMP;
    }
    case aspi::SC_GET_DISK_INFO: {
      auto* di = static_cast<aspi::SRB_GetDiskInfo*>(record);
      if (diskInfoDrive == 0xFF) return di->hdr.SRB_Status = aspi::SS_ERR;
      di->SRB_Int13HDriveInfo = diskInfoDrive;
      return di->hdr.SRB_Status = aspi::SS_COMP;
    }
    case aspi::SC_ABORT_SRB: {
      // Only noted: the request being aborted is not touched and can still complete later.
      aborts.push_back(*static_cast<aspi::SRB_Abort*>(record));
      return static_cast<aspi::SRB_Abort*>(record)->hdr.SRB_Status = aspi::SS_COMP;
    }
    case aspi::SC_EXEC_SCSI_CMD:
      break;
    default:
      return hdr->SRB_Status = aspi::SS_INVALID_CMD;
  }
  auto* srb = static_cast<aspi::SRB_ExecSCSICmd*>(record);
  Sent s;
  // Copied before any reply is written, so `sent` shows the record as it was submitted.
  std::memcpy(&s.srb, srb, sizeof s.srb);
  s.record = srb;
  if (srb->hdr.SRB_Flags & aspi::SRB_DIR_OUT) {
    const auto* out = static_cast<const uint8_t*>(platform::UnpackPointer(srb->SRB_BufPointer));
    if (out) s.dataOut.assign(out, out + srb->SRB_BufLen);
  }
  sent.push_back(s);

  Reply reply;
  const uint8_t op = srb->CDBByte[0];
  const Unit* unit = FindUnit(units, srb->hdr.SRB_HaId, srb->SRB_Target, srb->SRB_Lun);
  // First match wins: custom, then INQUIRY from the unit, then mode pages, then byOpcode. A canned
  // 0x12 in byOpcode is therefore not used, and an existing unit with no match succeeds without
  // data.
  if (custom && custom(*srb, reply)) {
  } else if (op == 0x12) {
    if (!unit) {
      reply.status = aspi::SS_NO_DEVICE;
    } else {
      reply.data.assign(unit->inquiry.begin(), unit->inquiry.end());
    }
  } else if (!unit) {
    reply.status = aspi::SS_NO_DEVICE;
  } else if (op == 0x5A && modePages.count(srb->CDBByte[2] & 0x3F)) {
    reply.data = modePages[srb->CDBByte[2] & 0x3F];
  } else if (byOpcode.count(op)) {
    reply = byOpcode[op];
  }
  // The record's status stays as the caller left it; CompleteLate can still finish it.
  if (reply.neverCompletes) return aspi::SS_PENDING;
  if (asyncDelayMs >= 0) {
    int delay = asyncDelayMs;
    // Wakes the waiter while the status is not yet final; Complete signals again after the delay.
    if (signalFirst && (srb->hdr.SRB_Flags & aspi::SRB_EVENT_NOTIFY)) platform::SignalPostHandle(srb->SRB_PostProc);
    workers_.emplace_back([this, srb, reply, delay]() {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      Complete(srb, reply);
    });
    return aspi::SS_PENDING;
  }
  Complete(srb, reply);
  return reply.status;
}

}  // namespace fake
