#pragma once
// The service module over the fake ASPI library: one CD/DVD unit at 1:0:0
// whose answers each test shapes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/fake_aspi.h"
#include "device/mbASPI.h"
#include "frame/FPList.h"
#include "image/mbCDBC.h"
#include "platform/dialogs.h"
#include "platform/dispatcher.h"
#include "platform/library.h"
#include "platform/passthrough.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "service/datamodule.h"

class QueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::BindMainThread();
    platform::RegistryStandInClear();
    platform::StandInClearBoxes();
    platform::SetFakeDriveProvider(nullptr);
    platform::ResetRegionalSettings();
    aspi::ShutdownTransport();
    F().Reset();
    F().haCount = 2;
    F().units.push_back({1, 0, 0, fake::InquiryData(0x05, "VENDOR", "CD-RW DRIVE")});
    module = std::make_unique<Tdatamod>();
  }
  void TearDown() override {
    F().Join();
    module.reset();
    aspi::ShutdownTransport();
    platform::ResetRegionalSettings();
  }
  static fake::Aspi& F() { return fake::Aspi::Get(); }

  Variant Call(const char* name, std::vector<Variant> host = {}) {
    TFPList& t = module->AddInFPList;
    const int32_t n = t.FindName(0, std::string(name));
    EXPECT_GE(n, 0) << name;
    Variant ret;
    if (n < 0) return ret;
    TVectorParams params(host);
    t.Method(n)->Execute(params, ret);
    lastParams = host;
    return ret;
  }
  Variant Get(const char* name) {
    TFPList& t = module->AddInFPList;
    const int32_t n = t.FindName(1, std::string(name));
    EXPECT_GE(n, 0) << name;
    Variant v;
    if (n >= 0) EXPECT_TRUE(t.Prop(n)->GetValue(v)) << name;
    return v;
  }
  void Set(const char* name, const Variant& v) {
    TFPList& t = module->AddInFPList;
    const int32_t n = t.FindName(1, std::string(name));
    ASSERT_GE(n, 0) << name;
    EXPECT_TRUE(t.Prop(n)->SetValue(v)) << name;
  }
  size_t Boxes() const { return platform::StandInShownBoxes().size(); }

  std::unique_ptr<Tdatamod> module;
  std::vector<Variant> lastParams;
};

// Fixed regional settings: Russian ones use a comma and a space.
inline void RussianSettings() { platform::OverrideRegionalSettings({",", " ", ":"}); }
inline void EnglishSettings() { platform::OverrideRegionalSettings({".", ",", ":"}); }
