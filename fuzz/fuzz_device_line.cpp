// The drive line a script passes back to select a drive ("0:1:0,E: VENDOR
// PRODUCT REV"), and the device list built from what the units answer to
// INQUIRY. Up to the first line break: the line; after it: the drive's answers.
#include <cstring>
#include <string>

#include "fuzz/fuzz_aspi.h"
#include "fuzz/fuzz_common.h"

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// "a:t:l" at the start, 1 to 3 digits each, each at most 255, no digit after.
bool DecimalAddress(const std::string& s, unsigned& a, unsigned& t, unsigned& l) {
  unsigned* parts[3] = {&a, &t, &l};
  size_t i = 0;
  for (int p = 0; p < 3; ++p) {
    if (p > 0 && (i >= s.size() || s[i++] != ':')) return false;
    size_t digits = 0;
    *parts[p] = 0;
    while (i < s.size() && Digit(s[i])) {
      if (++digits > 3) return false;
      *parts[p] = *parts[p] * 10 + unsigned(s[i++] - '0');
    }
    if (digits == 0 || *parts[p] > 255) return false;
  }
  return true;
}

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
    // The decimal "a:t:l" the scan writes, or else one digit each at 1, 3, 5.
    unsigned a = 0, t = 0, l = 0;
    const bool decimal = DecimalAddress(line, a, t, l);
    if (decimal) {
      FUZZ_CHECK(device.CurrentAdapter() == a && device.CurrentTarget() == t && device.CurrentLun() == l);
    } else {
      FUZZ_CHECK(line.size() >= 5 && Digit(line[0]) && Digit(line[2]) && Digit(line[4]));
      FUZZ_CHECK(device.CurrentAdapter() == line[0] - '0' && device.CurrentTarget() == line[2] - '0' &&
                 device.CurrentLun() == line[4] - '0');
    }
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
