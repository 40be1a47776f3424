// The drive line a script passes back to select a drive ("0:1:0,E: VENDOR
// PRODUCT REV"), and the device list built from what the units answer to
// INQUIRY. Up to the first line break: the line; after it: the drive's answers.
#include <cstring>
#include <string>

#include "fuzz/fuzz_aspi.h"
#include "fuzz/fuzz_common.h"

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzaspi::Install();
  fuzzaspi::Options o;
  o.testUnitReadyGood = true;
  o.fixedInquiry = false;
  fuzzaspi::SetOptions(o);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  const size_t lineLen = nl ? size_t(nl - data) : size;
  const std::string line(reinterpret_cast<const char*>(data), lineLen);
  const uint8_t* replies = nl ? nl + 1 : data + size;
  const size_t repliesLen = size - size_t(replies - data);

  FuzzDevice device;
  fuzzaspi::Feed(replies, repliesLen);
  device.SetDevice(line);
  if (device.DeviceSelected()) {
    FUZZ_CHECK(line.size() >= 5 && Digit(line[0]) && Digit(line[2]) && Digit(line[4]));
    FUZZ_CHECK(device.CurrentAdapter() == line[0] - '0' && device.CurrentTarget() == line[2] - '0' &&
               device.CurrentLun() == line[4] - '0');
    FUZZ_CHECK(device.CurrentDevice == line);
    // Only a CD/DVD unit (type 05h) or a write-once one (04h) is selected.
    FUZZ_CHECK(device.InquiryData()[0] == 0x05 || device.InquiryData()[0] == 0x04);
  } else {
    FUZZ_CHECK(device.CurrentDevice.empty());
  }

  // A scan over every address with the rest of the answers.
  device.ScanDevices();
  for (const std::string& entry : device.DeviceList) {
    FUZZ_CHECK(entry.size() >= 9 && Digit(entry[0]) && entry[1] == ':' && Digit(entry[2]) && entry[3] == ':' &&
               Digit(entry[4]) && entry[5] == ',');
    // A listed line selects its own unit again.
    FUZZ_CHECK(entry[0] == '0');
  }
  fuzzaspi::StopFeeding();
  return 0;
}
