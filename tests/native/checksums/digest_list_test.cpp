// The digests a session keeps of its files: SHA-256 itself, the digester
// that follows files through a stream of blocks, and the list's lines as
// `sha256sum -c` reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "image/checksum_list.h"
#include "image/sha256.h"
#include "recording/vrec_fixture.h"

using image::Sha256;
using image::StreamDigester;

namespace {

std::string HexOf(const std::string& bytes, size_t piece) {
  Sha256 sha;
  for (size_t at = 0; at < bytes.size(); at += piece) sha.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
  uint8_t digest[Sha256::kDigestSize];
  sha.Final(digest);
  return image::HexDigest(digest);
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
  return HexOf(std::string(bytes.begin(), bytes.end()), bytes.empty() ? 1 : bytes.size());
}

}  // namespace

// The published test vectors, fed whole and in pieces that fall on and
// across the 64-byte blocks of the algorithm.
TEST(Sha256Test, GivesThePublishedDigestsWhateverThePieces) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases)
    for (size_t piece : {size_t(1), size_t(55), size_t(63), size_t(64), size_t(65), size_t(4096), size_t(1) << 20}) {
      SCOPED_TRACE(std::to_string(c.message.size()) + " bytes in pieces of " + std::to_string(piece));
      EXPECT_EQ(HexOf(c.message, piece), c.digest);
    }
}

// Files followed through a stream of pieces: each gets the digest of its
// own bytes, and one whose bytes the stream skipped, or whose later part
// lies before an earlier one, gets none.
TEST(StreamDigesterTest, DigestsEachFileFromTheStreamOrNone) {
  const std::vector<uint8_t> stream = rectest::Pattern(20000, 7);
  auto bytes = [&](int64_t at, uint64_t n) { return std::vector<uint8_t>(stream.begin() + at, stream.begin() + at + int64_t(n)); };
  struct Case {
    const char* what;
    std::vector<StreamDigester::Piece> pieces;
    std::vector<std::pair<int64_t, size_t>> feeds;  // offset, bytes
    bool digested;
  };
  const std::vector<std::pair<int64_t, size_t>> whole{{0, 20000}};
  const std::vector<std::pair<int64_t, size_t>> blocks{{0, 2048}, {2048, 2048}, {4096, 2048}, {6144, 2048},
                                                       {8192, 2048}, {10240, 9760}};
  const Case cases[] = {
      {"within one feed", {{100, 500}}, whole, true},
      {"across feeds", {{2000, 5000}}, blocks, true},
      {"in two parts", {{1000, 100}, {9000, 3000}}, blocks, true},
      {"empty", {}, blocks, true},
      {"a skipped feed", {{2000, 5000}}, {{0, 2048}, {4096, 2048}, {6144, 13856}}, false},
      {"after the stream's end", {{19000, 2000}}, whole, false},
      {"a part before the one before", {{9000, 100}, {1000, 100}}, blocks, false},
      {"a part before the one before, in one feed", {{9000, 100}, {1000, 100}}, whole, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamDigester d;
    // A neighbour over the same bytes shows that files sharing a feed do
    // not take bytes from each other.
    const size_t neighbour = d.Add({{0, 20000}});
    const size_t file = d.Add(c.pieces);
    for (const auto& f : c.feeds) d.Feed(f.first, stream.data() + f.first, f.second);
    std::string hex;
    ASSERT_EQ(d.Digest(file, &hex), c.digested);
    if (c.digested) {
      std::vector<uint8_t> expected;
      for (const StreamDigester::Piece& p : c.pieces) {
        const std::vector<uint8_t> part = bytes(p.at, p.bytes);
        expected.insert(expected.end(), part.begin(), part.end());
      }
      EXPECT_EQ(hex, HexOf(expected));
    }
    EXPECT_EQ(d.AllComplete(), c.digested && d.Digest(neighbour, nullptr));
  }
}

// The lines are what sha256sum checks (names with Cyrillic letters, spaces,
// a backslash and a line break among them), their length is known before
// they are written, and they read back as they were written.
TEST(ChecksumLineTest, Sha256sumChecksTheLinesAndTheyReadBack) {
  const std::string dir = rectest::MakeTempDir("digest-lines");
  ASSERT_FALSE(dir.empty());
  mkdir((dir + "/Отчёты").c_str(), 0755);
  mkdir((dir + "/Отчёты/2005 год").c_str(), 0755);
  const std::vector<std::string> names = {"plain.txt", "Отчёты/квартал 1.txt", "Отчёты/2005 год/пусто",
                                          "back\\slash.bin", "line\nbreak.bin"};
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::vector<uint8_t> bytes = rectest::Pattern(i == 2 ? 0 : 3000 * i + 1, uint32_t(i));
    rectest::WriteFileBytes(dir + "/" + names[i], bytes);
    const std::string line = image::ChecksumLine(HexOf(bytes), names[i]);
    EXPECT_EQ(line.size(), image::ChecksumLineLength(names[i])) << names[i];
    list += line;
  }
  rectest::WriteFileBytes(dir + "/SHA256SUMS", std::vector<uint8_t>(list.begin(), list.end()));
  int status = -1;
  const std::string out = rectest::Shell("cd '" + dir + "' && sha256sum --strict -c SHA256SUMS", &status);
  EXPECT_EQ(status, 0) << out;

  size_t unparsed = 99;
  const std::vector<image::ListedDigest> parsed = image::ParseChecksumList(list + "not a line\n\n", &unparsed);
  EXPECT_EQ(unparsed, 1u);
  ASSERT_EQ(parsed.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(parsed[i].path, names[i]);
    EXPECT_EQ(image::ChecksumLine(parsed[i].hex, parsed[i].path), image::ChecksumLine(HexOf(rectest::Pattern(i == 2 ? 0 : 3000 * i + 1, uint32_t(i))), names[i]));
  }
  // What sha256sum itself writes reads the same way.
  const std::string own = rectest::Shell("cd '" + dir + "' && sha256sum 'plain.txt' 'back\\slash.bin'");
  const std::vector<image::ListedDigest> theirs = image::ParseChecksumList(own);
  ASSERT_EQ(theirs.size(), 2u) << own;
  EXPECT_EQ(theirs[0].path, "plain.txt");
  EXPECT_EQ(theirs[1].path, "back\\slash.bin");
  EXPECT_EQ(theirs[0].hex, parsed[0].hex);
  EXPECT_EQ(image::ListPath("\\Отчёты\\2005 год\\пусто"), "Отчёты/2005 год/пусто");
  rectest::RemoveTree(dir);
}
