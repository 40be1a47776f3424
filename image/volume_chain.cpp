#include "image/volume_chain.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/iso9660_layout.h"

namespace image {
namespace {

constexpr size_t kBlock = 2048;
constexpr int64_t kDescriptorArea = 16;
// Blocks 0-31 are the header's transfer: a volume whose path table lies
// there was laid out from block 0.
constexpr int64_t kHeaderBlocks = 32;
// A volume laid out from block 0 puts its first file no earlier than this.
constexpr int64_t kFirstVolumeDataMinimum = 150;
// How far before the newest volume's path table its own descriptor set is
// looked for.
constexpr int64_t kOwnSetSearch = 64;
constexpr int64_t kSetBlocks = 32;

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void SetBoth32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = p[7 - i] = uint8_t(v >> (8 * i));
}
void SetLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void SetBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[3 - i] = uint8_t(v >> (8 * i));
}

bool IsPrimary(const uint8_t* b) { return b[0] == iso::kTypePrimary && std::memcmp(b + 1, "CD001", 5) == 0; }
int64_t VolumeSize(const uint8_t* b) { return Le32(b + 80); }
int64_t PathTable(const uint8_t* b) { return Le32(b + 140); }

// The first volume's descriptors as the second volume keeps them at its
// start: a set laid out from block 0 whose volume ends right there.
bool KeptFirstVolumeAt(const uint8_t* block, int64_t lba) {
  return IsPrimary(block) && VolumeSize(block) == lba && PathTable(block) < kHeaderBlocks;
}

// Where the first volume ends, once the header took its descriptors and
// later volumes followed the second: its path table still lies after the
// header's own blocks (the header carries the disc's blocks there), and
// its root folder leads to every extent of it. Its kept descriptors lie
// right after its last block. -1 when that does not lead there.
int64_t FirstVolumeEnd(const BlockSource& read, const uint8_t* header, int64_t newestStart, VolumeChain& chain) {
  std::vector<uint8_t> block(kBlock);
  for (const int64_t table : {19, 18, 20}) {
    if (!read(table, 1, block.data())) {
      chain.readFailed = true;
      chain.failedBlock = table;
      return -1;
    }
    // The root's record comes first: identifier length 1, identifier 0, parent 1.
    const uint8_t* p = block.data();
    const int64_t root = Le32(p + 2);
    if (p[0] != 1 || p[1] != 0 || Le16(p + 6) != 1 || p[8] != 0 || root <= table || root >= newestStart) continue;
    if (!read(root, 1, block.data())) {
      chain.readFailed = true;
      chain.failedBlock = root;
      return -1;
    }
    const uint8_t* dot = block.data();
    if (dot[0] < 34 || !(dot[25] & iso::kFlagDirectory) || Le32(dot + 2) != root) continue;
    // A descriptor set that leads to that root: the header's primary
    // descriptor with the root's own record, no path table, and the
    // volume bounded by the newest one's start.
    std::vector<uint8_t> primary(header, header + kBlock), terminator(kBlock, 0);
    std::memcpy(&primary[156], dot, 34);
    primary[156] = 34;
    primary[156 + 32] = 1;
    primary[156 + 33] = 0;
    SetBoth32(&primary[132], 0);
    SetLe32(&primary[140], uint32_t(root));
    SetBe32(&primary[148], uint32_t(root));
    SetBoth32(&primary[80], uint32_t(newestStart));
    terminator[0] = iso::kTypeTerminator;
    std::memcpy(&terminator[1], "CD001", 5);
    terminator[6] = 1;
    const BlockSource tree = [&](int64_t lba, uint32_t blocks, uint8_t* out) {
      for (uint32_t i = 0; i < blocks; ++i) {
        uint8_t* to = out + size_t(i) * kBlock;
        const int64_t b = lba + i;
        if (b == kDescriptorArea) std::memcpy(to, primary.data(), kBlock);
        else if (b == kDescriptorArea + 1) std::memcpy(to, terminator.data(), kBlock);
        else if (!read(b, 1, to)) return false;
      }
      return true;
    };
    const SessionRecords records = ReadSessionRecords(tree, 0);
    int64_t end = root + 1;
    for (const SessionExtent& e : records.metadata)
      if (e.start >= kHeaderBlocks) end = std::max(end, e.start + e.blocks);
    for (const SessionExtent& e : records.files) end = std::max(end, e.start + e.blocks);
    const int64_t last = std::min(std::max(end, kFirstVolumeDataMinimum) + kDescriptorArea, newestStart);
    if (last <= end) continue;
    std::vector<uint8_t> window(size_t(last - end) * kBlock);
    if (!read(end, uint32_t(last - end), window.data())) {
      chain.readFailed = true;
      chain.failedBlock = end;
      return -1;
    }
    for (int64_t b = end; b < last; ++b)
      if (KeptFirstVolumeAt(&window[size_t(b - end) * kBlock], b)) return b;
  }
  return -1;
}

}  // namespace

