#include <gtest/gtest.h>

#include <algorithm>

#include "platform/registry.h"
#include "tests/standins/registry_store.h"

using namespace platform;
using namespace standin;

namespace {

class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override { ClearRegistry(); }
  void TearDown() override { ClearRegistry(); }
};

}  // namespace

TEST_F(RegistryStore, WriteCreatesTheKeyPathAndReadsBackIgnoringCase) {
  EXPECT_FALSE(RegistryKeyExists(RegistryRoot::CurrentUser, "Software\\Arkadisk"));
  ASSERT_TRUE(RegistryWriteString(RegistryRoot::CurrentUser, "\\Software\\Arkadisk\\1C", "Version", "1.0 Ёж"));
  EXPECT_TRUE(RegistryKeyExists(RegistryRoot::CurrentUser, "SOFTWARE\\arkadisk"));
  EXPECT_EQ(RegistryReadString(RegistryRoot::CurrentUser, "software\\ARKADISK\\1c", "version"), "1.0 Ёж");
  // A value missing from an existing key reads as false, not as some text.
  EXPECT_FALSE(RegistryReadString(RegistryRoot::CurrentUser, "Software\\Arkadisk\\1C", "Other"));
  EXPECT_FALSE(RegistryKeyExists(RegistryRoot::ClassesRoot, "Software\\Arkadisk"));  // roots are apart
  const auto keys = RegistryKeys(RegistryRoot::CurrentUser);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "Software\\Arkadisk\\1C"), keys.end());
  // One write makes three keys: Software, Software\Arkadisk and Software\Arkadisk\1C. The leading
  // backslash adds no empty key, and the lookups in other case add no duplicates.
  EXPECT_EQ(keys.size(), 3u);
}

TEST_F(RegistryStore, DefaultValueAndOverwrite) {
  ASSERT_TRUE(RegistryWriteString(RegistryRoot::ClassesRoot, "AddIn.arkburn", "", "V7 AddIn 2.0"));
  ASSERT_TRUE(RegistryWriteString(RegistryRoot::ClassesRoot, "AddIn.arkburn", "", "second"));
  EXPECT_EQ(RegistryReadString(RegistryRoot::ClassesRoot, "AddIn.arkburn", ""), "second");
}

TEST_F(RegistryStore, DeleteRefusesKeysWithSubKeys) {
  ASSERT_TRUE(RegistryCreateKey(RegistryRoot::ClassesRoot, "CLSID\\{X}\\InprocServer32"));
  // '!' sorts before '\', so a subkey check that looks only at the next sorted key would miss
  // InprocServer32.
  ASSERT_TRUE(RegistryCreateKey(RegistryRoot::ClassesRoot, "CLSID\\{X}!"));  // sorts between parent and child
  EXPECT_FALSE(RegistryDeleteKey(RegistryRoot::ClassesRoot, "CLSID\\{X}"));
  EXPECT_TRUE(RegistryDeleteKey(RegistryRoot::ClassesRoot, "clsid\\{x}\\inprocserver32"));
  // "{X}!" still exists here, so a mere shared prefix must not count as a subkey.
  EXPECT_TRUE(RegistryDeleteKey(RegistryRoot::ClassesRoot, "CLSID\\{X}"));
  EXPECT_FALSE(RegistryKeyExists(RegistryRoot::ClassesRoot, "CLSID\\{X}"));
  EXPECT_FALSE(RegistryDeleteKey(RegistryRoot::ClassesRoot, "CLSID\\{X}"));  // already gone
}

TEST_F(RegistryStore, FailingWritesLeaveNothingBehind) {
  FailRegistryWrites(true);
  EXPECT_FALSE(RegistryCreateKey(RegistryRoot::ClassesRoot, "AddIn.arkburn"));
  EXPECT_FALSE(RegistryWriteString(RegistryRoot::ClassesRoot, "AddIn.arkburn", "", "x"));
  // The string write creates its key path too, so a refused write must not leave the bare key.
  EXPECT_TRUE(RegistryKeys(RegistryRoot::ClassesRoot).empty());
  FailRegistryWrites(false);
  EXPECT_TRUE(RegistryCreateKey(RegistryRoot::ClassesRoot, "AddIn.arkburn"));
}
