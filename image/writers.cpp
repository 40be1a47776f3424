// The metadata writers: volume descriptors, path tables and directory
// extents, appended to MetadataStream in the order of the block map.
#include <cstdio>
#include <cstring>

#include "image/iso9660_layout.h"
#include "image/burner.h"
#include "image/records.h"

namespace {

// Turns a finished layout into on-disc bytes: extents, sizes and folder numbers come from fields
// already set on the burner and its entries, and nothing is placed here. Both descriptor methods
// feed one shared writer with a description of their tree, while the path table and directory
// methods choose between ISO 9660 and Joliet values by a flag. All of it goes to MetadataStream
// without seeking, so the stream must already stand where the layout put the structure. Path
// tables and directories zero-fill their last block, which keeps the next structure on a block
// boundary.
void SetVolumeDate(iso::VolumeDateTime& field, TDateTime value) {
  TDecodedDateTime t = DecodeDateTime(value);
  char digits[64];
  // Sixteen characters ending in hundredths of a second: 2024-03-05 14:07:09.250 gives
  // "2024030514070925". The terminating zero stays behind in the local buffer.
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d%02d", t.year % 10000, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond / 10);
  std::memcpy(field.digits, digits, 16);
  field.gmtOffset = 0;
}

void SetUnusedVolumeDate(iso::VolumeDateTime& field) {
  // Sixteen '0' characters, not zero bytes, are how ISO 9660 writes a date that is not specified.
  std::memset(field.digits, '0', 16);
  field.gmtOffset = 0;
}

void SetRecordDate(iso::RecordingDateTime& field, TDateTime value) {
  TDecodedDateTime t = DecodeDateTime(value);
  // One byte holds the year, so 2024 is stored as 124 and only 1900 to 2155 can be represented.
  field.yearsSince1900 = static_cast<uint8_t>(t.year - 1900);
  field.month = static_cast<uint8_t>(t.month);
  field.day = static_cast<uint8_t>(t.day);
  field.hour = static_cast<uint8_t>(t.hour);
  field.minute = static_cast<uint8_t>(t.minute);
  field.second = static_cast<uint8_t>(t.second);
  field.gmtOffset = static_cast<int8_t>(TimeZoneOffset);
}

void IsoText(char* field, size_t n, const std::string& value) {
  CopyIsoText(UpperAscii(value), reinterpret_cast<uint8_t*>(field), n);
}

// Same signature as IsoText, so a DescriptorTree can point to either; this one leaves the case of
// the value alone.
void JolietText(char* field, size_t n, const std::string& value) {
  CopyJolietText(value, reinterpret_cast<uint8_t*>(field), n);
}

// The one-byte-identifier record of a volume descriptor's root and of "." and "..".
void FillShortRecord(iso::RootDirectoryRecord& r, uint32_t extent, uint32_t length, uint8_t identifier) {
  // Clears the date as well, so a caller that wants one sets it after this call, again for each
  // reuse of the same record.
  std::memset(&r, 0, sizeof r);
  // 34 bytes: the 33 fixed ones and the single identifier byte.
  r.record.length = sizeof r;
  r.record.extent.Set(extent);
  r.record.dataLength.Set(length);
  r.record.flags = iso::kFlagDirectory;
  r.record.volumeSequenceNumber.Set(1);
  r.record.identifierLength = 1;
  r.identifier = identifier;
}

void FillDescriptorHead(iso::VolumeDescriptor& d, uint8_t type) {
  std::memset(&d, 0, sizeof d);
  d.type = type;
  std::memcpy(d.standardId, "CD001", 5);
  d.version = 1;
}

// What sets the two volume descriptors apart: their type, how they write
// texts, the escape sequences, and the path tables and directories of their
// own tree.
struct DescriptorTree {
  uint8_t type;
  void (*text)(char* field, size_t n, const std::string& value);
  const uint8_t* escape;  // 3 bytes, or nullptr
  uint32_t pathTableSize;
  // Block numbers as the layout holds them; they are narrowed to 32 bits when the descriptor is
  // filled.
  int64_t lPathTable, mPathTable;
  int64_t dirArea, rootSize;
  size_t fileIdLength;  // of the copyright, abstract and bibliographic fields
};

void WriteVolumeDescriptor(TBurner& image, const DescriptorTree& tree) {
  iso::VolumeDescriptor d;
  FillDescriptorHead(d, tree.type);
  tree.text(d.systemId, sizeof d.systemId, image.IdSystem);
  tree.text(d.volumeId, sizeof d.volumeId, image.IdVolume);
  // An end block counted from block 0, not a length from the session's start, so VolumeEnd must be
  // final before either descriptor is written.
  d.volumeSpaceSize.Set(static_cast<uint32_t>(image.VolumeEnd));
  if (tree.escape) std::memcpy(d.escapeSequences, tree.escape, 3);
  d.volumeSetSize.Set(1);
  d.volumeSequenceNumber.Set(1);
  d.logicalBlockSize.Set(2048);
  d.pathTableSize.Set(tree.pathTableSize);
  d.typeLPathTable.Set(static_cast<uint32_t>(tree.lPathTable));
  d.typeMPathTable.Set(static_cast<uint32_t>(tree.mPathTable));
  // The root is the first directory of its tree's area, hence dirArea itself is its extent.
  FillShortRecord(d.rootDirectory, static_cast<uint32_t>(tree.dirArea), static_cast<uint32_t>(tree.rootSize), 0);
  tree.text(d.volumeSetId, sizeof d.volumeSetId, image.IdVolumeSet);
  tree.text(d.publisherId, sizeof d.publisherId, image.IdPublisher);
  tree.text(d.dataPreparerId, sizeof d.dataPreparerId, image.IdPreparer);
  tree.text(d.applicationId, sizeof d.applicationId, image.IdApplication);
  tree.text(d.copyrightFileId, tree.fileIdLength, image.FileCopyright);
  tree.text(d.abstractFileId, tree.fileIdLength, image.FileAbstract);
  tree.text(d.bibliographicFileId, tree.fileIdLength, image.FileBibliographic);
  SetVolumeDate(d.creation, image.VolumeDate);
  // A modification date of 0 means none was given; the volume date then stands in for it.
  SetVolumeDate(d.modification, image.DateModification != 0 ? image.DateModification : image.VolumeDate);
  SetUnusedVolumeDate(d.expiration);
  SetUnusedVolumeDate(d.effective);
  d.fileStructureVersion = 1;
  // The field begins at byte 883 of the descriptor, so 141 bytes into it the eight spaces cover
  // bytes 1024 to 1031.
  std::memset(d.applicationUse + (1024 - 883), ' ', 8);
  image.MetadataStream.Write(&d, sizeof d);
}

}  // namespace

