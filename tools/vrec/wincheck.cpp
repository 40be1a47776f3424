// Loads WNASPI32.DLL like any ASPI client and checks the evented path:
// host-adapter inquiry, INQUIRY and TEST UNIT READY with SRB_EVENT_NOTIFY,
// waiting on the event. With --hang, TEST UNIT READY is expected never to
// complete (the recorder's hang fault): the check aborts it and goes on.
// The library is loaded, used and freed twice, as a client that reloads
// its transport does. Prints what it saw; exit code 0 when all is well.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "device/aspi_records.h"
#include "platform/ptr32.h"

namespace {

int failures = 0;

void Ok(bool condition, const char* what) {
  std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
  if (!condition) ++failures;
}

}  // namespace

int Round(const char* dll, bool hang);

int main(int argc, char** argv) {
  const char* dll = "WNASPI32.DLL";
  bool hang = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hang") == 0) hang = true;
    else dll = argv[i];
  }
  for (int round = 1; round <= 2; ++round) {
    std::printf("round %d\n", round);
    if (Round(dll, hang && round == 1) != 0) break;
  }
  std::printf("wincheck: %s\n", failures ? "FAILED" : "OK");
  return failures ? 1 : 0;
}

int Round(const char* dll, bool hang) {
  HMODULE lib = LoadLibraryA(dll);
  Ok(lib != nullptr, "LoadLibrary");
  if (!lib) return 1;
  auto support = reinterpret_cast<aspi::GetASPI32SupportInfoFn>(reinterpret_cast<void*>(GetProcAddress(lib, "GetASPI32SupportInfo")));
  auto send = reinterpret_cast<aspi::SendASPI32CommandFn>(reinterpret_cast<void*>(GetProcAddress(lib, "SendASPI32Command")));
  Ok(support && send, "undecorated exports");
  if (!support || !send) return 1;
  const DWORD info = support();
  std::printf("GetASPI32SupportInfo = %04lX\n", static_cast<unsigned long>(info));
  Ok((info >> 8 & 0xFF) == aspi::SS_COMP && (info & 0xFF) >= 1, "one host adapter");

  aspi::SRB_HAInquiry ha{};
  ha.hdr.SRB_Cmd = aspi::SC_HA_INQUIRY;
  Ok(send(&ha) == aspi::SS_COMP, "host-adapter inquiry");

  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  int target = -1;
  for (int t = 0; t < 8 && target < 0; ++t) {
    aspi::SRB_GDEVBlock dev{};
    dev.hdr.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
    dev.SRB_Target = uint8_t(t);
    if (send(&dev) == aspi::SS_COMP && dev.SRB_DeviceType == aspi::DTYPE_CDROM) target = t;
  }
  Ok(target >= 0, "a CD-ROM class unit");
  auto exec = [&](const uint8_t* cdb, uint8_t len, uint8_t* buf, DWORD bufLen, uint8_t dir, aspi::SRB_ExecSCSICmd* srb) {
    std::memset(srb, 0, sizeof *srb);
    ResetEvent(event);
    srb->hdr.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    srb->hdr.SRB_Flags = uint8_t(dir | aspi::SRB_EVENT_NOTIFY);
    srb->SRB_Target = uint8_t(target);
    srb->SRB_BufLen = bufLen;
    srb->SRB_BufPointer = platform::PackPointer(buf);
    srb->SRB_SenseLen = aspi::kSenseLenRequested;
    srb->SRB_CDBLen = len;
    srb->SRB_PostProc = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
    std::memcpy(srb->CDBByte, cdb, len);
    const DWORD first = send(srb);
    bool waited = false;
    if (first == aspi::SS_PENDING) waited = WaitForSingleObject(event, 10000) == WAIT_OBJECT_0;
    return waited;
  };

  aspi::SRB_ExecSCSICmd srb;
  uint8_t inquiry[128] = {};
  const uint8_t inquiryCdb[6] = {0x12, 0, 0, 0, 128, 0};
  bool waited = exec(inquiryCdb, 6, inquiry, sizeof inquiry, aspi::SRB_DIR_IN, &srb);
  Ok(waited, "INQUIRY completed through the event");
  Ok(srb.hdr.SRB_Status == aspi::SS_COMP, "INQUIRY status");
  std::printf("INQUIRY: type %02X \"%.8s\" \"%.16s\" \"%.4s\"\n", inquiry[0], inquiry + 8, inquiry + 16, inquiry + 32);

  const uint8_t turCdb[6] = {0, 0, 0, 0, 0, 0};
  if (hang) {
    // The caller's time limit runs out; the request is aborted and must
    // never be written again, since its record is reused at once.
    std::memset(&srb, 0, sizeof srb);
    ResetEvent(event);
    srb.hdr.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    srb.hdr.SRB_Flags = aspi::SRB_EVENT_NOTIFY;
    srb.SRB_Target = uint8_t(target);
    srb.SRB_SenseLen = aspi::kSenseLenRequested;
    srb.SRB_CDBLen = 6;
    srb.SRB_PostProc = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
    Ok(send(&srb) == aspi::SS_PENDING, "hung TEST UNIT READY pending");
    Ok(WaitForSingleObject(event, 500) == WAIT_TIMEOUT, "hung TEST UNIT READY never signals");
    aspi::SRB_Abort abort{};
    abort.hdr.SRB_Cmd = aspi::SC_ABORT_SRB;
    abort.SRB_ToAbort = platform::PackPointer(&srb);
    Ok(send(&abort) == aspi::SS_COMP, "abort accepted");
    std::memset(&srb, 0x5A, sizeof srb);
    Sleep(300);
    Ok(srb.hdr.SRB_Status == 0x5A && srb.SRB_HaStat == 0x5A, "aborted record left alone");
  }
  waited = exec(turCdb, 6, nullptr, 0, 0, &srb);
  Ok(waited, "TEST UNIT READY completed through the event");
  std::printf("TEST UNIT READY: status %02X target status %02X sense %X/%02X/%02X\n", srb.hdr.SRB_Status,
              srb.SRB_TargStat, srb.SenseArea[2] & 0x0F, srb.SenseArea[12], srb.SenseArea[13]);
  Ok(srb.hdr.SRB_Status == aspi::SS_COMP || (srb.hdr.SRB_Status == aspi::SS_ERR && srb.SRB_TargStat == 2 &&
                                             srb.SenseArea[0] == 0x70),
     "TEST UNIT READY answered");

  CloseHandle(event);
  Ok(FreeLibrary(lib) != 0, "FreeLibrary");
  return failures;
}
