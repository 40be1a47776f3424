#include <gtest/gtest.h>

#include <algorithm>

#include "platform/registry.h"

using namespace platform;

namespace {

class RegistryStandIn : public ::testing::Test {
 protected:
  void SetUp() override { RegistryStandInClear(); }
  void TearDown() override { RegistryStandInClear(); }
};

}  // namespace

TEST_F(RegistryStandIn, WriteCreatesTheKeyPathAndReadsBackIgnoringCase) {
  EXPECT_FALSE(RegistryKeyExists(RegistryRoot::CurrentUser, "Software\\Arkadisk"));
  ASSERT_TRUE(RegistryWriteString(RegistryRoot::CurrentUser, "\\Software\\Arkadisk\\1C", "Version", "1.0 Ёж"));
  EXPECT_TRUE(RegistryKeyExists(RegistryRoot::CurrentUser, "SOFTWARE\\arkadisk"));
  EXPECT_EQ(RegistryReadString(RegistryRoot::CurrentUser, "software\\ARKADISK\\1c", "version"), "1.0 Ёж");
  // A missing value reads as no result, which is distinct from an empty string.
  EXPECT_FALSE(RegistryReadString(RegistryRoot::CurrentUser, "Software\\Arkadisk\\1C", "Other"));
  EXPECT_FALSE(RegistryKeyExists(RegistryRoot::ClassesRoot, "Software\\Arkadisk"));  // roots are apart
  const auto keys = RegistryStandInKeys(RegistryRoot::CurrentUser);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "Software\\Arkadisk\\1C"), keys.end());
  // Software, Software\Arkadisk and Software\Arkadisk\1C: the write creates every missing parent,
  // and the leading backslash adds no key.
  EXPECT_EQ(keys.size(), 3u);
}

TEST_F(RegistryStandIn, DefaultValueAndOverwrite) {
  // An empty value name addresses the default value of the key.
  ASSERT_TRUE(RegistryWriteString(RegistryRoot::ClassesRoot, "AddIn.arkburn", "", "V7 AddIn 2.0"));
  ASSERT_TRUE(RegistryWriteString(RegistryRoot::ClassesRoot, "AddIn.arkburn", "", "second"));
  EXPECT_EQ(RegistryReadString(RegistryRoot::ClassesRoot, "AddIn.arkburn", ""), "second");
}

TEST_F(RegistryStandIn, DeleteRefusesKeysWithSubKeys) {
  ASSERT_TRUE(RegistryCreateKey(RegistryRoot::ClassesRoot, "CLSID\\{X}\\InprocServer32"));
  // '!' is 0x21 and the backslash 0x5C, so in byte order this sibling stands right after {X} and
  // ahead of its subkey. A check that looked only at the next key would miss the subkey and allow
  // the delete.
  ASSERT_TRUE(RegistryCreateKey(RegistryRoot::ClassesRoot, "CLSID\\{X}!"));  // sorts between parent and child
  EXPECT_FALSE(RegistryDeleteKey(RegistryRoot::ClassesRoot, "CLSID\\{X}"));
  EXPECT_TRUE(RegistryDeleteKey(RegistryRoot::ClassesRoot, "clsid\\{x}\\inprocserver32"));
  EXPECT_TRUE(RegistryDeleteKey(RegistryRoot::ClassesRoot, "CLSID\\{X}"));
  EXPECT_FALSE(RegistryKeyExists(RegistryRoot::ClassesRoot, "CLSID\\{X}"));
  EXPECT_FALSE(RegistryDeleteKey(RegistryRoot::ClassesRoot, "CLSID\\{X}"));  // already gone
}

TEST_F(RegistryStandIn, FailingWritesLeaveNothingBehind) {
  RegistryStandInFailWrites(true);
  EXPECT_FALSE(RegistryCreateKey(RegistryRoot::ClassesRoot, "AddIn.arkburn"));
  EXPECT_FALSE(RegistryWriteString(RegistryRoot::ClassesRoot, "AddIn.arkburn", "", "x"));
  EXPECT_TRUE(RegistryStandInKeys(RegistryRoot::ClassesRoot).empty());
  RegistryStandInFailWrites(false);
  // The same call now succeeds, so the earlier refusal left nothing that blocks the key.
  EXPECT_TRUE(RegistryCreateKey(RegistryRoot::ClassesRoot, "AddIn.arkburn"));
}
