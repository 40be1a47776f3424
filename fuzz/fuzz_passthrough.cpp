// The transport's own emulation on the SCSI pass-through interface, over
// drive letters whose answers are the fuzzer's bytes: which letters are
// CD-ROM drives and open, what SCSI address each reports, and every
// pass-through reply (status, sense length and bytes, data). Then the unit
// list, the drive letters and a selection with its queries.
//   bytes 0-2: CD-ROM letters C..Z (a bit each); 3-5: letters that open
//   then, per request in order: get-address: a byte (bit 0: fails) and the
//   8-byte SCSI_ADDRESS; pass-through: a byte (bit 0: the call fails), SCSI
//   status, sense length, 32 sense bytes, 16-bit length and data.
#include <cstdio>
#include <cstring>
#include <string>

#include "device/aspi_records.h"
#include "device/transport.h"
#include "fuzz/fuzz_bytes.h"
#include "fuzz/fuzz_common.h"
#include "platform/passthrough.h"
#include "platform/ptr32.h"
#include "tests/standins/drive_letters.h"

namespace {


class FuzzLetters : public standin::FakeDriveProvider {
 public:
  uint32_t cdrom = 0, opens = 0;
  fuzzbytes::Reader bytes;

  bool Bit(uint32_t mask, char letter) const { return letter >= 'C' && letter <= 'Z' && (mask >> (letter - 'C')) & 1; }
  platform::DriveKind Kind(char letter) override {
    if (letter == 'C') return platform::DriveKind::Fixed;
    return Bit(cdrom, letter) ? platform::DriveKind::CdRom : platform::DriveKind::NoRootDir;
  }
  bool Open(char letter, platform::DeviceOpen) override { return Bit(cdrom, letter) && Bit(opens, letter); }
  bool Control(char letter, uint32_t code, void* in, uint32_t inLen, void* out, uint32_t outLen,
               uint32_t* returned) override {
    if (code == aspi::IOCTL_SCSI_GET_ADDRESS) {
      if (bytes.Byte() & 1) return false;
      aspi::SCSI_ADDRESS address{};
      bytes.Take(&address, sizeof address);
      if (out) std::memcpy(out, &address, outLen < sizeof address ? outLen : sizeof address);
      if (returned) *returned = sizeof address;
      return true;
    }
    if (code != aspi::IOCTL_SCSI_PASS_THROUGH_DIRECT || !in || inLen < sizeof(aspi::PassThroughBlock)) return false;
    auto* block = static_cast<aspi::PassThroughBlock*>(in);
    if (bytes.Byte() & 1) return false;
    block->sptd.ScsiStatus = bytes.Byte();
    block->sptd.SenseInfoLength = bytes.Byte();
    bytes.Take(block->Sense, sizeof block->Sense);
    size_t len = bytes.Byte();
    len |= size_t(bytes.Byte()) << 8;
    if (block->sptd.DataIn == aspi::SCSI_IOCTL_DATA_IN) {
      auto* data = static_cast<uint8_t*>(platform::UnpackPointer(block->sptd.DataBuffer));
      if (len > block->sptd.DataTransferLength) len = block->sptd.DataTransferLength;
      if (data) bytes.Take(data, len);
    }
    if (out && out != in) std::memcpy(out, in, outLen < inLen ? outLen : inLen);
    if (returned) *returned = sizeof(aspi::PassThroughBlock);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  FuzzLetters letters;
  letters.cdrom = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16;
  letters.opens = uint32_t(data[3]) | uint32_t(data[4]) << 8 | uint32_t(data[5]) << 16;
  letters.bytes.data = data + 6;
  letters.bytes.size = size - 6;
  standin::SetFakeDriveProvider(&letters);

  {
    FuzzDevice device;
    if (device.InitASPI(true, "")) {
      for (const std::string& line : device.DeviceList) {
        // "a:t:l,X: ..." in decimal; the letter is one of the CD-ROM letters or "?".
        unsigned a = 0, t = 0, l = 0;
        int used = 0;
        FUZZ_CHECK(std::sscanf(line.c_str(), "%u:%u:%u,%n", &a, &t, &l, &used) == 3 && used > 0);
        const char letter = line[size_t(used)];
        FUZZ_CHECK(letter == '?' || letters.Bit(letters.cdrom, letter));
        // The line selects the unit it was made for.
        device.SetDevice(line);
        if (device.DeviceSelected())
          FUZZ_CHECK(device.CurrentAdapter() == a && device.CurrentTarget() == t && device.CurrentLun() == l);
      }
      if (!device.DeviceList.empty()) {
        device.SetDevice(device.DeviceList[0]);
        if (device.DeviceSelected()) {
          (void)device.GetDriveLetter();
          (void)device.GetDiscType();
          uint32_t a = 0, b = 0;
          device.ReadBufferCapacity(a, b);
          device.SetReleaseHandle(true);
          (void)device.TestUnitReady(1000);
        }
      }
      device.DoneASPI();
    }
  }
  aspi::ShutdownTransport();
  standin::SetFakeDriveProvider(nullptr);
  // Every handle the emulation opened is closed again.
  FUZZ_CHECK(standin::OpenDeviceCount() == 0);
  return 0;
}
