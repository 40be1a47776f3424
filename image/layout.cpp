// The block map of one session: where it starts, where each structure
// and each file lies, and the metadata blocks built in memory.
#include <cstring>

#include "device/texts.h"
#include "image/burner.h"
#include "image/records.h"

namespace {

constexpr int64_t kSystemAreaBlocks = 16;
// Files start no earlier than this block (the lead-in area readers expect).
constexpr int64_t kFirstFileBlockMinimum = 150;
constexpr uint32_t kBogusSessionStart = 0xFF000000u;
// Blocks 0-31 of an overwritable disc are the header's transfer, which
// shows a reader at block 0 the newest session (one 64 KiB write).
constexpr int64_t kHeaderAreaBlocks = 32;
constexpr uint8_t kIncompleteTrack = 0xFF;  // READ TRACK INFORMATION: the invisible track

// Bytes of one folder's directory extent: records never cross a block
// boundary; a record that would starts the next block.
int64_t ExtentSize(const TFolderEntry* dir, bool joliet) {
  int64_t used, room;
  if (!FirstEntryIsDot(dir)) {
    used = 68;  // "." and ".."
    room = kBlockSize - 68;
  } else {
    used = 0;
    room = kBlockSize;
  }
  for (const TFileEntry* e = dir->FirstEntry; e; e = e->Next) {
    int64_t length = static_cast<int64_t>(RecordLengthFor(RecordIdentifierLength(e, joliet)));
    if (length > room) {
      used += room + length;
      room = kBlockSize - length;
    } else {
      used += length;
      room -= length;
    }
  }
  return BlocksOf(used + room) * kBlockSize;
}

uint32_t IsoPathTableBytes() {
  uint32_t size = 10;
  for (int32_t i = 1; i < DirCount; ++i) {
    size_t n = AnsiBytes(DirTable[i]->IsoName).size();
    size += static_cast<uint32_t>(8 + n + (n % 2));
  }
  return size;
}

uint32_t JolietPathTableBytes() {
  uint32_t size = 10;
  for (int32_t i = 1; i < DirCount; ++i) size += static_cast<uint32_t>(8 + 2 * JolietLength(DirTable[i]->LongName));
  return size;
}

uint32_t Le32At(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

bool IsVolumeDescriptor(const uint8_t* block) { return std::memcmp(block + 1, "CD001", 5) == 0; }

}  // namespace

void TBurner::AssignDirectoryExtents(bool joliet) {
  int64_t total = 0;
  for (int32_t i = 0; i < DirCount; ++i) {
    TFolderEntry* d = DirTable[i];
    int64_t size = ExtentSize(d, joliet);
    if (joliet) {
      d->JolietSize = size;
      d->JolietOffset = static_cast<uint32_t>(total / kBlockSize);
    } else {
      d->IsoSize = size;
      d->IsoOffset = static_cast<uint32_t>(total / kBlockSize);
    }
    total += size;
  }
  (joliet ? JolietDirBytes : IsoDirBytes) = total;
}

void TBurner::AssignFileLocations() {
  int64_t total = 0;
  for (int32_t i = 0; i < FileCount; ++i) {
    TFileEntry* e = FileTable[i];
    if (e->IsFolder() && e->Dir) {
      e->IsoLocation = e->Dir->IsoOffset;
      e->JolietLocation = e->Dir->JolietOffset;
      e->IsoSize = e->Dir->IsoSize;
      e->JolietSize = e->Dir->JolietSize;
    } else if (e->IsoSize == 0) {
      e->IsoLocation = 0;
      e->JolietLocation = 0;
      e->JolietSize = 0;
    } else {
      e->JolietSize = e->IsoSize;
      e->IsoLocation = static_cast<uint32_t>(total);
      e->JolietLocation = static_cast<uint32_t>(total);
      total += BlocksOf(e->IsoSize);
    }
  }
  TotalFileBlocks = total;
}

int32_t TBurner::EntriesWithin(int64_t blocks) const {
  const int64_t metadata = FirstFileLocation - SessionStart;
  if (blocks < metadata) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < FileCount; ++i) {
    const TFileEntry* e = FileTable[i];
    if (e->IsFolder() || e->IsoSize == 0 || metadata + int64_t(e->IsoLocation) + BlocksOf(e->IsoSize) <= blocks) ++n;
  }
  return n;
}

