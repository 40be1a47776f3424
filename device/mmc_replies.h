#pragma once
// Byte layouts of the MMC replies and parameter lists the device object
// reads and sends. Multi-byte fields are big-endian on the wire; the ones
// the device object converts after a read are noted.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mmc {

#pragma pack(push, 1)

// READ TRACK INFORMATION reply as kept by the device object: after a
// successful read DataLength and the six 32-bit fields are in host order.
struct TrackInformation {        // 40 bytes
  uint16_t DataLength;           // 0
  uint8_t TrackNumberLsb;        // 2
  uint8_t SessionNumberLsb;      // 3
  uint8_t Reserved4;             // 4
  uint8_t TrackMode;             // 5: damage, copy, track mode
  uint8_t DataMode;              // 6: RT, blank, packet, FP, data mode
  uint8_t Flags7;                // 7: LRA_V, NWA_V
  uint32_t TrackStartAddress;    // 8
  uint32_t NextWritableAddress;  // 12
  uint32_t FreeBlocks;           // 16
  uint32_t FixedPacketSize;      // 20
  uint32_t TrackSize;            // 24
  uint32_t LastRecordedAddress;  // 28
  uint8_t TrackNumberMsb;        // 32
  uint8_t SessionNumberMsb;      // 33
  uint8_t Reserved34[6];         // 34
};
// Byte 7: the next writable address field holds an address only with this bit.
constexpr uint8_t kNextWritableValidBit = 0x01;
inline bool NextWritableValid(const TrackInformation& t) { return (t.Flags7 & kNextWritableValidBit) != 0; }
static_assert(sizeof(TrackInformation) == 40, "track information block is 40 bytes");
static_assert(offsetof(TrackInformation, TrackStartAddress) == 8, "track start at 8");
static_assert(offsetof(TrackInformation, NextWritableAddress) == 12, "next writable at 12");
static_assert(offsetof(TrackInformation, FreeBlocks) == 16, "free blocks at 16");
static_assert(offsetof(TrackInformation, TrackSize) == 24, "track size at 24");
static_assert(offsetof(TrackInformation, LastRecordedAddress) == 28, "last recorded at 28");

// READ DISC INFORMATION reply (56 bytes asked); DataLength in host order
// after a read, the rest as the drive sent it.
struct DiscInformation {         // 56 bytes kept
  uint16_t DataLength;           // 0
  uint8_t Status;                // 2: bit 4 erasable, 3-2 last session state, 1-0 disc status
  uint8_t FirstTrack;            // 3
  uint8_t SessionsLsb;           // 4
  uint8_t FirstTrackLastSessionLsb;  // 5
  uint8_t LastTrackLastSessionLsb;   // 6
  uint8_t Flags7;                // 7
  uint8_t DiscType;              // 8
  uint8_t SessionsMsb;           // 9
  uint8_t FirstTrackLastSessionMsb;  // 10
  uint8_t LastTrackLastSessionMsb;   // 11
  uint32_t DiscId;               // 12
  uint8_t LastSessionLeadIn[4];  // 16
  uint8_t LastLeadOut[4];        // 20
  uint8_t BarCode[8];            // 24
  uint8_t AppCode;               // 32
  uint8_t OpcCount;              // 33
  uint8_t Rest[22];              // 34
};
static_assert(sizeof(DiscInformation) == 56, "disc information block is 56 bytes");
static_assert(offsetof(DiscInformation, SessionsLsb) == 4, "sessions at 4");
static_assert(offsetof(DiscInformation, LastTrackLastSessionLsb) == 6, "last track at 6");

constexpr uint8_t kDiscErasableBit = 0x10;
inline uint8_t DiscStatusOf(const DiscInformation& d) { return d.Status & 0x03; }
constexpr uint8_t kDiscStatusEmpty = 0;  // DiscStatusOf: nothing recorded (a DVD+RW not yet formatted)
constexpr uint8_t kDiscStatusComplete = 2;  // a write-once disc closed for good
inline uint8_t LastSessionStateOf(const DiscInformation& d) { return (d.Status >> 2) & 0x03; }

