// Speeds, streaming, the drive buffer and the DVD-R time stamp.
#include <algorithm>
#include <cctype>

#include "tools/vrec/bytes.h"
#include "tools/vrec/drive.h"

namespace vrec {

// Reports buffer space and stores what the host asks for: a read and a write speed, or a DVD time
// stamp. SetCdSpeed and SetStreaming fill the same two request fields, so the later command wins.
// The block form of the capacity reply leaves the size field zero and rounds free space down to
// whole blocks.
Reply Drive::ReadBufferCapacity(const Command& c) {
  if (settings.noReadBufferCapacity) return Check(sense::kInvalidOpcode);
  const bool inBlocks = (c.cdb[1] & 0x01) != 0;
  const uint32_t allocation = Be16(c.cdb + 7);
  uint8_t d[12] = {};
  PutBe16(d, sizeof d - 2);
  const uint32_t size = BufferSizeBytes();
  const uint32_t freeBytes = BufferFreeBytes();
  if (inBlocks) {
    d[3] = 0x01;
    PutBe32(d + 8, freeBytes / kBlockSize);
  } else {
    PutBe32(d + 4, size);
    PutBe32(d + 8, freeBytes);
  }
  return DataIn(c, d, sizeof d, allocation);
}

// Keeps the raw kB/s values unchecked, so the command succeeds without a disc too.
Reply Drive::SetCdSpeed(const Command& c) {
  requestedReadSpeed = Be16(c.cdb + 2);
  requestedWriteSpeed = Be16(c.cdb + 4);
  stateChanged = true;
  return Reply();
}

Reply Drive::SetStreaming(const Command& c) {
  Reply r;
  const int type = c.cdb[8];
  const uint32_t len = Be16(c.cdb + 9);
  if (c.dataOutLen < len) {
    r.delivery = Delivery::DataLengthMismatch;
    return r;
  }
  if (type == 5) return r;  // DBI cache zone: nothing to keep
  if (type != 0) return Check(sense::kInvalidFieldInCdb);
  // The fields read below end at byte 27, so a shorter list would be read past its end.
  if (len < 28) return Check(sense::kParameterListLength);
  const uint8_t* p = c.dataOut;
  if (p[0] & 0x04) {  // restore the drive's defaults
    requestedReadSpeed = requestedWriteSpeed = 0xFFFF;
    stateChanged = true;
    return r;
  }
  const uint32_t readSize = Be32(p + 12), readTime = Be32(p + 16);
  const uint32_t writeSize = Be32(p + 20), writeTime = Be32(p + 24);
  // Both divisors are checked before either speed is stored, so a refused command changes nothing.
  if (readTime == 0 || writeTime == 0) return Check(sense::kInvalidFieldInParameterList);
  // Sizes in kilobytes over times in milliseconds: kB/s.
  requestedReadSpeed = uint32_t(std::min<uint64_t>(0xFFFE, uint64_t(readSize) * 1000 / readTime));
  // 11080 kB in 1000 ms gives 11080 kB/s. The product needs 64 bits, and the cap at FFFEh keeps a
  // huge result from turning into FFFFh, the request for the fastest speed.
  requestedWriteSpeed = uint32_t(std::min<uint64_t>(0xFFFE, uint64_t(writeSize) * 1000 / writeTime));
  stateChanged = true;
  return r;
}

Reply Drive::SendDvdStructure(const Command& c) {
  Reply r;
  if (!CheckReady(r)) return r;
  const int format = c.cdb[7];
  const uint32_t len = Be16(c.cdb + 8);
  if (c.dataOutLen < len) {
    r.delivery = Delivery::DataLengthMismatch;
    return r;
  }
  if (format == 0x20) return SendLayerBoundary(c, len);
  if (format != 0x0F) return Check(sense::kInvalidFieldInCdb);
  if (disc.medium != Medium::DvdR && disc.medium != Medium::DvdRwSequential)
    return Check(sense::kInvalidFieldInCdb);
  if (len < 22 || Be16(c.dataOut) < 20) return Check(sense::kParameterListLength);
  std::string stamp(reinterpret_cast<const char*>(c.dataOut + 8), 14);
  for (char ch : stamp)
    if (!std::isdigit(static_cast<unsigned char>(ch))) return Check(sense::kInvalidFieldInParameterList);
  if (!Writable(r)) return r;
  disc.timestamp = stamp;
  stateChanged = true;
  return r;
}

// The host places the layer break of a blank double-layer disc: layer 0's
// capacity in whole ECC blocks, at most half the disc, before the first write.
Reply Drive::SendLayerBoundary(const Command& c, uint32_t len) {
  Reply r;
  if (!IsDoubleLayer(disc.medium)) return Check(sense::kInvalidFieldInCdb);
  if (len < 12 || Be16(c.dataOut) < 10) return Check(sense::kParameterListLength);
  const uint32_t blocks = Be32(c.dataOut + 8);
  if (blocks == 0 || blocks % kDvdEccBlock != 0 || blocks > disc.capacity / 2)
    return Check(sense::kInvalidFieldInParameterList);
  if (!Writable(r)) return r;
  if (disc.RecordedEnd() > 0) return Check(sense::kCommandSequenceError);
  disc.layer0Blocks = blocks;
  stateChanged = true;
  return r;
}

}  // namespace vrec
