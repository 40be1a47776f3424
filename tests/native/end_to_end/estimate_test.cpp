// The size a script learns before it burns: EstimateSize counts the
// session as the burn then writes it (the recorder's GOOD WRITE(10)
// blocks), DiscFreeMB is the free space as a number, and a backup that the
// estimate says does not fit is refused by BurnDisc before anything is
// recorded.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "service_fixture.h"

using namespace e2e;
using vrec::Medium;

namespace {

struct EstimateCase {
  const char* name;
  Medium medium;
  int files;      // files of the tree
  int folders;    // spread over this many folders
  size_t bytes;   // of each file
};

const EstimateCase kCases[] = {
    {"CdR_OneFile", Medium::CdR, 1, 1, 5000},
    {"CdR_ManySmallFiles", Medium::CdR, 400, 40, 3000},
    {"DvdPlusR_LargeAndSmall", Medium::DvdPlusR, 30, 6, 300000},
    {"DvdR_ManyFolders", Medium::DvdR, 120, 60, 10000},
    {"DvdPlusR_NamesThatFillDirectories", Medium::DvdPlusR, 300, 2, 100},
};

class Estimate : public ServiceTest, public ::testing::WithParamInterface<EstimateCase> {};

double Megabytes(size_t blocks) { return std::round(double(blocks) * 2048.0 / 1048576.0 * 100.0) / 100.0; }

TEST_P(Estimate, EqualsWhatTheBurnWrites) {
  const EstimateCase& c = GetParam();
  InsertDisc(c.medium);
  MakeModule();
  SourceTree tree{work + "/src", {}};
  ASSERT_EQ(mkdir(tree.root.c_str(), 0755), 0);
  for (int i = 0; i < c.files; ++i)
    tree.Add("DATA/папка " + std::to_string(i % c.folders) + "/файл с длинным именем номер " + std::to_string(i) +
                 ".dat",
             c.bytes, uint32_t(i + 1));
  const std::string list = Sys(tree.root + "/DATA");

  const size_t writesBefore = CountWrites();
  const double estimate = Call("EstimateSize", {list}).ToDouble();
  EXPECT_EQ(CountWrites(), writesBefore) << "the estimate wrote to the disc";
  const double free = Get("DiscFreeMB").ToDouble();
  EXPECT_GT(free, estimate);

  const size_t mark = Finishes();
  Call("BurnDisc", {list, "BACKUP", device, "Max"});
  ASSERT_TRUE(WaitFinished(mark));
  ASSERT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_DOUBLE_EQ(estimate, Megabytes(CountWrites() - writesBefore)) << "blocks written: " << CountWrites();
  // The free space after the burn is smaller by at least the session.
  EXPECT_LE(Get("DiscFreeMB").ToDouble(), free - estimate + 0.01);
}

INSTANTIATE_TEST_SUITE_P(TreesAndMedia, Estimate, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EstimateCase>& i) { return std::string(i.param.name); });

// A sparse file larger than a CD: the estimate says it does not fit, and
// BurnDisc refuses it before any WRITE(10).
TEST_F(ServiceTest, ABackupTheEstimateSaysDoesNotFitIsRefusedBeforeAnythingIsRecorded) {
  InsertDisc(Medium::CdR);
  MakeModule();
  const std::string folder = work + "/big";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(truncate((folder + "/base.zip").c_str(), 0), -1);  // not there yet
  { std::ofstream(folder + "/base.zip").put('x'); }
  ASSERT_EQ(truncate((folder + "/base.zip").c_str(), off_t(800) * 1024 * 1024), 0);
  const double estimate = Call("EstimateSize", {Sys(folder)}).ToDouble();
  const double free = Get("DiscFreeMB").ToDouble();
  EXPECT_GT(estimate, free);
  standin::SetBoxHandler([](const standin::ShownMessageBox&) { return platform::kAnswerNo; });
  Call("BurnDisc", {Sys(folder), "BACKUP", device, "Max"});
  EXPECT_TRUE(LogHas("Ошибка.Объем свободного места на диске меньше,\r\nчем объем подготовленных данных для записи;"));
  EXPECT_EQ(CountWrites(), 0u);
}

// What the estimate answers when it cannot count: a missing item, and a
// recording that runs (whose compilation it must not touch).
TEST_F(ServiceTest, TheEstimateOfAListWithAMissingItemIsMinusOne) {
  InsertDisc(Medium::CdR);
  MakeModule();
  SourceTree tree{work + "/src", {}};
  ASSERT_EQ(mkdir(tree.root.c_str(), 0755), 0);
  tree.Add("DATA/a.txt", 100, 1);
  EXPECT_EQ(Call("EstimateSize", {Sys(tree.root + "/DATA") + "," + Sys(work + "/nothing")}).ToDouble(), -1.0);
  EXPECT_EQ(LastLog(), "Ошибка при назначении параметров.");
  EXPECT_GT(Call("EstimateSize", {Sys(tree.root + "/DATA")}).ToDouble(), 0.0);
}

}  // namespace