// READ TOC format 4 (ATIP) with MSF addressing, 26 bytes.
struct AtipReply {
  uint16_t DataLength;           // 0
  uint8_t Reserved2[2];          // 2
  uint8_t WritePower;            // 4
  uint8_t Flags5;                // 5
  uint8_t DiscKind;              // 6: bit 7 recordable, bit 6 CD-RW
  uint8_t Reserved7;             // 7
  uint8_t LeadInStart[4];        // 8: 0, M, S, F
  uint8_t LeadOutStart[4];       // 12: M, S, F of the last possible lead-out start, then 0
  uint8_t Rest[10];              // 16
};
static_assert(sizeof(AtipReply) == 26, "ATIP block is 26 bytes");
static_assert(offsetof(AtipReply, LeadOutStart) == 12, "lead-out start at 12");

// GET CONFIGURATION reply head: feature header, first feature descriptor.
struct ConfigurationHead {
  uint32_t DataLength;           // 0
  uint16_t Reserved4;            // 4
  uint16_t CurrentProfile;       // 6 (big-endian)
  uint16_t FeatureCode;          // 8 (big-endian)
  uint8_t VersionFlags;          // 10
  uint8_t AdditionalLength;      // 11
  uint8_t FirstDataByte;         // 12
};
static_assert(offsetof(ConfigurationHead, CurrentProfile) == 6, "profile at 6");
static_assert(offsetof(ConfigurationHead, FirstDataByte) == 12, "first data byte at 12");

// READ BUFFER CAPACITY reply, 32 bytes asked.
struct BufferCapacity {
  uint16_t DataLength;           // 0
  uint8_t Reserved2[2];          // 2
  uint32_t BufferLength;         // 4 (big-endian)
  uint32_t BlankLength;          // 8 (big-endian)
  uint8_t Rest[20];              // 12
};
static_assert(sizeof(BufferCapacity) == 32, "buffer capacity reply is 32 bytes");

// READ CAPACITY reply.
struct CapacityReply {
  uint32_t LastLba;              // 0 (big-endian)
  uint32_t BlockLength;          // 4 (big-endian)
};
static_assert(sizeof(CapacityReply) == 8, "capacity reply is 8 bytes");

// The write parameters mode page (05h) as the device object keeps it,
// page code first; 54 bytes.
struct WriteParametersPage {
  uint8_t PageCode;              // 0: 05h
  uint8_t PageLength;            // 1
  uint8_t WriteType;             // 2: BUFE 40h, LS_V 20h, test write 10h, write type 3-0
  uint8_t TrackMode;             // 3: multi-session 7-6, FP 20h, track mode 3-0
  uint8_t DataBlockType;         // 4
  uint8_t LinkSize;              // 5
  uint8_t Byte6;                 // 6
  uint8_t ApplicationCode;       // 7
  uint8_t SessionFormat;         // 8
  uint8_t Reserved9;             // 9
  uint8_t PacketSize[4];         // 10 (big-endian)
  uint8_t AudioPause[2];         // 14 (big-endian)
  uint8_t Rest[38];              // 16
};
static_assert(sizeof(WriteParametersPage) == 54, "write parameters page copy is 54 bytes");
static_assert(offsetof(WriteParametersPage, PacketSize) == 10, "packet size at 10");
static_assert(offsetof(WriteParametersPage, AudioPause) == 14, "audio pause at 14");

#pragma pack(pop)

// One format a disc takes, as READ FORMAT CAPACITIES lists it after the
// capacity descriptor (host order).
struct FormatCapacity {
  uint32_t Blocks = 0;
  uint8_t Type = 0;        // format type (byte 4, bits 7-2)
  uint32_t Parameter = 0;  // type dependent parameter (bytes 5-7)
};
// Descriptor type of the current or maximum capacity (byte 8, bits 1-0),
// kept in FormatCapacity::Type of the capacity descriptor.
constexpr uint8_t kUnformattedMedium = 0x01;
constexpr uint8_t kFormattedMedium = 0x02;
// BD-RE format types: with spare areas (30h), and the full format (00h) a
// drive may offer instead.
constexpr uint8_t kBdReFormatWithSpares = 0x30;
constexpr uint8_t kBdReFullFormat = 0x00;

// The format a BD-RE is given: the first one offered with spare areas,
// else the first full format; nullptr when the drive offers neither (or
// offers them for no blocks).
inline const FormatCapacity* PreferredBdReFormat(const std::vector<FormatCapacity>& formats) {
  for (uint8_t type : {kBdReFormatWithSpares, kBdReFullFormat})
    for (const FormatCapacity& f : formats)
      if (f.Type == type && f.Blocks != 0) return &f;
  return nullptr;
}

// Big-endian helpers for reply fields.
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void PutBe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace mmc
