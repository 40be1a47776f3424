#pragma once
// The identifiers and lengths of directory records, shared by the layout
// (which sizes the directory extents) and the writers (which fill them),
// so the two can never disagree.
#include <cstddef>
#include <string>

#include "image/compilation_tree.h"

// The identifier of an entry's record: ISO 9660 the code-page bytes of
// IsoName, Joliet the UCS-2 big-endian LongName, each with ";1" for files;
// an entry named "." or ".." gives the one byte 00 or 01.
std::string RecordIdentifier(const TFileEntry* entry, bool joliet);
// RecordIdentifier(entry, joliet).size(), without building it for ASCII names.
size_t RecordIdentifierLength(const TFileEntry* entry, bool joliet);
// 33 + identifier length + one padding byte when that length is even.
size_t RecordLengthFor(size_t identifierLength);
// A folder whose first entry is itself named "." gets no "." and ".." records.
bool FirstEntryIsDot(const TFolderEntry* dir);
// UCS-2 big-endian bytes of a text.
std::string JolietBytes(const std::string& utf8);

// Whether a directory record can hold the names of an entry in both trees.
bool FileNameFits(const std::string& isoName, const std::string& longName, bool isFile);
bool FolderNameFits(const std::string& isoName, const std::string& longName);
