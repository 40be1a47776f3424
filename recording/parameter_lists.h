#pragma once
// The fixed parameter lists the recording engine sends: the DVD-R
// performance descriptor of SET STREAMING and the FORMAT UNIT lists for
// DVD+RW, DVD-RW and DVD-RAM. Multi-byte fields are big-endian.
#include <cstddef>
#include <cstdint>

namespace recording {

#pragma pack(push, 1)

// SET STREAMING performance descriptor (28 bytes).
struct PerformanceDescriptor {
  uint8_t Flags;         // 0
  uint8_t Reserved[3];   // 1-3
  uint8_t StartLba[4];   // 4-7
  uint8_t EndLba[4];     // 8-11
  uint8_t ReadSize[4];   // 12-15, kB
  uint8_t ReadTime[4];   // 16-19, ms
  uint8_t WriteSize[4];  // 20-23, kB
  uint8_t WriteTime[4];  // 24-27, ms
};
static_assert(sizeof(PerformanceDescriptor) == 28, "performance descriptor is 28 bytes");
static_assert(offsetof(PerformanceDescriptor, EndLba) == 8, "end LBA at byte 8");
static_assert(offsetof(PerformanceDescriptor, WriteTime) == 24, "write time at byte 24");

// FORMAT UNIT parameter list: the format list header and one format
// descriptor (12 bytes).
struct FormatList {
  uint8_t Reserved;         // 0
  uint8_t Flags;            // 1: FOV 80h, DCRT 20h, IMMED 02h
  uint8_t DescriptorLength[2];  // 2-3: 8
  uint8_t Blocks[4];        // 4-7: number of blocks
  uint8_t Type;             // 8: format type in the upper six bits
  uint8_t Parameter[3];     // 9-11: type-dependent parameter
};
static_assert(sizeof(FormatList) == 12, "format list is 12 bytes");
static_assert(offsetof(FormatList, Blocks) == 4, "number of blocks at byte 4");
static_assert(offsetof(FormatList, Type) == 8, "format type at byte 8");

#pragma pack(pop)

constexpr uint8_t kFormatFov = 0x80;
constexpr uint8_t kFormatDcrt = 0x20;
constexpr uint8_t kFormatImmed = 0x02;
// FORMAT UNIT byte 1: format data present, format code 1.
constexpr uint8_t kFormatUnitByte1 = 0x11;

constexpr PerformanceDescriptor MakePerformance(uint32_t endLba, uint32_t readKB, uint32_t readMs, uint32_t writeKB,
                                                uint32_t writeMs) {
  return PerformanceDescriptor{
      0x00,
      {0, 0, 0},
      {0, 0, 0, 0},
      {uint8_t(endLba >> 24), uint8_t(endLba >> 16), uint8_t(endLba >> 8), uint8_t(endLba)},
      {uint8_t(readKB >> 24), uint8_t(readKB >> 16), uint8_t(readKB >> 8), uint8_t(readKB)},
      {uint8_t(readMs >> 24), uint8_t(readMs >> 16), uint8_t(readMs >> 8), uint8_t(readMs)},
      {uint8_t(writeKB >> 24), uint8_t(writeKB >> 16), uint8_t(writeKB >> 8), uint8_t(writeKB)},
      {uint8_t(writeMs >> 24), uint8_t(writeMs >> 16), uint8_t(writeMs >> 8), uint8_t(writeMs)},
  };
}

constexpr FormatList MakeFormatList(uint8_t flags, uint32_t blocks, uint8_t formatType, uint32_t parameter) {
  return FormatList{
      0x00,
      flags,
      {0x00, 0x08},
      {uint8_t(blocks >> 24), uint8_t(blocks >> 16), uint8_t(blocks >> 8), uint8_t(blocks)},
      uint8_t(formatType << 2),
      {uint8_t(parameter >> 16), uint8_t(parameter >> 8), uint8_t(parameter)},
  };
}

// DVD-R: the whole disc (LBA 0 to 2,298,495), 43,965 kB per second to
// read and 1,418 kB per second to write.
constexpr PerformanceDescriptor kDvdMinusRStreaming = MakePerformance(0x0023127F, 0xABBD, 1000, 0x058A, 1000);
// DVD-R dual layer: the whole disc (LBA 0 to 4,171,711), the same rates.
constexpr PerformanceDescriptor kDvdMinusRDualLayerStreaming =
    MakePerformance(0x003FA7BF, 0xABBD, 1000, 0x058A, 1000);

// DVD+RW: 2,295,104 blocks, format type 26h (background format).
constexpr FormatList kDvdPlusRwFormat = MakeFormatList(kFormatFov | kFormatImmed, 0x00230540, 0x26, 0);
// DVD-RAM full format: 2,236,704 blocks, format type 00h, block length 2,048.
constexpr FormatList kDvdRamFormat = MakeFormatList(kFormatFov | kFormatImmed, 0x00222120, 0x00, 2048);
// Sequential DVD-RW: quick format (15h) of 1,000 blocks, parameter 16.
constexpr FormatList kDvdRwSequentialQuick =
    MakeFormatList(kFormatFov | kFormatDcrt | kFormatImmed, 1000, 0x15, 16);
// Restricted-overwrite DVD-RW: quick grow of the last session (13h).
constexpr FormatList kDvdRwRestrictedGrow = MakeFormatList(kFormatFov | kFormatImmed, 0, 0x13, 16);
// When the first DVD-RW format is refused: quick format (15h) of 0 blocks.
constexpr FormatList kDvdRwQuickFallback = MakeFormatList(kFormatFov | kFormatImmed, 0, 0x15, 16);

}  // namespace recording
