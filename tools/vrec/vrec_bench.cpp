// Throughput of WRITE(10) in instant mode: 64 KiB transfers to a DVD+R,
// first through the in-process ASPI path with completion by event (as the
// device layer sends them), then straight to the recorder. Prints MB/s; `vrec_bench DIR [MiB]`.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/aspi_records.h"
#include "platform/library.h"
#include "platform/ptr32.h"
#include "platform/threads.h"
#include "tools/vrec/bytes.h"
#include "tools/vrec/inprocess.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void WriteCdb(uint8_t* cdb, uint32_t lba, uint16_t blocks) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x2A;
  vrec::PutBe32(cdb + 2, lba);
  vrec::PutBe16(cdb + 7, blocks);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vrec_bench DIR [MiB]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const uint32_t mib = argc > 2 ? uint32_t(std::atoi(argv[2])) : 2048;
  const uint32_t transfers = mib * 16;  // 64 KiB each
  std::vector<uint8_t> chunk(65536, 0xA5);
  std::string error;

  auto rec = vrec::InstallInProcess(dir, &error);
  if (!rec || !rec->NewDisc(vrec::Medium::DvdPlusR, "", &error)) {
    std::fprintf(stderr, "vrec_bench: %s\n", error.c_str());
    return 1;
  }
  rec->Modify([](vrec::Drive& d) { d.becomingReadyPolls = 0; });

  // Through SendASPI32Command with an event, as the device layer sends it.
  auto lib = platform::Library::Load("WNASPI32.DLL");
  auto send = reinterpret_cast<aspi::SendASPI32CommandFn>(lib->Symbol("SendASPI32Command"));
  platform::Event done(true, false);
  aspi::SRB_ExecSCSICmd srb;
  auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < transfers / 2; ++i) {
    std::memset(&srb, 0, sizeof srb);
    done.Reset();
    srb.hdr.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    srb.hdr.SRB_Flags = aspi::SRB_DIR_OUT | aspi::SRB_EVENT_NOTIFY;
    srb.SRB_Target = 1;
    srb.SRB_BufLen = uint32_t(chunk.size());
    srb.SRB_BufPointer = platform::PackPointer(chunk.data());
    srb.SRB_SenseLen = 24;
    srb.SRB_CDBLen = 10;
    srb.SRB_PostProc = done.PostHandle();
    WriteCdb(srb.CDBByte, i * 32, 32);
    if (send(&srb) == aspi::SS_PENDING) done.Wait(10000);
    if (srb.hdr.SRB_Status != aspi::SS_COMP) {
      std::fprintf(stderr, "ASPI write %u failed: %02X\n", i, srb.hdr.SRB_Status);
      return 1;
    }
  }
  double s = Seconds(t0);
  std::printf("ASPI with event: %u MiB in %.2f s = %.0f MB/s\n", mib / 2, s, mib / 2 * 1.048576 / s);
  // Direct: the drive model, the image file and the log.
  t0 = std::chrono::steady_clock::now();
  uint8_t cdb[10];
  for (uint32_t i = transfers / 2; i < transfers; ++i) {
    WriteCdb(cdb, i * 32, 32);
    vrec::Command c;
    c.cdb = cdb;
    c.cdbLen = 10;
    c.dataOut = chunk.data();
    c.dataOutLen = uint32_t(chunk.size());
    vrec::Reply r = rec->Execute(c);
    if (r.status != vrec::ScsiStatus::Good) {
      std::fprintf(stderr, "write %u failed\n", i);
      return 1;
    }
  }
  s = Seconds(t0);
  std::printf("direct:          %u MiB in %.2f s = %.0f MB/s\n", mib - mib / 2, s, (mib - mib / 2) * 1.048576 / s);

  lib.reset();
  rec.reset();
  vrec::UninstallAll();
  return 0;
}