void TBurner::WritePrimaryDescriptor() {
  // The escape sequences stay zero here (an unused field of the primary
  // descriptor): readers that find the Joliet escape in the primary
  // descriptor decode its ISO 9660 names as UCS-2, or refuse the volume.
  WriteVolumeDescriptor(*this, {iso::kTypePrimary, IsoText, nullptr, IsoPathTableSize, IsoLPathTable, IsoMPathTable,
                                IsoDirArea, RootDir->IsoSize, sizeof(iso::VolumeDescriptor::copyrightFileId)});
}

void TBurner::WriteJolietDescriptor() {
  // The file identifiers hold 18 characters each; the 37th byte of the
  // field stays 0.
  WriteVolumeDescriptor(*this, {iso::kTypeSupplementary, JolietText, iso::kJolietEscape, JolietPathTableSize,
                                JolietLPathTable, JolietMPathTable, JolietDirArea, RootDir->JolietSize, 36});
}

// Goes after the last descriptor: readers walk the set block by block and stop at this one.
void TBurner::WriteTerminator() {
  iso::VolumeDescriptorSetTerminator t;
  std::memset(&t, 0, sizeof t);
  t.type = iso::kTypeTerminator;
  std::memcpy(t.standardId, "CD001", 5);
  t.version = 1;
  MetadataStream.Write(&t, sizeof t);
}

