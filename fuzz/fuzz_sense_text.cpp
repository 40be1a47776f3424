// The texts of request, host-adapter and target states, sense keys and
// additional sense codes, alone and as the device object composes them
// from a failed command's status and sense data.
#include <cstring>
#include <string>

#include "device/texts.h"
#include "device/sense_texts.h"
#include "fuzz/fuzz_aspi.h"
#include "fuzz/fuzz_common.h"

namespace {

// The table entry found by a plain scan: what the binary search must find.
const char* ScanAscTable(uint8_t asc, uint8_t ascq) {
  for (int i = 0; i < device_text::kAscTableSize; ++i)
    if (device_text::kAscTable[i].asc == asc && device_text::kAscTable[i].ascq == ascq) return device_text::kAscTable[i].text;
  return nullptr;
}

void CheckTexts(uint8_t status, uint8_t ha, uint8_t targ, uint8_t key, uint8_t asc, uint8_t ascq) {
  bool busy = true;
  const std::string text = device_text::StatusText(status, ha, targ, busy);
  FUZZ_CHECK(text == device_text::StatusText(status, ha, targ));
  FUZZ_CHECK(busy == (text == device_text::kTargetBusy));
  FUZZ_CHECK((status == 0x00 || status == 0x01) == text.empty());

  const std::string keyText = device_text::SenseKeyText(key);
  FUZZ_CHECK(!keyText.empty());
  FUZZ_CHECK(keyText == device_text::SenseKeyText(uint8_t((key & 0x0F) | (key & 0xE0))));

  const char* ascText = device_text::AscText(asc, ascq);
  FUZZ_CHECK(ascText == ScanAscTable(asc, ascq));
  const std::string codes = device_text::AscTextOrCodes(asc, ascq);
  FUZZ_CHECK(ascText ? codes == ascText : codes == std::to_string(asc) + "," + std::to_string(ascq));
}

std::string Printable(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every pair once: the sorted-table search finds exactly what a scan finds.
  for (int asc = 0; asc < 256; ++asc)
    for (int ascq = 0; ascq < 256; ++ascq)
      FUZZ_CHECK(device_text::AscText(uint8_t(asc), uint8_t(ascq)) == ScanAscTable(uint8_t(asc), uint8_t(ascq)));
  fuzzaspi::Install();
  fuzzaspi::Options o;
  o.testUnitReadyGood = false;
  fuzzaspi::SetOptions(o);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 6) CheckTexts(data[0], data[1], data[2], data[3], data[4], data[5]);

  // Filled messages: argument text stays literal, placeholders included.
  const std::string arg = Printable(data, size);
  FUZZ_CHECK(device_text::CantOpenFileText(arg).find(arg) != std::string::npos);
  FUZZ_CHECK(device_text::StartingWriteProcessText(arg, arg).size() ==
             std::strlen(device_text::kStartingWriteProcess) - 4 + 2 * arg.size());
  FUZZ_CHECK(device_text::MaximumFilesText(int(size)) == "MAXIMUM FILES CAN BE " + std::to_string(size));

  // The same outcomes through a command: whatever the drive answers, the
  // outcome carries a text and the sense it was given.
  FuzzDevice device;
  device.SelectAddress(0, 1, 0);
  fuzzaspi::Feed(data, size);
  for (int i = 0; i < 8; ++i) {
    const device::CommandOutcome o = device.TestUnitReady(1000);
    if (o) FUZZ_CHECK(o.errorText.empty() && o.end == device::CommandEnd::Good);
    if (!o && o.sense[7] != 0)
      FUZZ_CHECK(o.errorText.find(device_text::AscTextOrCodes(o.sense[12], o.sense[13])) != std::string::npos);
    FUZZ_CHECK(o.HasSense() == (!o && sense::IsFixedFormat(o.sense[0])));
    if (!o.HasSense()) FUZZ_CHECK(o.Asc() == 0 && o.SenseKey() == 0);
  }
  fuzzaspi::StopFeeding();
  return 0;
}
