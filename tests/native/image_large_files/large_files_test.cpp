// Files above 4 GiB on the product's roads: CreateISO through the service
// module as a script calls it, and a burn through the burner and the
// recording engine onto a DVD of the virtual recorder. The sources are
// sparse (no disk taken but for the image) with marker blocks at the start,
// across the end of the first section, across 4 GiB and at the end; the
// image file and the disc are read back byte for byte by independent
// readers (tests/readers/large_file_readers.py: isoinfo's listings of both
// trees, pycdlib, 7z, bsdtar, xorriso, and the kernel where it can mount).
#include <sys/stat.h>

#include <cstdlib>

#include "end_to_end/service_fixture.h"

using namespace e2e;
using vrec::Medium;

namespace {

std::string ReadersScript() {
  const char* source = std::getenv("ARKBURN_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/readers/large_file_readers.py";
}

int64_t FileSize(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

class LargeFiles : public ServiceTest {
 protected:
  // The source tree below work/src: DATA holds the large file of `bytes`
  // and a few small ones.
  std::string MakeSources(int64_t bytes) {
    int status = 0;
    const std::string out = Shell("LARGE_FILE_BYTES=" + std::to_string(bytes) + " /usr/bin/python3 '" +
                                      ReadersScript() + "' make '" + work + "/src'",
                                  &status);
    EXPECT_EQ(status, 0) << out;
    const std::string data = work + "/src/DATA";
    EXPECT_EQ(FileSize(data + "/base.zip"), bytes);
    return data;
  }
  // The readers' verdict on the image (or disc) holding `folder` at its root.
  void ExpectReadersAgree(const std::string& image, const std::string& folder) {
    int status = 0;
    const std::string out =
        Shell("/usr/bin/python3 '" + ReadersScript() + "' check '" + image + "' '" + folder + "'", &status);
    std::printf("%s", out.c_str());
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("ALL READERS AGREE"), std::string::npos);
  }
};

}  // namespace

// CreateISO of 4700 MiB and a small tree: the image holds what the layout
// counted, the log says all went in, every reader gives every file back.
TEST_F(LargeFiles, CreateIsoOfAFileAboveFourGiB) {
  InsertDisc(Medium::DvdPlusRw);
  MakeModule();
  const std::string data = MakeSources(4700ll << 20);
  const std::string image = work + "/large.iso";
  const size_t mark = Finishes();
  Call("CreateISO", {Sys(data), Sys(image)});
  ASSERT_TRUE(WaitFinished(mark, 400000));
  EXPECT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_TRUE(LogHas("Записано файлов: 6 шт.")) << [&] {
    std::string all;
    for (const std::string& line : LogTexts()) all += line + "\n";
    return all;
  }();
  for (const std::string& line : LogTexts()) EXPECT_EQ(line.find("Не добавлено к записи"), std::string::npos) << line;
  EXPECT_EQ(FileSize(image), module->burner->BlocksToWrite * 2048);
  ExpectReadersAgree(image, data);
  std::remove(image.c_str());
}

// The same kind of file, 4,400,000,000 bytes (a DVD+RW holds 2,295,104
// blocks), burnt through the burner and the engine onto the recorder's
// DVD+RW and DVD-R; the disc is read back as the readers find it.
TEST_F(LargeFiles, BurnOfAFileAboveFourGiBOntoADvd) {
  const std::string data = MakeSources(4400000000ll);
  InsertDisc(Medium::DvdPlusRw);
  MakeBurner();
  for (Medium medium : {Medium::DvdPlusRw, Medium::DvdR}) {
    SCOPED_TRACE(medium == Medium::DvdR ? "DVD-R" : "DVD+RW");
    InsertDisc(medium);  // a new blank disc: the recorder's disc file starts empty
    Compile({Sys(data)});
    EXPECT_TRUE(burner->RefusedEntries.empty());
    recording::MeasureDiscSession(*burner);
    const size_t before = doneErrors.size();
    ASSERT_TRUE(recording::BurnCompilation(*burner));
    ASSERT_TRUE(WaitWriteDone(before + 1, 400000));
    EXPECT_TRUE(recording::Engine().ActiveWriter->WaitUntilEnded(60000));
    EXPECT_EQ(doneErrors.back(), "");
    EXPECT_EQ(burner->SessionStart, 0);
    EXPECT_GT(burner->VolumeEnd, 4400000000ll / 2048);
    ExpectReadersAgree(DiscImage(), data);
  }
}
