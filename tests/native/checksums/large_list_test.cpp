// The list of digests of an image that holds a file above 4 GiB, recorded
// in several sections: the source is sparse (no disk taken but for the
// image and marker blocks), xorriso extracts the image sparse again, and
// sha256sum checks every file against the list.
#include <sys/stat.h>

#include <fstream>

#include "end_to_end/service_fixture.h"

using namespace e2e;
using vrec::Medium;

namespace {

class LargeListTest : public ServiceTest {};

// A sparse file of `bytes` with a marker block at its start, across 4 GiB
// and at its end.
void SparseFile(const std::string& path, int64_t bytes) {
  std::ofstream(path, std::ios::binary).close();
  ASSERT_EQ(truncate(path.c_str(), off_t(bytes)), 0);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  for (int64_t at : {int64_t(0), (int64_t(1) << 32) - 1000, bytes - 2048}) {
    const std::vector<uint8_t> marker = Pattern(2048, uint32_t(at & 0xFFFF) + 1);
    f.seekp(at);
    f.write(reinterpret_cast<const char*>(marker.data()), 2048);
  }
}

}  // namespace

TEST_F(LargeListTest, Sha256sumChecksAFileInSeveralSections) {
  InsertDisc(Medium::DvdPlusRw);
  MakeModule();
  const std::string data = work + "/src/DATA";
  Shell("mkdir -p '" + data + "'");
  const int64_t bytes = (int64_t(4) << 30) + 3 * 1048576 + 17;
  SparseFile(data + "/base.zip", bytes);
  WriteFileBytes(data + "/readme.txt", Pattern(100, 3));
  script::Set(module->methodTable, "ЗаписыватьКонтрольныеСуммы", Variant(1));
  const std::string image = work + "/large.iso";
  const size_t mark = Finishes();
  Call("CreateISO", {Sys(data), Sys(image)});
  ASSERT_TRUE(WaitFinished(mark, 600000));
  ASSERT_EQ(LastLog(), "Запись завершена - без ошибок.") << ::testing::PrintToString(LogTexts());
  // The file is in sections: isoinfo lists one record per section.
  const std::string listing = Shell("isoinfo -i '" + image + "' -l | grep -c 'BASE.ZIP'");
  EXPECT_EQ(listing, "2\n");
  const std::string out = work + "/extracted";
  int status = -1;
  const std::string text =
      Shell("xorriso -abort_on FAILURE -indev '" + image + "' -osirrox on:sparse=1m -extract / '" + out + "'", &status);
  ASSERT_EQ(status, 0) << text;
  Shell("chmod -R u+w '" + out + "'");
  RemoveTree(image);  // room for the check
  const std::string checked = Shell("cd '" + out + "' && sha256sum --strict -c SHA256SUMS", &status);
  EXPECT_EQ(status, 0) << checked;
  EXPECT_EQ(checked, "DATA/base.zip: OK\nDATA/readme.txt: OK\n");
}
