// The pass-through emulation's cost per command, with the drive handle
// opened and closed around every command (the emulation's start state)
// and kept open (as after a tray or lock command): TEST UNIT READY and
// GET CONFIGURATION (current profile) to the first CD-ROM drive letter, N
// times each, after a few of each to warm up.
//
//   bench_passthrough [N]     (default 500; run under Wine on a CD-ROM letter)
//
// Prints both times per command and their ratio; exit code 77 when no
// drive letter answers the probe.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "device/aspi_records.h"
#include "device/passthrough_emulation.h"
#include "platform/ptr32.h"

namespace {

// The address of the first unit the emulation lists.
bool FirstUnit(uint8_t& adapter, uint8_t& target) {
  for (adapter = 0; adapter < spti::AdapterCount(); ++adapter)
    for (target = 0; target < 8; ++target) {
      aspi::SRB_GDEVBlock srb;
      std::memset(&srb, 0, sizeof srb);
      srb.hdr.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
      srb.hdr.SRB_HaId = adapter;
      srb.SRB_Target = target;
      if (spti::SendCommand(&srb) == aspi::SS_COMP) return true;
    }
  return false;
}

// Microseconds per command for n commands of the CDB.
double PerCommandUs(uint8_t adapter, uint8_t target, const uint8_t* cdb, uint8_t cdbLen, void* data,
                    uint32_t dataLen, int n, int* failures) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    aspi::SRB_ExecSCSICmd srb;
    std::memset(&srb, 0, sizeof srb);
    srb.hdr.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    srb.hdr.SRB_HaId = adapter;
    srb.hdr.SRB_Flags = dataLen ? aspi::SRB_DIR_IN : 0;
    srb.SRB_Target = target;
    srb.SRB_BufLen = dataLen;
    srb.SRB_BufPointer = platform::PackPointer(data);
    srb.SRB_SenseLen = aspi::kSenseLenRequested;
    srb.SRB_CDBLen = cdbLen;
    std::memcpy(srb.CDBByte, cdb, cdbLen);
    if (spti::SendCommand(&srb) != aspi::SS_COMP) ++*failures;
  }
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return double(us.count()) / n;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 500;
  if (n <= 0 || spti::ScanDrives() == 0) {
    std::printf("no CD-ROM drive letter answers the pass-through probe\n");
    return 77;
  }
  uint8_t adapter = 0, target = 0;
  if (!FirstUnit(adapter, target)) return 77;
  static uint8_t reply[8];
  const uint8_t tur[6] = {0x00};
  const uint8_t configuration[10] = {0x46, 0x01, 0, 0, 0, 0, 0, 0, sizeof reply, 0};
  int failures = 0;
  std::printf("pass-through emulation, unit %u:%u:0, %d commands each (us per command)\n", adapter, target, n);
  for (const auto& c : {std::make_pair("TEST UNIT READY", 0), std::make_pair("GET CONFIGURATION", 1)}) {
    const uint8_t* cdb = c.second ? configuration : tur;
    const uint8_t len = c.second ? 10 : 6;
    const uint32_t dataLen = c.second ? sizeof reply : 0;
    spti::SetReleaseHandle(true);
    PerCommandUs(adapter, target, cdb, len, reply, dataLen, 10, &failures);
    const double opened = PerCommandUs(adapter, target, cdb, len, reply, dataLen, n, &failures);
    spti::SetReleaseHandle(false);
    PerCommandUs(adapter, target, cdb, len, reply, dataLen, 10, &failures);
    const double kept = PerCommandUs(adapter, target, cdb, len, reply, dataLen, n, &failures);
    spti::SetReleaseHandle(true);
    std::printf("%-18s opened per command %8.1f   handle kept open %8.1f   ratio %.2f\n", c.first, opened, kept,
                kept > 0 ? opened / kept : 0.0);
  }
  spti::Release();
  if (failures) std::printf("%d commands failed\n", failures);
  return failures ? 1 : 0;
}
