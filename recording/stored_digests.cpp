/*
 * Finds the hidden checksum list among a session's entries, loads it through the caller's block
 * reader and parses it into a map that Of then searches by list path.
 */
#include "recording/stored_digests.h"

#include <vector>

#include "image/burner.h"
#include "image/checksum_list.h"

namespace recording {

const std::string* StoredDigests::Of(const std::string& sessionName) const {
  if (!read || sessionName == listName) return nullptr;
  const auto found = byPath.find(image::ListPath(sessionName));
  return found == byPath.end() ? nullptr : &found->second;
}

StoredDigests ReadStoredDigests(const image::BlockSource& read, const image::SessionRecords& records) {
  StoredDigests stored;
  const std::string name = std::string("\\") + image::kChecksumListName;
  for (const image::SessionEntry& e : records.entries) {
    if (e.folder || !e.hidden || e.name != name || !e.sections.empty()) continue;
    // Set before the blocks are read, so that a list too large or unreadable (present, not read)
    // differs from no list.
    stored.present = true;
    stored.listName = e.name;
    if (e.size > kLargestStoredList) return stored;
    std::vector<uint8_t> bytes(size_t(BlocksOf(e.size)) * size_t(kBlockSize));
    if (!bytes.empty() && !read(e.extent, uint32_t(BlocksOf(e.size)), bytes.data())) return stored;
    // Whole blocks were read, so the text is cut at the file's size.
    const std::string text(bytes.begin(), bytes.begin() + ptrdiff_t(e.size));
    for (const image::ListedDigest& d : image::ParseChecksumList(text)) stored.byPath[d.path] = d.hex;
    stored.read = true;
    return stored;
  }
  return stored;
}

}  // namespace recording