// Writes one table in one byte order; the L and M tables differ only in bigEndian. Each parent's
// Number must be its 1-based place in the table being written, because readers rebuild the tree
// from it.
void TBurner::WritePathTable(bool joliet, int64_t base, bool bigEndian) {
  const std::vector<TFolderEntry*>& table = joliet ? JolietDirTable : IsoDirTable;
  const int64_t start = MetadataStream.Position();
  auto writeRecord = [&](const std::string& identifier, uint32_t extent, uint16_t parent) {
    iso::PathTableRecord r;
    std::memset(&r, 0, sizeof r);
    r.identifierLength = static_cast<uint8_t>(identifier.size());
    if (bigEndian) {
      reinterpret_cast<iso::Be32*>(r.extent)->Set(extent);
      reinterpret_cast<iso::Be16*>(r.parentNumber)->Set(parent);
    } else {
      reinterpret_cast<iso::Le32*>(r.extent)->Set(extent);
      reinterpret_cast<iso::Le16*>(r.parentNumber)->Set(parent);
    }
    MetadataStream.Write(&r, sizeof r);
    MetadataStream.Write(identifier.data(), identifier.size());
    // Records start at even offsets: a 5-byte identifier takes 8 + 5 + 1 = 14 bytes, a 6-byte one
    // 8 + 6 with no padding.
    if (identifier.size() % 2) MetadataStream.WriteZeros(1);
  };
  // The root is named by a single zero byte and is its own parent, number 1. The loop below
  // therefore starts at index 1.
  writeRecord(std::string(1, '\0'), static_cast<uint32_t>(base), 1);
  for (int32_t i = 1; i < DirCount; ++i) {
    const TFolderEntry* d = table[i];
    std::string identifier = joliet ? JolietBytes(d->LongName) : AnsiBytes(d->IsoName);
    uint32_t offset = joliet ? d->JolietOffset : d->IsoOffset;
    // Parent numbers are 16 bits wide in the format, so a parent numbered above 65535 cannot be
    // expressed.
    writeRecord(identifier, static_cast<uint32_t>(base + offset), static_cast<uint16_t>(d->Parent->Number));
  }
  // With 2048-byte blocks, a table of 2100 bytes leaves a tail of 52 and gets 1996 zeros; one that
  // ends exactly on a block gets none.
  int64_t tail = (MetadataStream.Position() - start) % kBlockSize;
  if (tail) MetadataStream.WriteZeros(static_cast<size_t>(kBlockSize - tail));
}

