#pragma once
// The on-disc structures of an ISO 9660 volume (ECMA-119, 2nd edition)
// with the Joliet supplementary descriptor, one packed struct each, with
// their offsets checked. Multi-byte fields are byte arrays written through
// the setters below, so the layout holds on any host.
#include <cstddef>
#include <cstdint>

namespace iso {

// ECMA-119 7.3.3: both-byte orders, 32 bits (little-endian, then big-endian).
struct Both32 {
  uint8_t b[8];
  void Set(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      b[i] = uint8_t(v >> (8 * i));
      b[7 - i] = uint8_t(v >> (8 * i));
    }
  }
};
// ECMA-119 7.2.3: both-byte orders, 16 bits.
struct Both16 {
  uint8_t b[4];
  void Set(uint16_t v) {
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
  }
};
// ECMA-119 7.3.1 / 7.3.2: one byte order, 32 bits.
struct Le32 {
  uint8_t b[4];
  void Set(uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
  }
};
struct Be32 {
  uint8_t b[4];
  void Set(uint32_t v) {
    for (int i = 0; i < 4; ++i) b[3 - i] = uint8_t(v >> (8 * i));
  }
};
// ECMA-119 7.2.1 / 7.2.2: one byte order, 16 bits.
struct Le16 {
  uint8_t b[2];
  void Set(uint16_t v) {
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
  }
};
struct Be16 {
  uint8_t b[2];
  void Set(uint16_t v) {
    b[0] = uint8_t(v >> 8);
    b[1] = uint8_t(v);
  }
};

#pragma pack(push, 1)

// ECMA-119 8.4.26.1: volume date and time, 16 ASCII digits and the
// offset from GMT in 15-minute steps.
struct VolumeDateTime {
  char digits[16];  // YYYYMMDDHHMMSSCC
  int8_t gmtOffset;
};
static_assert(sizeof(VolumeDateTime) == 17, "volume date is 17 bytes");

// ECMA-119 9.1.5: recording date and time of a directory record.
struct RecordingDateTime {
  uint8_t yearsSince1900;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  int8_t gmtOffset;  // 15-minute steps
};
static_assert(sizeof(RecordingDateTime) == 7, "recording date is 7 bytes");

// ECMA-119 9.1: directory record, the fixed part; the identifier (and one
// padding byte when its length is even) follows.
struct DirectoryRecord {
  uint8_t length;                 // 0
  uint8_t extendedAttributeLength;  // 1
  Both32 extent;                  // 2
  Both32 dataLength;              // 10
  RecordingDateTime recorded;     // 18
  uint8_t flags;                  // 25: 01h hidden, 02h directory, 80h not the last record
  uint8_t fileUnitSize;           // 26
  uint8_t interleaveGap;          // 27
  Both16 volumeSequenceNumber;    // 28
  uint8_t identifierLength;       // 32
};
static_assert(sizeof(DirectoryRecord) == 33, "directory record fixed part is 33 bytes");
static_assert(offsetof(DirectoryRecord, extent) == 2, "extent at 2");
static_assert(offsetof(DirectoryRecord, dataLength) == 10, "data length at 10");
static_assert(offsetof(DirectoryRecord, recorded) == 18, "recording date at 18");
static_assert(offsetof(DirectoryRecord, flags) == 25, "flags at 25");
static_assert(offsetof(DirectoryRecord, volumeSequenceNumber) == 28, "volume sequence number at 28");
static_assert(offsetof(DirectoryRecord, identifierLength) == 32, "identifier length at 32");

constexpr uint8_t kFlagHidden = 0x01;
constexpr uint8_t kFlagDirectory = 0x02;
// ECMA-119 9.1.6 bit 7: more records of the same file follow (its next
// file section).
constexpr uint8_t kFlagMultiExtent = 0x80;
// A record holds at most 255 bytes: 33 + identifier + padding.
constexpr size_t kMaxRecordLength = 255;

// ECMA-119 9.1 with a one-byte identifier: the "." (00) and ".." (01)
// records, and the root record inside a volume descriptor.
struct RootDirectoryRecord {
  DirectoryRecord record;
  uint8_t identifier;
};
static_assert(sizeof(RootDirectoryRecord) == 34, "root directory record is 34 bytes");

// ECMA-119 9.4: path table record, fixed part; the identifier and a
// padding byte when its length is odd follow. The L table carries the
// numbers little-endian, the M table big-endian.
struct PathTableRecord {
  uint8_t identifierLength;         // 0
  uint8_t extendedAttributeLength;  // 1
  uint8_t extent[4];                // 2
  uint8_t parentNumber[2];          // 6
};
static_assert(sizeof(PathTableRecord) == 8, "path table record fixed part is 8 bytes");

