// COM registration keys of the component class, against the registry stand-in.
#include <gtest/gtest.h>

#include <algorithm>

#include "frame/registration.h"
#include "platform/registry.h"
#include "tests/standins/registry_store.h"

namespace {

using platform::RegistryRoot;

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::ClearRegistry(); }
  void TearDown() override {
    standin::FailRegistryWrites(false);
    standin::ClearRegistry();
  }
  // An absent value comes back as "<missing>", so a failed comparison shows readable text and no
  // empty optional is dereferenced.
  static std::string Read(const std::string& key) {
    return platform::RegistryReadString(RegistryRoot::ClassesRoot, key, "").value_or("<missing>");
  }
};

// The base name drops the folder and only the last extension, so my.burner.dll keeps its inner
// dot. A name without an extension is returned whole.
TEST(Registration, ClassIdTextAndBaseName) {
  EXPECT_EQ(GuidText(kComponentClassId), "{F161A444-31B8-4E35-9831-7A0DF94378E8}");
  EXPECT_EQ(ModuleBaseName("C:\\1C\\bin\\arkburn.dll"), "arkburn");
  EXPECT_EQ(ModuleBaseName("C:\\1C\\my.burner.dll"), "my.burner");
  EXPECT_EQ(ModuleBaseName("arkburn"), "arkburn");
}

TEST_F(RegistrationTest, WritesExactlyTheFiveKeys) {
  const ClassRegistration reg = RegistrationFor(kComponentClassId, "C:\\1C\\arkburn.dll");
  ASSERT_TRUE(RegisterComponentClass(reg));
  const std::string clsid = "CLSID\\{F161A444-31B8-4E35-9831-7A0DF94378E8}";
  EXPECT_EQ(Read(clsid), "V7 AddIn 2.0");
  EXPECT_EQ(Read(clsid + "\\InprocServer32"), "C:\\1C\\arkburn.dll");
  EXPECT_EQ(Read("AddIn.arkburn"), "V7 AddIn 2.0");
  EXPECT_EQ(Read("AddIn.arkburn\\Clsid"), "{F161A444-31B8-4E35-9831-7A0DF94378E8}");
  EXPECT_EQ(Read(clsid + "\\ProgID"), "AddIn.arkburn");
  // No ThreadingModel value may be written next to the server path.
  EXPECT_FALSE(platform::RegistryReadString(RegistryRoot::ClassesRoot, clsid + "\\InprocServer32", "ThreadingModel"));

  std::vector<std::string> keys = standin::RegistryKeys(RegistryRoot::ClassesRoot);
  // Six entries appear for five written keys because the parent CLSID is listed as well.
  std::vector<std::string> expected = {"CLSID", clsid, clsid + "\\InprocServer32", clsid + "\\ProgID",
                                       "AddIn.arkburn", "AddIn.arkburn\\Clsid"};
  // Uppercasing and sorting both lists makes the comparison independent of letter case and of the
  // order in which the store returns keys.
  auto upper = [](std::vector<std::string> v) {
    for (auto& s : v) std::transform(s.begin(), s.end(), s.begin(), ::toupper);
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(upper(keys), upper(expected));

  ASSERT_TRUE(UnregisterComponentClass(reg));
  // CLSID itself must remain after unregistration, since on Windows it is the common parent of all
  // registered classes.
  EXPECT_EQ(upper(standin::RegistryKeys(RegistryRoot::ClassesRoot)), upper({"CLSID"}));
  EXPECT_TRUE(UnregisterComponentClass(reg));  // nothing left to remove is no error
}

TEST_F(RegistrationTest, CopyUnderAnotherNameGetsItsOwnProgId) {
  const ClassRegistration reg = RegistrationFor(kComponentClassId, "D:\\copies\\burn2.dll");
  EXPECT_EQ(reg.progId, "AddIn.burn2");
  ASSERT_TRUE(RegisterComponentClass(reg));
  EXPECT_EQ(Read("AddIn.burn2\\Clsid"), "{F161A444-31B8-4E35-9831-7A0DF94378E8}");
}

// The class key comes last because ProgID and InprocServer32 lie beneath it; the plain Windows key
// deletion refuses a key that still has subkeys.
TEST_F(RegistrationTest, UnregistrationRemovesChildKeysBeforeTheirParents) {
  const ClassRegistration reg = RegistrationFor(kComponentClassId, "C:\\arkburn.dll");
  const auto order = UnregistrationOrder(reg);
  const std::string clsid = "CLSID\\" + reg.guid;
  const std::vector<std::string> expected = {clsid + "\\ProgID", "AddIn.arkburn\\Clsid", "AddIn.arkburn",
                                             clsid + "\\InprocServer32", clsid};
  EXPECT_EQ(order, expected);
}

TEST_F(RegistrationTest, RefusedWriteFailsRegistration) {
  // Stays on until TearDown switches it off. A refused write must surface as a false return.
  standin::FailRegistryWrites(true);
  EXPECT_FALSE(RegisterComponentClass(RegistrationFor(kComponentClassId, "C:\\arkburn.dll")));
}

}  // namespace
