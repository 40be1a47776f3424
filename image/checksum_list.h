#pragma once
// The list of the files of a session with their SHA-256 digests, kept in
// the session's root as a hidden file, in the lines `sha256sum -c` reads:
// 64 hexadecimal digits, two spaces, the path from the root in UTF-8 with
// "/" between its parts. A path holding a backslash or a line break is
// written escaped, its line opened by a backslash.
//
// Also the digester that follows files through a stream of blocks (the
// writer's pass over what it sends, a check's pass over what it reads).
#include <cstddef>
#include <cstdint>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "image/sha256.h"

class TBurner;
struct TFileEntry;

namespace image {

extern const char* const kChecksumListName;  // "SHA256SUMS"

// A session name "\\FOLDER\\FILE" as the list writes it: "FOLDER/FILE".
std::string ListPath(const std::string& sessionName);
// The line of one file, and its length without building it.
std::string ChecksumLine(const std::string& hexDigest, const std::string& listPath);
size_t ChecksumLineLength(const std::string& listPath);

struct ListedDigest {
  std::string path;  // as ListPath gives it
  std::string hex;   // lower-case
};
// The lines of a list that parse; *unparsed counts the others (empty lines aside).
std::vector<ListedDigest> ParseChecksumList(const std::string& text, size_t* unparsed = nullptr);

// What a compilation's list covers: every file with data or without, its
// bytes where the layout put them, and the list's own extent.
struct ListedFile {
  std::string path;  // ListPath of the file
  int64_t at = 0;    // byte offset on the disc or in the image (block x 2048)
  int64_t bytes = 0;
};
struct ChecksumPlan {
  std::vector<ListedFile> files;  // in the order of their bytes
  int64_t listAt = 0;
  int64_t listBytes = 0;
};
// Empty files and no list when the compilation holds no list.
ChecksumPlan ChecksumPlanOf(const TBurner& burner);

// Digests files whose bytes come by in a stream of ascending offsets, in
// pieces of any size. A file whose bytes the stream skips (a piece that
// was not read, a later part that lies before an earlier one) gets no
// digest.
class StreamDigester {
 public:
  struct Piece {
    int64_t at = 0;
    uint64_t bytes = 0;
  };
  // The file's index.
  size_t Add(std::vector<Piece> pieces);
  // The bytes at offset `at` of the stream.
  void Feed(int64_t at, const uint8_t* data, size_t n);
  // Whether the file got all its bytes, in order; its digest then.
  bool Digest(size_t index, std::string* hex) const;
  // Every file got all its bytes.
  bool AllComplete() const { return completed_ == files_.size(); }

 private:
  struct File {
    std::vector<Piece> pieces;
    size_t piece = 0;
    uint64_t done = 0;  // of the current piece
    Sha256 sha;
    bool complete = false;
    std::string hex;
  };
  void Advance(size_t index);  // past empty pieces; completes the file at its end
  std::vector<File> files_;
  size_t completed_ = 0;
  using Next = std::pair<int64_t, size_t>;  // the offset a file waits for
  std::priority_queue<Next, std::vector<Next>, std::greater<Next>> pending_;
};

}  // namespace image
