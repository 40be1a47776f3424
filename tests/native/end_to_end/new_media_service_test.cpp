// The double-layer DVDs and BD through the script's methods: their names
// in DiscType, their free space as the drive gives it, the capacity
// BurnDisc holds a backup against (the disc's own, where every DVD once
// counted 4200 MB), and EraseDisc's line for a write-once disc.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "service_fixture.h"

using namespace e2e;
using vrec::Medium;

namespace {

struct NewMediumQuery {
  const char* name;
  Medium medium;
  const char* discType;
  double freeMB;  // of the blank disc
  bool erasable;
};

const NewMediumQuery kQueries[] = {
    {"DvdPlusRDl", Medium::DvdPlusRDl, "DVD+R DL", 8152.0, false},
    {"DvdRDl", Medium::DvdRDl, "DVD-R DL", 8147.88, false},
    {"BdR", Medium::BdR, "BD-R", 23866.0, false},
    {"BdRe", Medium::BdRe, "BD-RE", 23098.0, true},
};

class NewMediumQueries : public ServiceTest, public ::testing::WithParamInterface<NewMediumQuery> {};

}  // namespace

TEST_P(NewMediumQueries, NameFreeSpaceAndErase) {
  const NewMediumQuery& c = GetParam();
  Set("drive.kind", "bd-writer");
  InsertDisc(c.medium);
  MakeModule();
  EXPECT_EQ(Get("DiscType").ToText(), c.discType);
  EXPECT_DOUBLE_EQ(Get("DiscFreeMB").ToDouble(), c.freeMB);
  if (c.erasable) return;
  // A write-once disc: named, nothing sent that records.
  const size_t writes = CountWrites();
  const Variant answer = Call("EraseDisc", {1});
  const std::string line = std::string("Диск ") + c.discType + " записывается однократно: стереть его нельзя.";
  EXPECT_EQ(answer.ToText(), line);
  EXPECT_TRUE(LogHas(line));
  EXPECT_TRUE(Commands(0xA1).empty());
  EXPECT_TRUE(Commands(0x04).empty());
  EXPECT_EQ(CountWrites(), writes);
  EXPECT_FALSE(Get("IsEraseNow").ToBoolean());
}

INSTANTIATE_TEST_SUITE_P(EveryNewMedium, NewMediumQueries, ::testing::ValuesIn(kQueries),
                         [](const ::testing::TestParamInfo<NewMediumQuery>& i) { return std::string(i.param.name); });

namespace {

// A backup of more than a single-layer DVD holds: a sparse file of
// 4.5 GiB beside a small one.
class LargeBackup : public ServiceTest {
 protected:
  std::string MakeBackup() {
    const std::string folder = work + "/DATA";
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
    { std::ofstream(folder + "/BASE.ZIP").put('x'); }
    EXPECT_EQ(truncate((folder + "/BASE.ZIP").c_str(), off_t(4608) * 1024 * 1024), 0);
    small = Pattern(70000, 5);
    WriteFileBytes(folder + "/README.TXT", small);
    return Sys(folder);
  }
  std::vector<uint8_t> small;
};

}  // namespace

// BurnDisc holds the backup against the disc's own capacity: 8152 MB on a
// DVD+R DL, where the figure of a single-layer DVD (4200 MB) refused it.
// The burn writes the whole session; isoinfo lists the large file in
// sections and gives the small one back byte for byte.
TEST_F(LargeBackup, ADoubleLayerDvdTakesABackupLargerThanASingleLayerOne) {
  InsertDisc(Medium::DvdPlusRDl);
  MakeModule();
  const std::string list = MakeBackup();
  const double estimate = Call("EstimateSize", {list}).ToDouble();
  EXPECT_GT(estimate, 4608.0);
  EXPECT_LT(estimate, Get("DiscFreeMB").ToDouble());
  standin::SetBoxHandler([](const standin::ShownMessageBox&) { return platform::kAnswerNo; });
  const size_t mark = Finishes();
  Call("BurnDisc", {list, "LARGE", device, "Max"});
  EXPECT_TRUE(LogHas("Размер диска: 8152 MB;"));
  ASSERT_FALSE(LogHas("Ошибка.Объем свободного места на диске меньше,\r\nчем объем подготовленных данных для записи;"));
  ASSERT_TRUE(WaitFinished(mark, 600000));
  ASSERT_EQ(LastLog(), "Запись завершена - без ошибок.");
  EXPECT_GE(CountWrites(), size_t(4608) * 512);
  int status = 0;
  const std::string listing = Shell("isoinfo -i '" + DiscImage() + "' -l", &status);
  ASSERT_EQ(status, 0) << listing;
  EXPECT_GE(std::count(listing.begin(), listing.end(), '\n'), 4) << listing;
  EXPECT_NE(listing.find("BASE.ZIP;1"), std::string::npos) << listing;
  EXPECT_EQ(CompareSession(DiscImage(), 0, {{"DATA/README.TXT", small}}), "");
  EXPECT_EQ(Get("DiscType").ToText(), "DVD+R DL");
}

// The same backup onto a single-layer DVD+R is refused before anything is
// recorded: the disc's figures there stay what they were.
TEST_F(LargeBackup, ASingleLayerDvdRefusesItBeforeAnythingIsRecorded) {
  InsertDisc(Medium::DvdPlusR);
  MakeModule();
  const std::string list = MakeBackup();
  standin::SetBoxHandler([](const standin::ShownMessageBox&) { return platform::kAnswerNo; });
  Call("BurnDisc", {list, "LARGE", device, "Max"});
  EXPECT_TRUE(LogHas("Размер диска: 4200 MB;"));
  EXPECT_TRUE(LogHas("Ошибка.Объем свободного места на диске меньше,\r\nчем объем подготовленных данных для записи;"));
  EXPECT_EQ(CountWrites(), 0u);
}
