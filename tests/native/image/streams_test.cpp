// 64-bit file streams over system handles, and the file search of the
// POSIX side (alternate names, attributes, DOS times).
#include <fcntl.h>
#include <sys/time.h>

#include <ctime>
#include <map>

#include "platform/file_stream.h"
#include "platform/short_names.h"
#include "image_fixture.h"

namespace {

TEST(FileStreams, SizeOfEmptyAndHugeFilesKeepsThePosition) {
  // Declared first, the folder is destroyed last, after the streams on its files have closed.
  ScratchFolder dir;
  dir.File("empty.bin", "");
  TFileStream empty(dir.System("empty.bin"), fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(empty.GetSize(), 0);
  // A seek by 0 from the current position (origin 1) moves nothing and returns where the stream
  // stands.
  EXPECT_EQ(empty.Seek(0, 1), 0);

  std::string huge = dir.File("huge.bin", "");
  ASSERT_EQ(truncate(huge.c_str(), 5ll << 30), 0);  // sparse, 5 GiB
  TFileStream big(dir.System("huge.bin"), fmOpenRead | fmShareDenyNone);
  // 4 GiB is 2 to the power 32, which would turn into 0 in a 32-bit position.
  EXPECT_EQ(big.Seek(4ll << 30, 0), 4ll << 30);
  EXPECT_EQ(big.GetSize(), 5ll << 30);
  EXPECT_EQ(big.Seek(0, 1), 4ll << 30);
  char c = 'x';
  // The byte comes from the unwritten part of a sparse file and reads as zero; the "x" set before
  // shows that it really was stored.
  EXPECT_EQ(big.Read(&c, 1), 1);
  EXPECT_EQ(c, 0);
}

TEST(FileStreams, CreateEmptiesAnExistingFile) {
  ScratchFolder dir;
  dir.File("old.iso", std::string(5000, 'o'));
  {
    TFileStream out(dir.System("old.iso"), fmCreate);
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_EQ(out.Write("new", 3), 3);
    out.SetSize(10);
    EXPECT_EQ(out.GetSize(), 10);
    // Growing to 10 and then cutting to 2 leaves just "ne" of the text written.
    out.SetSize(2);
  }
  TFileStream in(dir.System("old.iso"), fmOpenRead | fmShareDenyNone);
  char buf[8] = {};
  // A read at the end returns the bytes there are, 2 of the 8 asked for. The buffer starts out
  // zeroed, so the text is terminated.
  EXPECT_EQ(in.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf), "ne");
  EXPECT_EQ(in.Read(buf, 8), 0);  // past the end
}

TEST(FileStreams, ReadingAFileAnotherProgramWrites) {
  ScratchFolder dir;
  std::string path = dir.File("busy.dbf", "data");
  int writer = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  TFileStream in(dir.System("busy.dbf"), fmOpenRead | fmShareDenyNone);
  // The write comes after the stream was opened, so the 8 bytes read below show that the stream
  // does not work from an earlier size.
  EXPECT_EQ(write(writer, "more", 4), 4);
  char buf[16] = {};
  EXPECT_EQ(in.Read(buf, sizeof buf), 8);
  EXPECT_EQ(std::string(buf), "datamore");
  close(writer);
}

TEST(FileStreams, MissingFilesAndBadModesFailTheConstructor) {
  ScratchFolder dir;
  EXPECT_THROW(TFileStream(dir.System("missing.txt"), fmOpenRead | fmShareDenyNone), EStreamError);
  std::string error;
  // Open reports the same failure without an exception: it returns null and fills the error text,
  // which names the file.
  EXPECT_EQ(TFileStream::Open(dir.System("missing.txt"), fmOpenRead, &error), nullptr);
  EXPECT_NE(error.find("missing.txt"), std::string::npos);
  dir.File("here.txt", "h");
  // The file exists, so the mode value alone must make these two constructors fail.
  EXPECT_THROW(TFileStream(dir.System("here.txt"), 0x0003), EStreamError);
  EXPECT_THROW(TFileStream(dir.System("here.txt"), 0x0050), EStreamError);
  // Creating a file does not make the folders above it.
  EXPECT_THROW(TFileStream(dir.System("no/such/folder/x.iso"), fmCreate), EStreamError);
  // A folder is not a file to read.
  dir.Folder("sub");
  EXPECT_THROW(TFileStream(dir.System("sub"), fmOpenRead), EStreamError);
}

TEST(FileStreams, AHandleStreamDoesNotOwnItsHandle) {
  ScratchFolder dir;
  dir.File("f.txt", "abc");
  platform::FileHandle h = platform::OpenFile(dir.System("f.txt"), platform::FileAccess::Read,
                                              platform::FileShare::DenyNone);
  ASSERT_NE(h, platform::kInvalidFile);
  {
    THandleStream s(h);
    EXPECT_EQ(s.GetSize(), 3);
  }
  char c;
  // Getting one byte also shows that asking for the size did not leave the handle at the end of
  // the file.
  EXPECT_EQ(platform::ReadFile(h, &c, 1), 1);  // still open
  EXPECT_TRUE(platform::CloseFile(h));
  THandleStream closed(h);
  // On a closed handle the stream transfers 0 bytes and does not throw.
  EXPECT_EQ(closed.Read(&c, 1), 0);
  EXPECT_EQ(closed.Write(&c, 1), 0);
}

TEST(FileSearch, AlternateNamesInTheWindowsForm) {
  struct {
    // An empty alternate means that the name already fits the 8.3 form, whatever its case.
    // Otherwise spaces and a leading dot are dropped, other unfit characters become "_", the base
    // is cut to six characters before "~1", and the last dot starts an extension of at most three.
    const char* name;
    const char* alternate;
  } cases[] = {
      {"README.TXT", ""},        {"readme.txt", ""},          {"Report 2005.txt", "REPORT~1.TXT"},
      {"My Documents", "MYDOCU~1"}, {"archive.tar.gz", "ARCHIV~1.GZ"}, {".hidden", "HIDDEN~1"},
      {"Отчёт.txt", "_____~1.TXT"}, {"a+b=c.doc", "A_B_C~1.DOC"}, {"long.extension", "LONG~1.EXT"},
      {"abcdefghi", "ABCDEF~1"},
  };
  // Each name gets a fresh set, so names from earlier cases cannot push the number up.
  for (auto c : cases) EXPECT_EQ(platform::AlternateNames().Make(c.name), c.alternate) << c.name;
  platform::AlternateNames folder;
  // Take marks a name as used, so the next file with the same base gets "~2".
  folder.Take("REPORT~1.TXT");
  EXPECT_EQ(folder.Make("Report 2006.txt"), "REPORT~2.TXT");
}

TEST(FileSearch, ListsAFolderWithNamesAttributesSizesAndTimes) {
  ScratchFolder dir;
  dir.File("F/Report 2005.txt", "12345");
  dir.File("F/Report 2006.txt", "123");
  dir.File("F/.profile", "p");
  dir.File("F/plain.dat", "");
  dir.Folder("F/Sub Folder");
  std::string dated = dir.File("F/dated.txt", "d");
  struct tm when = {};
  when.tm_year = 105;
  when.tm_mon = 5;
  when.tm_mday = 15;
  when.tm_hour = 10;
  when.tm_min = 30;
  // An odd second, to show the rounding down to an even one.
  when.tm_sec = 21;
  // With -1 the C library works out for itself whether summer time applies, so the local hour
  // stays 10.
  when.tm_isdst = -1;
  struct timeval times[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
  ASSERT_EQ(utimes(dated.c_str(), times), 0);
  std::string old = dir.File("F/old.txt", "o");
  struct timeval oldTimes[2] = {{0, 0}, {0, 0}};  // 1970: no DOS time
  ASSERT_EQ(utimes(old.c_str(), oldTimes), 0);

  std::map<std::string, platform::FileFindData> found;
  platform::FileFindData d;
  auto search = platform::FileSearch::First(dir.System("F") + "\\*.*", d);
  ASSERT_NE(search, nullptr);
  // First has already filled in one record, so it must be stored before Next is called.
  do found[d.name] = d;
  while (search->Next(d));
  EXPECT_EQ(found.count("."), 1u);
  EXPECT_EQ(found.count(".."), 1u);
  EXPECT_EQ(found["Report 2005.txt"].alternateName, "REPORT~1.TXT");
  // Both reports shorten to the same base, so the number has to tell them apart.
  EXPECT_EQ(found["Report 2006.txt"].alternateName, "REPORT~2.TXT");
  EXPECT_EQ(found["Report 2005.txt"].size, 5u);
  EXPECT_EQ(found["Report 2005.txt"].attributes, platform::kAttrArchive);
  // A leading dot is the POSIX sign of a hidden file and becomes the hidden attribute.
  EXPECT_EQ(found[".profile"].attributes, platform::kAttrArchive | platform::kAttrHidden);
  EXPECT_EQ(found["plain.dat"].alternateName, "");
  EXPECT_EQ(found["Sub Folder"].attributes & platform::kAttrDirectory, platform::kAttrDirectory);
  EXPECT_EQ(found["Sub Folder"].alternateName, "SUBFOL~1");
  uint32_t dos = found["dated.txt"].dosTime;
  // DOS years count from 1980, so 2005 is 25. This is also why the file dated 1970 has no DOS
  // time.
  EXPECT_EQ(dos >> 25, 25u);
  EXPECT_EQ((dos >> 21) & 15, 6u);
  EXPECT_EQ((dos >> 16) & 31, 15u);
  EXPECT_EQ((dos >> 11) & 31, 10u);
  EXPECT_EQ((dos >> 5) & 63, 30u);
  EXPECT_EQ((dos & 31) * 2, 20u);  // two-second steps
  EXPECT_EQ(found["old.txt"].dosTime, 0u);

  // The pattern is in capitals and the files end in ".txt", so case does not matter in the match.
  ASSERT_NE(platform::FileSearch::First(dir.System("F") + "\\*.TXT", d), nullptr);
  EXPECT_EQ(platform::FileSearch::First(dir.System("F") + "\\*.none", d), nullptr);
  // A plain name finds the file with the alternate name it has in its folder.
  ASSERT_NE(platform::FileSearch::First(dir.System("F/Report 2006.txt"), d), nullptr);
  // Worked out from this name alone the number would be 1, so the other names in the folder have
  // to be taken into account.
  EXPECT_EQ(d.alternateName, "REPORT~2.TXT");
  EXPECT_EQ(platform::FileSearch::First(dir.System("F/absent.txt"), d), nullptr);
  EXPECT_TRUE(platform::FileExists(dir.System("F/plain.dat")));
  EXPECT_FALSE(platform::FileExists(dir.System("F/Sub Folder")));
  EXPECT_TRUE(platform::DirectoryExists(dir.System("F/Sub Folder")));
}

TEST(FileSearch, SystemPathsOnThePosixSide) {
  // A slash at the end is dropped, except for the root itself, which keeps its backslash.
  EXPECT_EQ(platform::SystemPathFromNative("/tmp/x/"), "C:\\tmp\\x");
  EXPECT_EQ(platform::SystemPathFromNative("/"), "C:\\");
  EXPECT_EQ(platform::NativePathFromSystem("C:\\tmp\\x"), "/tmp/x");
  // The drive letter has no meaning on this side, so a bare drive is the root.
  EXPECT_EQ(platform::NativePathFromSystem("D:"), "/");
  // Empty parts and "." vanish from the path.
  EXPECT_EQ(platform::SystemPathFromNative("/a/./b//c"), "C:\\a\\b\\c");
}

}  // namespace