// ECMA-119 8.4 (primary) and 8.5 (supplementary, used for Joliet): the
// two share one layout; the supplementary one has volume flags at 7 and
// escape sequences at 88.
struct VolumeDescriptor {
  uint8_t type;                       // 0: 1 primary, 2 supplementary
  char standardId[5];                 // 1: "CD001"
  uint8_t version;                    // 6
  uint8_t volumeFlags;                // 7
  char systemId[32];                  // 8
  char volumeId[32];                  // 40
  uint8_t unused72[8];                // 72
  Both32 volumeSpaceSize;             // 80
  uint8_t escapeSequences[32];        // 88
  Both16 volumeSetSize;               // 120
  Both16 volumeSequenceNumber;        // 124
  Both16 logicalBlockSize;            // 128
  Both32 pathTableSize;               // 132
  Le32 typeLPathTable;                // 140
  Le32 optionalTypeLPathTable;        // 144
  Be32 typeMPathTable;                // 148
  Be32 optionalTypeMPathTable;        // 152
  RootDirectoryRecord rootDirectory;  // 156
  char volumeSetId[128];              // 190
  char publisherId[128];              // 318
  char dataPreparerId[128];           // 446
  char applicationId[128];            // 574
  char copyrightFileId[37];           // 702
  char abstractFileId[37];            // 739
  char bibliographicFileId[37];       // 776
  VolumeDateTime creation;            // 813
  VolumeDateTime modification;        // 830
  VolumeDateTime expiration;          // 847
  VolumeDateTime effective;           // 864
  uint8_t fileStructureVersion;       // 881
  uint8_t reserved882;                // 882
  uint8_t applicationUse[512];        // 883
  uint8_t reserved1395[653];          // 1395
};
static_assert(sizeof(VolumeDescriptor) == 2048, "volume descriptor is one block");
static_assert(offsetof(VolumeDescriptor, volumeId) == 40, "volume identifier at 40");
static_assert(offsetof(VolumeDescriptor, volumeSpaceSize) == 80, "volume space size at 80");
static_assert(offsetof(VolumeDescriptor, escapeSequences) == 88, "escape sequences at 88");
static_assert(offsetof(VolumeDescriptor, volumeSetSize) == 120, "volume set size at 120");
static_assert(offsetof(VolumeDescriptor, logicalBlockSize) == 128, "logical block size at 128");
static_assert(offsetof(VolumeDescriptor, pathTableSize) == 132, "path table size at 132");
static_assert(offsetof(VolumeDescriptor, typeLPathTable) == 140, "L path table at 140");
static_assert(offsetof(VolumeDescriptor, typeMPathTable) == 148, "M path table at 148");
static_assert(offsetof(VolumeDescriptor, rootDirectory) == 156, "root directory record at 156");
static_assert(offsetof(VolumeDescriptor, volumeSetId) == 190, "volume set identifier at 190");
static_assert(offsetof(VolumeDescriptor, applicationId) == 574, "application identifier at 574");
static_assert(offsetof(VolumeDescriptor, copyrightFileId) == 702, "copyright file at 702");
static_assert(offsetof(VolumeDescriptor, bibliographicFileId) == 776, "bibliographic file at 776");
static_assert(offsetof(VolumeDescriptor, creation) == 813, "creation date at 813");
static_assert(offsetof(VolumeDescriptor, effective) == 864, "effective date at 864");
static_assert(offsetof(VolumeDescriptor, fileStructureVersion) == 881, "file structure version at 881");
static_assert(offsetof(VolumeDescriptor, applicationUse) == 883, "application use at 883");

// ECMA-119 8.3: volume descriptor set terminator.
struct VolumeDescriptorSetTerminator {
  uint8_t type;  // 255
  char standardId[5];
  uint8_t version;
  uint8_t reserved[2041];
};
static_assert(sizeof(VolumeDescriptorSetTerminator) == 2048, "terminator is one block");

#pragma pack(pop)

constexpr uint8_t kTypePrimary = 1;
constexpr uint8_t kTypeSupplementary = 2;
constexpr uint8_t kTypeTerminator = 255;
// Joliet escape sequence of UCS-2 level 1, "%/@".
constexpr uint8_t kJolietEscape[3] = {0x25, 0x2F, 0x40};

}  // namespace iso