// Folder locations count from dirBase and file locations from fileBase. The bytes written must add
// up to the size the layout gave this folder, since the offsets of the folders after it rely on
// that.
void TBurner::WriteDirectory(bool joliet, const TFolderEntry* dir, int64_t dirBase, int64_t fileBase) {
  const TDateTime now = NowDateTime();
  int64_t room = kBlockSize;
  // Writes "." and ".." only when the entry list does not open with them itself. Parent is
  // dereferenced here, so the folder must have one, the root included.
  if (!FirstEntryIsDot(dir)) {
    iso::RootDirectoryRecord r;
    const TFolderEntry* parent = dir->Parent;
    uint32_t offset = joliet ? dir->JolietOffset : dir->IsoOffset;
    int64_t size = joliet ? dir->JolietSize : dir->IsoSize;
    FillShortRecord(r, static_cast<uint32_t>(dirBase + offset), static_cast<uint32_t>(size), 0);
    SetRecordDate(r.record.recorded, now);
    MetadataStream.Write(&r, sizeof r);
    offset = joliet ? parent->JolietOffset : parent->IsoOffset;
    size = joliet ? parent->JolietSize : parent->IsoSize;
    FillShortRecord(r, static_cast<uint32_t>(dirBase + offset), static_cast<uint32_t>(size), 1);
    SetRecordDate(r.record.recorded, now);
    MetadataStream.Write(&r, sizeof r);
    // The two records take 68 bytes, leaving 1980 of a 2048-byte first block.
    room -= 2 * sizeof r;
  }
  uint8_t record[iso::kMaxRecordLength + 1];
  uint8_t identifier[iso::kMaxRecordLength + 1];
  for (const TFileEntry* e = dir->FirstEntry; e; e = e->Next) {
    const size_t identifierLength = PutRecordIdentifier(e, joliet, identifier);
    size_t length = RecordLengthFor(identifierLength);
    int64_t size = joliet ? e->JolietSize : e->IsoSize;
    uint32_t location = joliet ? e->JolietLocation : e->IsoLocation;
    uint32_t extent;
    // The folder test comes first so that a folder gets its extent whatever its size. An empty
    // file owns no block and is recorded at extent 0.
    if (e->IsFolder())
      extent = static_cast<uint32_t>(dirBase + location);
    else if (size == 0)
      extent = 0;
    else
      extent = static_cast<uint32_t>(fileBase + location);

    // One record per section (one for all but files above 4 GiB - 1): the
    // sections follow one another from the file's first block.
    const uint32_t sections = SectionCountOf(e);
    for (uint32_t k = 0; k < sections; ++k) {
      // Cleared for each section, so a padding byte after the identifier is zero.
      std::memset(record, 0, sizeof record);
      auto* r = reinterpret_cast<iso::DirectoryRecord*>(record);
      r->length = static_cast<uint8_t>(length);
      // Carried extents are absolute block numbers, so no base is added. CarriedPieces must hold
      // an element for each section counted above.
      if (!e->CarriedPieces.empty()) {
        // Where the earlier session's records put it.
        r->extent.Set(e->CarriedPieces[k].Extent);
        r->dataLength.Set(e->CarriedPieces[k].Size);
      } else {
        // If a full section spans N blocks, the sections start at extent, extent + N, extent + 2N.
        // The product is formed in 64 bits before it is narrowed.
        r->extent.Set(extent + static_cast<uint32_t>(int64_t(k) * (kLargestSectionBytes / kBlockSize)));
        r->dataLength.Set(static_cast<uint32_t>(SectionBytes(size, sections, k)));
      }
      SetRecordDate(r->recorded, e->DateTime);
      // With three sections, the first two carry the multi-extent flag and the last does not,
      // which tells a reader where the file ends.
      r->flags = static_cast<uint8_t>((e->IsFolder() ? iso::kFlagDirectory : 0) |
                                      (e->IsHidden() ? iso::kFlagHidden : 0) |
                                      (k + 1 < sections ? iso::kFlagMultiExtent : 0));
      r->volumeSequenceNumber.Set(1);
      r->identifierLength = static_cast<uint8_t>(identifierLength);
      std::memcpy(record + sizeof(iso::DirectoryRecord), identifier, identifierLength);

      // A directory record may not cross a block boundary. With 30 bytes left and a 44-byte
      // record, 30 zeros are written and the record opens the next block; a reader takes a zero
      // length byte as the end of that block's records. A record that fits exactly stays.
      if (static_cast<int64_t>(length) > room) {
        MetadataStream.WriteZeros(static_cast<size_t>(room));
        room = kBlockSize;
      }
      MetadataStream.Write(record, length);
      room -= static_cast<int64_t>(length);
    }
  }
  // Fills up the last block; nothing is added when the records ended exactly at its edge.
  MetadataStream.WriteZeros(static_cast<size_t>(room));
}