VolumeChain OverwritableVolumes(const BlockSource& read) {
  VolumeChain chain;
  std::vector<uint8_t> header(kBlock), block(kBlock);
  if (!read(kDescriptorArea, 1, header.data())) {
    chain.readFailed = true;
    chain.failedBlock = kDescriptorArea;
    return chain;
  }
  if (!IsPrimary(header.data())) return chain;
  const int64_t newestEnd = VolumeSize(header.data()), table = PathTable(header.data());
  const VolumeOnDisc whole{0, newestEnd, kDescriptorArea};
  if (table < kHeaderBlocks) {
    // The only volume, laid out from block 0 (or another program's).
    chain.volumes.push_back(whole);
    return chain;
  }
  // The newest volume's own set: the block before its path table that
  // holds what block 16 holds.
  const int64_t from = std::max(kHeaderBlocks, table - kOwnSetSearch);
  int64_t newestStart = -1;
  if (table > from && table <= newestEnd) {
    std::vector<uint8_t> area(size_t(table - from) * kBlock);
    if (!read(from, uint32_t(table - from), area.data())) {
      chain.readFailed = true;
      chain.failedBlock = from;
      return chain;
    }
    for (int64_t b = table - 1; b >= from && newestStart < 0; --b)
      if (std::memcmp(&area[size_t(b - from) * kBlock], header.data(), kBlock) == 0) newestStart = b - kDescriptorArea;
  }
  if (newestStart < kHeaderBlocks - kDescriptorArea) {
    chain.volumes.push_back(whole);
    return chain;
  }
  const VolumeOnDisc newest{newestStart, newestEnd, newestStart + kDescriptorArea};

  // The first volume: kept at the second one's start, which is the newest
  // one or an earlier one.
  if (!read(newestStart, 1, block.data())) {
    chain.readFailed = true;
    chain.failedBlock = newestStart;
    return chain;
  }
  int64_t firstEnd = KeptFirstVolumeAt(block.data(), newestStart) ? newestStart : -1;
  if (firstEnd < 0) firstEnd = FirstVolumeEnd(read, header.data(), newestStart, chain);
  if (chain.readFailed) return chain;
  if (firstEnd < 0) {
    // Not this component's chain (or one it cannot follow): the newest
    // volume is what block 0 shows.
    chain.volumes.push_back(newest);
    return chain;
  }
  std::vector<VolumeOnDisc> volumes{{0, firstEnd, firstEnd}};
  // Each later volume starts where the one before it ends.
  int64_t start = firstEnd;
  while (start < newestStart) {
    if (!read(start + kDescriptorArea, 1, block.data())) {
      chain.readFailed = true;
      chain.failedBlock = start + kDescriptorArea;
      return chain;
    }
    const int64_t end = VolumeSize(block.data());
    if (!IsPrimary(block.data()) || end <= start + kDescriptorArea || end > newestStart) break;
    volumes.push_back({start, end, start + kDescriptorArea});
    start = end;
  }
  if (start != newestStart) {
    chain.volumes.push_back(newest);
    return chain;
  }
  volumes.push_back(newest);
  chain.volumes = volumes;
  return chain;
}

BlockSource VolumeView(const BlockSource& read, const VolumeOnDisc& volume) {
  const int64_t from = volume.start + kDescriptorArea, shift = volume.descriptors - from;
  if (shift == 0) return read;
  // Only the set itself lies elsewhere: what follows its terminator is the
  // volume's own (its path tables and folders).
  auto setBlocks = std::make_shared<int64_t>(-1);
  return [read, from, shift, setBlocks](int64_t lba, uint32_t blocks, uint8_t* out) {
    if (lba >= from + kSetBlocks || lba + blocks <= from) return read(lba, blocks, out);
    if (*setBlocks < 0) {
      std::vector<uint8_t> d(kBlock);
      int64_t n = 0;
      while (n < kSetBlocks && read(from + shift + n, 1, d.data()) && std::memcmp(d.data() + 1, "CD001", 5) == 0) {
        ++n;
        if (d[0] == iso::kTypeTerminator) break;
      }
      *setBlocks = n;
    }
    for (uint32_t i = 0; i < blocks; ++i) {
      const int64_t b = lba + i;
      const bool set = b >= from && b < from + *setBlocks;
      if (!read(set ? b + shift : b, 1, out + size_t(i) * kBlock)) return false;
    }
    return true;
  };
}

}  // namespace image
