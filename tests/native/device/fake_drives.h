/*
 * Plays the system's drive letters for code that reaches drives by pass-through requests. A test
 * fills the letters map and installs the object as the drive provider; Kind, Open and Control then
 * answer from that map, and Control also logs the requests. The provider is installed by pointer,
 * so it must be taken out again before the object is destroyed.
 */
#pragma once
// Fake pass-through CD-ROM letters for the emulation tests: each letter
// says whether it is a CD-ROM, whether it opens, whether it has a SCSI
// address, and answers pass-through requests from a canned status.
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "device/aspi_records.h"
#include "fake_aspi.h"
#include "platform/passthrough.h"
#include "platform/ptr32.h"
#include "tests/standins/drive_letters.h"

namespace fake {

// The defaults describe a CD-ROM that opens and answers with good status but reports no SCSI
// address.
struct Letter {
  bool cdrom = true;
  bool opens = true;
  bool hasAddress = false;
  uint8_t port = 0, path = 0, target = 0, lun = 0;
  std::array<uint8_t, 36> inquiry = InquiryData(0x05, "PT", "DRIVE");
  uint8_t scsiStatus = 0;
  std::vector<uint8_t> sense;
  bool controlFails = false;
};

class Drives : public standin::FakeDriveProvider {
 public:
  std::map<char, Letter> letters;
  std::vector<aspi::PassThroughBlock> blocks;  // every pass-through request, as received
  std::vector<char> controlLetters;

  platform::DriveKind Kind(char letter) override {
    auto f = letters.find(letter);
    // Letters not in the map do not exist, except C, which is a fixed disk.
    if (f == letters.end()) return letter == 'C' ? platform::DriveKind::Fixed : platform::DriveKind::NoRootDir;
    return f->second.cdrom ? platform::DriveKind::CdRom : platform::DriveKind::Removable;
  }
  bool Open(char letter, platform::DeviceOpen) override {
    auto f = letters.find(letter);
    return f != letters.end() && f->second.opens;
  }
  bool Control(char letter, uint32_t code, void* in, uint32_t inLen, void* out, uint32_t outLen,
               uint32_t* returned) override {
    // Indexing adds a default entry for an unknown letter, which Kind would from then on report as
    // a CD-ROM.
    Letter& l = letters[letter];
    if (code == aspi::IOCTL_SCSI_GET_ADDRESS) {
      if (!l.hasAddress || outLen < sizeof(aspi::SCSI_ADDRESS)) return false;
      auto* a = static_cast<aspi::SCSI_ADDRESS*>(out);
      a->Length = sizeof *a;
      a->PortNumber = l.port;
      a->PathId = l.path;
      a->TargetId = l.target;
      a->Lun = l.lun;
      if (returned) *returned = sizeof *a;
      return true;
    }
    if (code != aspi::IOCTL_SCSI_PASS_THROUGH_DIRECT || inLen != sizeof(aspi::PassThroughBlock)) return false;
    auto* block = static_cast<aspi::PassThroughBlock*>(in);
    // Logged before controlFails is looked at, so refused requests are counted as well.
    blocks.push_back(*block);
    controlLetters.push_back(letter);
    if (l.controlFails) return false;
    if (block->sptd.Cdb[0] == 0x12) {
      auto* data = static_cast<uint8_t*>(platform::UnpackPointer(block->sptd.DataBuffer));
      // At most the 36 bytes of the inquiry array are copied, less when the caller asked for less.
      size_t n = block->sptd.DataTransferLength < 36 ? block->sptd.DataTransferLength : 36;
      if (data) std::memcpy(data, l.inquiry.data(), n);
    }
    // Status and sense go back through the input block, not through `out`. The request itself
    // still succeeds when the drive reports an error.
    block->sptd.ScsiStatus = l.scsiStatus;
    if (l.scsiStatus != 0) {
      size_t n = l.sense.size() < 32 ? l.sense.size() : 32;
      if (n) std::memcpy(block->Sense, l.sense.data(), n);
      block->sptd.SenseInfoLength = static_cast<uint8_t>(n);
    }
    if (returned) *returned = sizeof *block;
    return true;
  }
};

}  // namespace fake
