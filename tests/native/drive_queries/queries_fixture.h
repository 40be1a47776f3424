/*
 * Gives each test a new service module over emptied process-wide state: registry, message boxes,
 * drive provider, regional settings, transport and fake library. SetUp adds the unit before it
 * creates the module, and tests then reach handlers and properties by script name through the
 * method table. TearDown joins the fake library first, then destroys the module, and shuts the
 * transport down after that.
 */
#pragma once
// The service module over the fake ASPI library: one CD/DVD unit at 1:0:0
// whose answers each test shapes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/fake_aspi.h"
#include "common/script_calls.h"
#include "device/transport.h"
#include "frame/method_table.h"
#include "image/burner.h"
#include "platform/dialogs.h"
#include "platform/dispatcher.h"
#include "platform/library.h"
#include "platform/passthrough.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "service/service_module.h"
#include "tests/standins/drive_letters.h"
#include "tests/standins/message_boxes.h"
#include "tests/standins/registry_store.h"

class QueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::BindMainThread();
    standin::ClearRegistry();
    standin::ClearBoxes();
    standin::SetFakeDriveProvider(nullptr);
    platform::ResetRegionalSettings();
    aspi::ShutdownTransport();
    F().Reset();
    // Two adapters are needed because the unit sits on adapter 1, counted from 0.
    F().haCount = 2;
    F().units.push_back({1, 0, 0, fake::InquiryData(0x05, "VENDOR", "CD-RW DRIVE")});
    module = std::make_unique<TServiceModule>();
  }
  void TearDown() override {
    F().Join();
    module.reset();
    aspi::ShutdownTransport();
    platform::ResetRegionalSettings();
  }
  static fake::Aspi& F() { return fake::Aspi::Get(); }

  Variant Call(const char* name, std::vector<Variant> host = {}) {
    Variant ret = script::Call(module->methodTable, name, host);
    // A handler may write to its parameters, so they are saved after the call; WriteSpeed, for
    // one, returns the list size in parameter 0.
    lastParams = host;
    return ret;
  }
  Variant Get(const char* name) { return script::Get(module->methodTable, name); }
  void Set(const char* name, const Variant& v) { script::Set(module->methodTable, name, v); }
  size_t Boxes() const { return standin::ShownBoxes().size(); }

  std::unique_ptr<TServiceModule> module;
  std::vector<Variant> lastParams;
};

// Fixed regional settings: Russian ones use a comma and a space.
inline void RussianSettings() { platform::OverrideRegionalSettings({",", " ", ":"}); }
inline void EnglishSettings() { platform::OverrideRegionalSettings({".", ",", ":"}); }
