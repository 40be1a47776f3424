#pragma once
// Common set-up of the device tests: a fresh fake ASPI library with one
// CD/DVD unit at 1:0:0, no pass-through drives, nothing loaded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/transport.h"
#include "device/scsi_device.h"
#include "fake_aspi.h"
#include "platform/passthrough.h"
#include "tests/standins/drive_letters.h"

// The device object with its address switch reachable from tests.
class TestDevice : public TSCSIDevice {
 public:
  using TSCSIDevice::Deselect;
  using TSCSIDevice::SelectAddress;
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    aspi::ShutdownTransport();
    standin::SetFakeDriveProvider(nullptr);
    F().Reset();
    F().haCount = 2;  // adapters 0 and 1
    F().units.push_back({1, 0, 0, fake::InquiryData(0x05, "VENDOR", "CD-RW DRIVE")});
    TraceAllCommands = false;
    CurrentDiscType = 0;
  }
  void TearDown() override {
    F().Join();
    dev.reset();
    aspi::ShutdownTransport();
    TraceAllCommands = false;
  }
  static fake::Aspi& F() { return fake::Aspi::Get(); }

  // Loads the fake library and selects 1:0:0; the record list starts empty.
  TestDevice& Selected() {
    dev.reset(new TestDevice);
    EXPECT_TRUE(dev->InitASPI(true, ""));
    dev->SetDevice("1:0:0,?: VENDOR");
    EXPECT_TRUE(dev->DeviceSelected());
    F().sent.clear();
    return *dev;
  }

  // Collects the debug messages of the device.
  std::vector<std::string>& Messages() {
    dev->OnDebugMessage = [this](void*, const std::string& m, uint8_t t) { messages.push_back(m); types.push_back(t); };
    return messages;
  }

  std::unique_ptr<TestDevice> dev;
  std::vector<std::string> messages;
  std::vector<uint8_t> types;
};

// A mode sense reply: the 8-byte header (with an 8-byte block descriptor
// when asked) followed by the page.
inline std::vector<uint8_t> ModeReply(const std::vector<uint8_t>& page, bool blockDescriptor) {
  std::vector<uint8_t> r(8, 0);
  if (blockDescriptor) {
    r[7] = 8;
    r.insert(r.end(), 8, 0);
    r[8 + 5] = 0x08;  // block length 2048
    r[8 + 6] = 0x00;
  }
  r.insert(r.end(), page.begin(), page.end());
  uint16_t len = static_cast<uint16_t>(r.size() - 2);
  r[0] = uint8_t(len >> 8);
  r[1] = uint8_t(len);
  return r;
}
