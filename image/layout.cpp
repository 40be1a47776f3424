// The block map of one session: where it starts, where each structure
// and each file lies, and the metadata blocks built in memory.
#include <cstring>

#include "device/texts.h"
#include "image/checksum_list.h"
#include "image/burner.h"
#include "image/records.h"

namespace {

// 16 blocks of 2048 bytes are 32768 bytes: the volume descriptors start right after them, and the
// same figure caps the kept descriptors copied there at the end of PrepareImage.
constexpr int64_t kSystemAreaBlocks = 16;
// Files start no earlier than this block (the lead-in area readers expect).
constexpr int64_t kFirstFileBlockMinimum = 150;

// Bytes of one folder's directory extent: records never cross a block
// boundary; a record that would starts the next block. A file of several
// sections has one record for each.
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
    const int64_t length = static_cast<int64_t>(RecordLengthFor(RecordIdentifierLength(e, joliet)));
    for (uint32_t section = SectionCountOf(e); section > 0; --section) {
      if (length > room) {
        used += room + length;
        room = kBlockSize - length;
      } else {
        used += length;
        room -= length;
      }
    }
  }
  return BlocksOf(used + room) * kBlockSize;
}

uint32_t IsoPathTableBytes() {
  // The root's record: 8 fixed bytes, a one-byte identifier and a padding byte. The loops
  // therefore start at folder 1.
  uint32_t size = 10;
  for (int32_t i = 1; i < DirCount; ++i) {
    size_t n = AnsiBytes(DirTable[i]->IsoName).size();
    // Odd identifiers are padded to an even length: a 5-byte name takes 8 + 5 + 1 = 14 bytes. The
    // Joliet count needs no such term, since two bytes per character are even already.
    size += static_cast<uint32_t>(8 + n + (n % 2));
  }
  return size;
}

uint32_t JolietPathTableBytes() {
  uint32_t size = 10;
  for (int32_t i = 1; i < DirCount; ++i) size += static_cast<uint32_t>(8 + 2 * JolietLength(DirTable[i]->LongName));
  return size;
}

}  // namespace

void TBurner::SizeDirectories() {
  std::vector<std::string_view> spellings;
  for (int32_t i = 0; i < DirCount; ++i) {
    TFolderEntry* d = DirTable[i];
    MakeFolderIsoNamesUnique(d, spellings);
    d->IsoSize = ExtentSize(d, false);
    if (JolietFileSystem) d->JolietSize = ExtentSize(d, true);
  }
}

void TBurner::AssignDirectoryExtents(bool joliet) {
  int64_t total = 0;
  for (int32_t i = 0; i < DirCount; ++i) {
    TFolderEntry* d = DirTable[i];
    if (joliet) {
      d->JolietOffset = static_cast<uint32_t>(total / kBlockSize);
      total += d->JolietSize;
    } else {
      d->IsoOffset = static_cast<uint32_t>(total / kBlockSize);
      total += d->IsoSize;
    }
  }
  (joliet ? JolietDirBytes : IsoDirBytes) = total;
}

void TBurner::AssignFileLocations() {
  int64_t total = 0;
  TFileEntry* list = nullptr;
  for (int32_t i = 0; i < FileCount; ++i) {
    TFileEntry* e = FileTable[i];
    if (e->ChecksumList) {
      list = e;  // after every other file's data: its digests are known by then
      continue;
    }
    if (e->IsFolder() && e->Dir) {
      e->IsoLocation = e->Dir->IsoOffset;
      e->JolietLocation = e->Dir->JolietOffset;
      e->IsoSize = e->Dir->IsoSize;
      e->JolietSize = e->Dir->JolietSize;
    } else if (e->Carried) {
      // On the disc already, where its records point.
      e->JolietSize = e->IsoSize;
      e->IsoLocation = 0;
      e->JolietLocation = 0;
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
  if (list) {
    list->IsoLocation = static_cast<uint32_t>(total);
    list->JolietLocation = static_cast<uint32_t>(total);
    list->JolietSize = list->IsoSize;
    total += BlocksOf(list->IsoSize);
  }
  TotalFileBlocks = total;
}

int32_t TBurner::EntriesWithin(int64_t blocks) const {
  const int64_t metadata = FirstFileLocation - SessionStart;
  // A session that wrote no block got nothing out, whatever was laid out last.
  if (blocks <= 0 || blocks < metadata) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < FileCount; ++i) {
    const TFileEntry* e = FileTable[i];
    if (e->ChecksumList) continue;
    if (e->Carried) continue;  // not written by this session
    if (e->IsFolder() || e->IsoSize == 0 || metadata + int64_t(e->IsoLocation) + BlocksOf(e->IsoSize) <= blocks) ++n;
  }
  return n;
}

TFileEntry* TBurner::ChecksumListEntry() const {
  if (!RootDir) return nullptr;
  for (TFileEntry* e = RootDir->FirstEntry; e; e = e->Next)
    if (e->ChecksumList) return e;
  return nullptr;
}

void TBurner::PlaceChecksumList() {
  TFileEntry* list = ChecksumListEntry();
  if (!StoreChecksums) {
    if (list) DeleteEntry(RootDir, list);
    return;
  }
  if (list || !RootDir) return;
  // A file of the compilation that has the name already stays what it is:
  // the session then holds no list.
  const std::string name = std::string(image::kChecksumListName) + ".";
  if (FindEntryByName(RootDir, name) || FindEntryByName(RootDir, image::kChecksumListName)) return;
  TFileEntry* e = NewFileRecord();
  if (!e) return;
  e->LongName = name;  // a file without extension, as the compilation names one
  e->IsoName = "SHA256SUMS.";
  e->Attr = 0x02 | 0x01;  // hidden, read-only
  e->DateTime = NowDateTime();
  e->ChecksumList = true;
  AppendEntry(RootDir, e);
}

void TBurner::SizeChecksumList() {
  TFileEntry* list = ChecksumListEntry();
  if (!list) return;
  const image::ChecksumPlan plan = image::ChecksumPlanOf(*this);
  int64_t bytes = 0;
  for (const image::ListedFile& f : plan.files) bytes += int64_t(image::ChecksumLineLength(f.path));
  list->IsoSize = bytes;
  list->JolietSize = bytes;
}

bool TBurner::BuildLayout(const TSessionPlacement& placement) {
  DoDebug = false;
  SessionStart = placement.Start;
  KeptDescriptors = placement.KeptDescriptors;
  PlaceChecksumList();
  SizeDirectories();
  OrderDirs();
  SizeChecksumList();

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
  // A volume says when it was made: readers show it, SessionInfo tells it.
  VolumeDate = DateCreation != 0 ? DateCreation : NowDateTime();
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

// With a post-gap, a short session counts as at least 300 blocks: 200 becomes 300. BlocksToWrite
// itself is left unchanged.
int64_t TBurner::ImageBlocksToWrite() const {
  if (WritePostGap && BlocksToWrite < 300) return 300;
  return BlocksToWrite;
}