bool TBurner::BuildLayout(bool forImageFile) {
  DoDebug = false;
  SessionStart = 0;
  KeptDescriptors.clear();
  if (!forImageFile) {
    CurrentDiscType = GetDiscType();
    if (QueryDriveForStart) {
      if (!FindSessionStart())
        DebugMsg(std::string(">>> ") + device_text::kErrorGettingNextWritableAddress, 0);
      if (static_cast<uint32_t>(SessionStart) > kBogusSessionStart) SessionStart = 0;
    }
  }
  MakeIsoNamesUnique();
  OrderDirs();

  int64_t loc = SessionStart + kSystemAreaBlocks;  // primary descriptor
  if (JolietFileSystem) ++loc;                     // Joliet descriptor
  ++loc;                                           // terminator
  ++loc;

  IsoLPathTable = loc;
  IsoPathTableSize = IsoPathTableBytes();
  loc += BlocksOf(IsoPathTableSize);
  IsoMPathTable = loc;
  loc += BlocksOf(IsoPathTableSize);
  JolietLPathTable = loc;
  JolietMPathTable = loc;
  JolietPathTableSize = 0;
  if (JolietFileSystem) {
    JolietPathTableSize = JolietPathTableBytes();
    loc += BlocksOf(JolietPathTableSize);
    JolietMPathTable = loc;
    loc += BlocksOf(JolietPathTableSize);
  }

  IsoDirArea = loc;
  AssignDirectoryExtents(false);
  loc += BlocksOf(IsoDirBytes);
  JolietDirArea = loc;
  JolietDirBytes = 0;
  if (JolietFileSystem) {
    AssignDirectoryExtents(true);
    loc += BlocksOf(JolietDirBytes);
  }

  if (loc < kFirstFileBlockMinimum) {
    PadBlocks = kFirstFileBlockMinimum - loc;
    FirstFileLocation = kFirstFileBlockMinimum;
  } else {
    PadBlocks = 0;
    FirstFileLocation = loc;
  }
  AssignFileLocations();
  VolumeEnd = FirstFileLocation + TotalFileBlocks;
  BlocksToWrite = VolumeEnd - SessionStart;
  return true;
}

bool TBurner::PrepareImage() {
  MetadataStream.Clear();
  MetadataStream.Reserve(static_cast<size_t>((FirstFileLocation - SessionStart) * kBlockSize));
  MetadataStream.WriteZeros(kSystemAreaBlocks * kBlockSize);
  WritePrimaryDescriptor();
  if (JolietFileSystem) WriteJolietDescriptor();
  WriteTerminator();

  std::memset(ImageHeader, 0xFF, sizeof ImageHeader);
  size_t headerLength = static_cast<size_t>(MetadataStream.Size());
  if (headerLength > sizeof ImageHeader) headerLength = sizeof ImageHeader;
  std::memcpy(ImageHeader, MetadataStream.Memory(), headerLength);
  ImageHeaderLength = static_cast<uint32_t>(headerLength);

  WritePathTable(false, IsoDirArea, false);
  WritePathTable(false, IsoDirArea, true);
  if (JolietFileSystem) {
    WritePathTable(true, JolietDirArea, false);
    WritePathTable(true, JolietDirArea, true);
  }
  for (int32_t i = 0; i < DirCount; ++i) WriteDirectory(false, DirTable[i], IsoDirArea, FirstFileLocation);
  if (JolietFileSystem)
    for (int32_t i = 0; i < DirCount; ++i) WriteDirectory(true, DirTable[i], JolietDirArea, FirstFileLocation);
  MetadataStream.WriteZeros(static_cast<size_t>(PadBlocks * kBlockSize));

  if (!KeptDescriptors.empty() && KeptDescriptors.size() <= size_t(kSystemAreaBlocks * kBlockSize) &&
      SessionStart >= kSystemAreaBlocks) {
    // In this session's system area, which readers of it skip.
    std::memcpy(MetadataStream.Memory(), KeptDescriptors.data(), KeptDescriptors.size());
    DebugMsg(">>> " + device_text::SessionKeptReadableText(SessionStart - kSystemAreaBlocks), 1);
  }

  BlocksToWrite = VolumeEnd - SessionStart;
  DoDebug = true;
  // Every block was counted before it was written; a difference means the
  // tree changed since the layout, and the image would be unreadable.
  if (MetadataStream.Size() != (FirstFileLocation - SessionStart) * kBlockSize) {
    DebugMsg(">>> METADATA SIZE DIFFERS FROM THE LAYOUT", 3);
    return false;
  }
  return true;
}

