#pragma once
// The identifiers and lengths of directory records, shared by the layout
// (which sizes the directory extents) and the writers (which fill them),
// so the two can never disagree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/compilation_tree.h"

// The identifier of an entry's record: ISO 9660 the code-page bytes of
// IsoName, Joliet the UCS-2 big-endian LongName, each with ";1" for files;
// an entry named "." or ".." gives the one byte 00 or 01.
std::string RecordIdentifier(const TFileEntry* entry, bool joliet);
// RecordIdentifier(entry, joliet).size(), without building it for ASCII names.
size_t RecordIdentifierLength(const TFileEntry* entry, bool joliet);
// RecordIdentifier(entry, joliet) put at out (room for a record's
// identifier: iso::kMaxRecordLength bytes), built in place for ASCII
// names; its length.
size_t PutRecordIdentifier(const TFileEntry* entry, bool joliet, uint8_t* out);
// 33 + identifier length + one padding byte when that length is even.
size_t RecordLengthFor(size_t identifierLength);
// A file's data is given by one directory record while its size fits the
// record's 32-bit data length (ECMA-119 9.1.4). A larger file is recorded
// as several file sections (ECMA-119 6.5.1, interchange level 3): one
// record each, consecutive in the folder, all with the file's identifier,
// every record but the last with the multi-extent flag (9.1.6). The
// sections lie one after the other; each but the last holds
// kLargestSectionBytes, a whole number of blocks below 4 GiB.
constexpr int64_t kLargestSingleRecordBytes = 0xFFFFFFFFll;
constexpr int64_t kLargestSectionBytes = 0xFFFFF800ll;
// The number of directory records of an entry: 1 for folders, empty files
// and files up to kLargestSingleRecordBytes; a file of an earlier session
// keeps the records it had there.
uint32_t SectionCountOf(const TFileEntry* entry);
// The data length of section k (from 0) of a file of `size` bytes in
// `count` sections.
int64_t SectionBytes(int64_t size, uint32_t count, uint32_t k);
// A folder whose first entry is itself named "." gets no "." and ".." records.
bool FirstEntryIsDot(const TFolderEntry* dir);
// UCS-2 big-endian bytes of a text.
std::string JolietBytes(const std::string& utf8);

// Whether a directory record can hold the names of an entry in both trees.
bool FileNameFits(const std::string& isoName, const std::string& longName, bool isFile);
bool FolderNameFits(const std::string& isoName, const std::string& longName);
