/*
 * Turns an entry's stored names into directory-record identifiers and works out how long and how
 * many its records are. RecordIdentifier is the reference form; RecordIdentifierLength and
 * PutRecordIdentifier take a shortcut for ASCII names and fall back to it for other text, so a
 * change to one must be made in all three. FileNameFits repeats the same length rules for bare
 * names, before an entry is needed.
 */
#include "image/records.h"

#include <cstring>

#include "image/iso9660_layout.h"

namespace {
bool IsDot(const std::string& n) { return n.size() == 1 && n[0] == '.'; }
bool IsDotDot(const std::string& n) { return n.size() == 2 && n[0] == '.' && n[1] == '.'; }
bool IsAsciiText(const std::string& s) {
  // The unsigned type matters: as a signed char, a byte of 0x80 or more would be negative and pass
  // as ASCII.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
}  // namespace

std::string JolietBytes(const std::string& utf8) {
  std::u16string chars = JolietChars(utf8);
  std::string bytes(chars.size() * 2, '\0');
  for (size_t i = 0; i < chars.size(); ++i) {
    bytes[2 * i] = static_cast<char>(chars[i] >> 8);
    bytes[2 * i + 1] = static_cast<char>(chars[i] & 0xFF);
  }
  return bytes;
}

std::string RecordIdentifier(const TFileEntry* entry, bool joliet) {
  const std::string& name = joliet ? entry->LongName : entry->IsoName;
  // Tested before ";1" is added, so the dot names stay one byte even for an entry that is not a
  // folder.
  if (IsDot(name)) return std::string(1, '\0');
  if (IsDotDot(name)) return std::string(1, '\1');
  std::string full = entry->IsFolder() ? name : name + ";1";
  return joliet ? JolietBytes(full) : AnsiBytes(full);
}

size_t RecordIdentifierLength(const TFileEntry* entry, bool joliet) {
  const std::string& name = joliet ? entry->LongName : entry->IsoName;
  if (IsDot(name) || IsDotDot(name)) return 1;
  // An ASCII name is its own code-page text and one UCS-2 character per
  // byte; any other name is measured by converting it.
  if (!IsAsciiText(name)) return RecordIdentifier(entry, joliet).size();
  // A file "README.TXT" gives 10 + 2 = 12 bytes in ISO 9660 and 24 in Joliet.
  const size_t characters = name.size() + (entry->IsFolder() ? 0 : 2);
  return joliet ? 2 * characters : characters;
}

// Writes no terminator and checks no bounds.
size_t PutRecordIdentifier(const TFileEntry* entry, bool joliet, uint8_t* out) {
  const std::string& name = joliet ? entry->LongName : entry->IsoName;
  if (IsDot(name) || IsDotDot(name) || !IsAsciiText(name)) {
    const std::string identifier = RecordIdentifier(entry, joliet);
    std::memcpy(out, identifier.data(), identifier.size());
    return identifier.size();
  }
  auto put = [&](size_t i, char c) {
    if (joliet) {
      out[2 * i] = 0;
      out[2 * i + 1] = static_cast<uint8_t>(c);
    } else {
      out[i] = static_cast<uint8_t>(c);
    }
  };
  size_t characters = name.size();
  for (size_t i = 0; i < name.size(); ++i) put(i, name[i]);
  if (!entry->IsFolder()) {
    put(characters++, ';');
    put(characters++, '1');
  }
  return joliet ? 2 * characters : characters;
}

size_t RecordLengthFor(size_t identifierLength) {
  // The padding keeps the record length even: 33 + 12 + 1 = 46, while a one-byte identifier gives
  // 34 with none.
  return sizeof(iso::DirectoryRecord) + identifierLength + (identifierLength % 2 == 0 ? 1 : 0);
}

uint32_t SectionCountOf(const TFileEntry* entry) {
  if (entry->IsFolder()) return 1;
  if (!entry->CarriedPieces.empty()) return static_cast<uint32_t>(entry->CarriedPieces.size());
  // The limit here is larger than a section, so a file of 0xFFFFFFFF bytes still takes one record;
  // one byte more makes two.
  if (entry->IsoSize <= kLargestSingleRecordBytes) return 1;
  return static_cast<uint32_t>((entry->IsoSize + kLargestSectionBytes - 1) / kLargestSectionBytes);
}

int64_t SectionBytes(int64_t size, uint32_t count, uint32_t k) {
  if (count <= 1) return size;
  // The last section takes the remainder: 4294967296 bytes in two sections are 4294965248 and
  // 2048.
  return k + 1 < count ? kLargestSectionBytes : size - int64_t(count - 1) * kLargestSectionBytes;
}

bool FirstEntryIsDot(const TFolderEntry* dir) { return dir->FirstEntry && IsDot(dir->FirstEntry->IsoName); }

bool FileNameFits(const std::string& isoName, const std::string& longName, bool isFile) {
  size_t suffix = isFile ? 2 : 0;
  size_t isoLength = IsDot(isoName) || IsDotDot(isoName) ? 1
                     : (IsAsciiText(isoName) ? isoName.size() : AnsiBytes(isoName).size()) + suffix;
  size_t jolietLength = IsDot(longName) || IsDotDot(longName) ? 1 : 2 * (JolietLength(longName) + suffix);
  // An empty name would pass the length test below, so it is refused here.
  if (isoName.empty() || longName.empty()) return false;
  return RecordLengthFor(isoLength) <= iso::kMaxRecordLength && RecordLengthFor(jolietLength) <= iso::kMaxRecordLength;
}

bool FolderNameFits(const std::string& isoName, const std::string& longName) {
  return FileNameFits(isoName, longName, false);
}