int64_t TBurner::ImageBlocksToWrite() const {
  if (WritePostGap && BlocksToWrite < 300) return 300;
  return BlocksToWrite;
}

// A new session of an overwritable disc follows the existing volume (the
// first one starts at block 0). While the volume at block 16 is still the
// first session itself (laid out from block 0: its path table lies in the
// header's blocks), the new header would take its descriptors: they are
// kept (KeptDescriptors) for the new session's system area. Its path
// tables and folders lie after block 18, which the header leaves as they
// are.
int64_t TBurner::OverwritableSessionStart() {
  KeptDescriptors.clear();
  // The set at block 16 is the newest session's; descriptors of an
  // earlier, longer set may still follow its terminator.
  const uint32_t end = FindISOVolumeSize();
  if (end == 0) return 0;
  uint8_t block[2048];
  constexpr size_t kPathTableLocation = 140;  // type L path table of a primary descriptor
  if (Read10(16, 1, block, sizeof block) && IsVolumeDescriptor(block) && block[0] == 1 &&
      Le32At(block + kPathTableLocation) < uint32_t(kHeaderAreaBlocks)) {
    for (uint32_t lba = 16; lba < 16 + kSystemAreaBlocks; ++lba) {
      if (!Read10(lba, 1, block, sizeof block) || !IsVolumeDescriptor(block)) break;
      KeptDescriptors.insert(KeptDescriptors.end(), block, block + sizeof block);
      if (block[0] == 255) break;  // the set terminator
    }
  }
  return end;
}

bool TBurner::FindSessionStart() {
  SessionStart = 0;
  WaitUnitReady(10000, 500);
  uint8_t type = GetDiscType();

  // The write parameters page is built as for a finalized disc.
  bool finalize = FinalizeDisc;
  FinalizeDisc = true;
  SetWriteParameters(TestWrite, UnderrunProtection, CurrentDiscType);
  FinalizeDisc = finalize;
  WaitUnitReady(10000, 500);

  if (type == dtDVDRAM || type == dtDVDPlusRW) {
    SessionStart = OverwritableSessionStart();
    return true;
  }
  RefreshDiscInformation();
  if (type == dtDVDRWRestricted) {
    bool ok = ReadTrackInformation(1);
    if (ok && TrackInfo().NextWritableAddress != 0) {
      SessionStart = TrackInfo().NextWritableAddress;
    } else {
      // A restricted-overwrite disc is one overwritable track with no next
      // writable address: as on DVD+RW the new session follows the existing
      // volume, or it would be written over the earlier backup at block 0.
      SessionStart = OverwritableSessionStart();
    }
    return ok;
  }
  // A sequential DVD-RW may hold several tracks in a session: the new one
  // starts at the incomplete track.
  const uint8_t track = type == dtDVDRWSequential ? kIncompleteTrack : static_cast<uint8_t>(GetSessionsCount() + 1);
  bool ok = ReadTrackInformation(track);
  SessionStart = ok ? TrackInfo().NextWritableAddress : 0;
  return ok;
}
