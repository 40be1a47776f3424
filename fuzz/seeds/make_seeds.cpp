// Writes seed inputs for the reply fuzz targets from the virtual recorder:
// the same queries the targets make, with each command's real answer
// written down in the fuzz transport's reply format.
//   fuzz_seeds CORPUS_DIR WORK_DIR [IMAGE.iso]
// CORPUS_DIR gets drive_replies/, drive_queries/ and device_line/ files
// named vrec_<medium>; WORK_DIR holds the recorder's folders. With an
// image, an appendable CD-R holding it is one more medium.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device/aspi_records.h"
#include "device/transport.h"
#include "frame/method_table.h"
#include "fuzz/fuzz_aspi.h"
#include "fuzz/fuzz_common.h"
#include "image/burner.h"
#include "platform/dispatcher.h"
#include "platform/library.h"
#include "platform/passthrough.h"
#include "platform/ptr32.h"
#include "platform/registry.h"
#include "service/service_module.h"
#include "tools/vrec/inprocess.h"
#include "tests/standins/drive_letters.h"
#include "tests/standins/registry_store.h"

namespace {

// For each medium, main installs the virtual recorder, keeps its two ASPI entry points here and
// registers Send and Info under the same library name, so device code runs unchanged while Send
// copies the answers into g_stream. Replies, DeviceLine and Queries each start g_stream with the
// leading bytes of their target's input, turn g_recording on only around the queries and return
// the stream for main to save. Replies carry no command name, so their order alone ties them to
// the commands.
aspi::SendASPI32CommandFn g_next = nullptr;
aspi::GetASPI32SupportInfoFn g_nextInfo = nullptr;
bool g_recording = false;
// On only in DeviceLine; the other two seeds leave INQUIRY answers out.
bool g_recordInquiry = false;
std::vector<uint8_t> g_stream;

uint32_t ASPI_CDECL Info() { return g_nextInfo(); }

uint32_t ASPI_CDECL Send(void* record) {
  auto* hdr = static_cast<aspi::SRB_Header*>(record);
  if (hdr->SRB_Cmd != aspi::SC_EXEC_SCSI_CMD) return g_next(record);
  auto* srb = static_cast<aspi::SRB_ExecSCSICmd*>(record);
  g_next(record);
  // A command may finish after the call returns. Buffer and sense bytes are read only after this
  // wait, and the acquire load makes what was written before the final status visible here.
  for (int i = 0; i < 5000 && __atomic_load_n(&srb->hdr.SRB_Status, __ATOMIC_ACQUIRE) == aspi::SS_PENDING; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const uint8_t status = __atomic_load_n(&srb->hdr.SRB_Status, __ATOMIC_ACQUIRE);
  const uint8_t op = srb->CDBByte[0];
  const bool skipped = op == 0x00 || (op == 0x12 && !g_recordInquiry);
  if (g_recording && !skipped) {
    // A request with both direction flags set counts as having no data to record.
    const bool dataIn = (srb->hdr.SRB_Flags & aspi::SRB_DIR_IN) && !(srb->hdr.SRB_Flags & aspi::SRB_DIR_OUT);
    const auto* buf = static_cast<const uint8_t*>(platform::UnpackPointer(srb->SRB_BufPointer));
    // The buffers start zeroed: trailing zero bytes need not be sent.
    size_t len = dataIn && buf ? srb->SRB_BufLen : 0;
    while (len > 0 && buf[len - 1] == 0) --len;
    if (status == aspi::SS_COMP) {
      if (dataIn)
        fuzzaspi::AppendGood(g_stream, buf, len);
      else
        g_stream.push_back(0x00);
    } else {
      // A failure is 80h and 18 sense bytes; a data-in command adds two zero bytes in place of
      // data. A failed read thus takes 21 bytes, a failed command without data in 19.
      g_stream.push_back(0x80);
      g_stream.insert(g_stream.end(), srb->SenseArea, srb->SenseArea + 18);
      if (dataIn) {
        g_stream.push_back(0);
        g_stream.push_back(0);
      }
    }
  }
  // The final status is returned, not what g_next gave, so the caller can find the command already
  // finished.
  return status;
}

// The folder must exist already, since ofstream creates no folders.
void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The queries of fuzz_drive_replies with every bit of the first byte set.
std::vector<uint8_t> Replies(uint8_t discType) {
  FuzzDevice device;
  device.SelectAddress(0, 1, 0);
  // Assigning drops the previous seed's bytes, so this must come before recording starts.
  g_stream = {0x7F, discType};
  g_recording = true;
  AskReplyReaders(device, 0x7F, discType, false, false, false);
  g_recording = false;
  return g_stream;
}

// The drive line of the recorder and its answers, as fuzz_device_line reads them.
std::vector<uint8_t> DeviceLine() {
  FuzzDevice device;
  // With no drive listed, a line with an unknown letter and no name stands in.
  const std::string line = device.DeviceList.empty() ? std::string("0:1:0,?: ") : device.DeviceList[0];
  g_stream.assign(line.begin(), line.end());
  // The line break separates the drive line from the replies that follow.
  g_stream.push_back('\n');
  g_recordInquiry = true;
  g_recording = true;
  device.SetDevice(line);
  device.ScanDevices();
  g_recording = false;
  g_recordInquiry = false;
  return g_stream;
}

// Runs a method by name through the module's method table. The name must be in the table, as the
// lookup result is used directly; kind 0 looks up methods, kind 1 in Get properties.
Variant Call(TServiceModule& m, const char* name, std::vector<Variant> params) {
  Variant ret;
  TVectorParams host(params);
  m.methodTable.Method(m.methodTable.FindName(0, std::string(name)))->Execute(host, ret);
  return ret;
}

Variant Get(TServiceModule& m, const char* name) {
  Variant v;
  m.methodTable.Prop(m.methodTable.FindName(1, std::string(name)))->GetValue(v);
  return v;
}

// The queries of fuzz_drive_queries with the first byte 7Fh, parameter 1.
std::vector<uint8_t> Queries(TServiceModule& m) {
  // Selected before recording starts, so commands sent by the selection stay out of the seed.
  m.burner->SetDevice("0:1:0,?: FUZZ    FUZZ WRITER     1.00");
  g_stream = {0x7F, 0x01};
  g_recording = true;
  Call(m, "DriveInfo", {Variant(1)});
  Call(m, "SpeedsCount", {});
  Call(m, "CheckSpeeds", {Variant(1)});
  Call(m, "WriteSpeed", {Variant(), Variant(1)});
  Get(m, "CurrentWriteSpeed");
  Get(m, "DeviceMaxWriteSpeed");
  Get(m, "DeviceMaxReadSpeed");
  Get(m, "DiscType");
  Get(m, "DiscStatus");
  Get(m, "SessionsCount");
  Get(m, "DiscTotalSpace");
  Get(m, "DiscFreeSpace");
  Get(m, "DiscUsedSpace");
  Call(m, "CheckSessions", {Variant(1)});
  Call(m, "IsWorkDrive", {Variant("0:1:0,?: FUZZ    FUZZ WRITER     1.00")});
  g_recording = false;
  return g_stream;
}

// discType goes into the replies seed and must match medium; image marks a scene that needs the
// optional image.
struct Scene {
  const char* name;
  vrec::Medium medium;
  uint8_t discType;
  bool image;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_seeds CORPUS_DIR WORK_DIR [IMAGE.iso]\n");
    return 2;
  }
  const std::string corpus = argv[1], work = argv[2];
  const std::string image = argc > 3 ? argv[3] : "";
  platform::BindMainThread();
  standin::ClearRegistry();
  standin::SetFakeDriveProvider(nullptr);

  const Scene scenes[] = {
      {"cd-r", vrec::Medium::CdR, dtCDR, false},          {"cd-rw", vrec::Medium::CdRw, dtCDRW, false},
      {"dvd-r", vrec::Medium::DvdR, dtDVDR, false},       {"dvd+rw", vrec::Medium::DvdPlusRw, dtDVDPlusRW, false},
      {"dvd+r", vrec::Medium::DvdPlusR, dtDVDPlusR, false}, {"dvd-ram", vrec::Medium::DvdRam, dtDVDRAM, false},
      {"dvd-rw-seq", vrec::Medium::DvdRwSequential, dtDVDRWSequential, false},
      {"cd-r-session", vrec::Medium::CdR, dtCDR, true},   {"empty", vrec::Medium::None, dtUnknown, false},
  };
  for (const Scene& s : scenes) {
    // Without an image eight of the nine scenes run, giving 24 files instead of 27.
    if (s.image && image.empty()) continue;
    const std::string dir = work + "/" + s.name;
    std::string error;
    auto rec = vrec::InstallInProcess(dir, &error);
    if (!rec) {
      std::fprintf(stderr, "%s: %s\n", dir.c_str(), error.c_str());
      return 1;
    }
    if (!rec->NewDisc(s.medium, s.image ? image : "", &error, s.image)) {
      std::fprintf(stderr, "%s: %s\n", s.name, error.c_str());
      return 1;
    }
    {
      // Must come before the registration below: looked up afterwards, the name would lead to Send
      // itself, which would then call itself without end.
      auto lib = platform::Library::Load("WNASPI32.DLL");
      g_next = reinterpret_cast<aspi::SendASPI32CommandFn>(lib->Symbol("SendASPI32Command"));
      g_nextInfo = reinterpret_cast<aspi::GetASPI32SupportInfoFn>(lib->Symbol("GetASPI32SupportInfo"));
    }
    platform::RegisterBuiltinLibrary("WNASPI32.DLL", {{"GetASPI32SupportInfo", reinterpret_cast<void*>(&Info)},
                                                      {"SendASPI32Command", reinterpret_cast<void*>(&Send)}});
    // The transport is shut down and loaded again so that it picks up the wrappers just
    // registered.
    aspi::ShutdownTransport();
    aspi::LoadASPI(false, "");
    // Let a disc just put in become ready.
    {
      // At most five tries, unrecorded; the scene goes on even if the drive never reports ready,
      // as with no medium.
      FuzzDevice d;
      d.SelectAddress(0, 1, 0);
      for (int i = 0; i < 5 && !d.TestUnitReady(1000); ++i) {
      }
    }
    Save(corpus + "/drive_replies/vrec_" + s.name, Replies(s.discType));
    Save(corpus + "/device_line/vrec_" + s.name, DeviceLine());
    {
      // The inner block destroys the module and its burner before the transport is shut down.
      TServiceModule m;
      Save(corpus + "/drive_queries/vrec_" + s.name, Queries(m));
    }
    // The wrappers go before the recorder they forward to, and the next scene installs its own.
    aspi::ShutdownTransport();
    platform::UnregisterBuiltinLibrary("WNASPI32.DLL");
    vrec::UninstallAll();
  }
  return 0;
}
