#pragma once
// One ISO 9660 session with its Joliet tree, read back from its own
// blocks: the volume descriptors, the path tables and both directory
// trees, giving every extent of the session (metadata and files) and the
// faults of its structure. The blocks come from the caller (a drive, an
// image file): nothing here sends a command.
//
// Also the map from a block of a session to the file it belongs to, made
// from the records read back or from a compilation laid out for a burn.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TBurner;

namespace image {

struct SessionExtent {
  int64_t start = 0;
  int64_t blocks = 0;
  std::string name;  // "\FOLDER\FILE" (UTF-8); empty for metadata
};

enum class RecordsFault {
  NoVolumeDescriptor,    // no primary volume descriptor at session start + 16
  RecordUnparsable,      // a descriptor, path table or directory record that does not parse
  ExtentOutsideSession,  // a structure outside the session, a file outside the volume
  TreesDisagree,         // ISO 9660 and Joliet trees give a file another extent or size
  FolderWithoutDots,     // a folder whose extent does not open with its "." and ".." records
};

struct RecordsProblem {
  RecordsFault fault;
  int64_t block = -1;  // where it was found (the record's block), or the extent
  std::string name;    // the file or folder concerned, when there is one
  bool joliet = false;  // found in the Joliet tree
};

// A file or folder of the tree the names come from (Joliet where the
// session has it), as its directory record gives it.
struct SessionEntry {
  std::string name;  // "\\FOLDER\\FILE" (UTF-8)
  bool folder = false;
  int64_t extent = 0;
  uint32_t size = 0;
  // A file of 4 GiB and more is recorded in sections, one directory record
  // each (all but the last with the multi-extent flag): the first is
  // extent/size, the others follow here in order.
  struct Section {
    int64_t extent = 0;
    uint32_t size = 0;
  };
  std::vector<Section> sections;
  bool continues = false;  // the last record read had the multi-extent flag
  bool hidden = false;     // the record's hidden ("existence") flag
  uint64_t Size() const {
    uint64_t total = size;
    for (const Section& s : sections) total += s.size;
    return total;
  }
  uint8_t recorded[7] = {};  // the record's date: years since 1900, month, day, hour, minute, second, GMT offset
};

struct SessionRecords {
  int64_t sessionStart = 0;
  int64_t volumeEnd = 0;  // first block after the volume (the descriptor's volume space size)
  bool joliet = false;
  std::vector<SessionExtent> metadata;  // descriptors, path tables, directory extents
  std::vector<SessionExtent> files;     // file extents, Joliet names when the session has them
  std::vector<RecordsProblem> problems;
  // Every file (empty ones too) and folder of that tree, a folder before
  // what it holds; the volume's label (Joliet where present) and its
  // creation date as the descriptor gives it ("YYYYMMDDHHMMSScc").
  std::vector<SessionEntry> entries;
  // The ISO 9660 tree's own entries when the names above are Joliet ones
  // (empty otherwise: then they are the ISO 9660 tree's).
  std::vector<SessionEntry> isoEntries;
  std::string label;
  std::string created;
};

// Reads `blocks` blocks at `lba` into out; false when they cannot be read.
using BlockSource = std::function<bool(int64_t lba, uint32_t blocks, uint8_t* out)>;

// The session whose system area starts at sessionStart. A structure that
// cannot be read or parsed is skipped with its problem; the rest is read.
SessionRecords ReadSessionRecords(const BlockSource& read, int64_t sessionStart);

// Which file a block of a session belongs to.
class BlockOwners {
 public:
  void Add(int64_t start, int64_t blocks, const std::string& name);
  // The file's name, or empty for a block that belongs to no file (the
  // image's own structures, padding). Add everything before asking.
  std::string NameOf(int64_t block) const;

 private:
  mutable bool sorted_ = true;
  mutable std::vector<SessionExtent> extents_;
};

BlockOwners OwnersOf(const SessionRecords& records);
// The files of the burner's compilation where its layout put them.
BlockOwners OwnersOfCompilation(const TBurner& burner);

}  // namespace image
