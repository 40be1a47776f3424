// The texts a script passes to the recording commands: the list of files
// and folders (items at commas and line breaks, quotes and semicolons
// dropped), the image file name, the speed text.
#include <string>

#include "fuzz/fuzz_common.h"
#include "platform/dialogs.h"
#include "platform/dispatcher.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "device/mmc_replies.h"
#include "recording/parameter_lists.h"
#include "recording/speed_text.h"
#include "service/service_module.h"
#include "tests/standins/message_boxes.h"
#include "tests/standins/registry_store.h"

namespace {

// The list text with everything the splitter drops or splits at removed,
// slashes read as backslashes.
std::string Kept(const std::string& text, const std::string& dropped) {
  std::string out;
  for (char c : text)
    if (dropped.find(c) == std::string::npos) out += c == '/' ? '\\' : c;
  return out;
}

std::string Without(const std::string& text, const std::string& dropped) {
  std::string out;
  for (char c : text)
    if (dropped.find(c) == std::string::npos) out += c;
  return out;
}

std::string Joined(const TStringList& items) {
  std::string out;
  for (const std::string& item : items) out += item;
  return out;
}

void CheckItems(const TStringList& items, const std::string& text, const std::string& dropped) {
  for (const std::string& item : items)
    for (char c : item) FUZZ_CHECK(dropped.find(c) == std::string::npos);
  // Nothing is lost or invented between the separators.
  FUZZ_CHECK(Joined(items) == Kept(text, dropped));
}

TServiceModule& Module() {
  static TServiceModule* module = [] {
    platform::BindMainThread();
    standin::ClearRegistry();
    return new TServiceModule;
  }();
  return *module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Up to the first NUL: the list; after it: the image name, then the speed text.
  const size_t cut = input.find('\0');
  const std::string list = input.substr(0, cut);
  const std::string rest = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  const size_t cut2 = rest.find('\0');
  const std::string imageName = rest.substr(0, cut2);
  const std::string speed = cut2 == std::string::npos ? rest : rest.substr(cut2 + 1);

  TServiceModule& m = Module();
  m.OperationLog.clear();

  // BurnDisc's list: quotes and semicolons dropped, commas split like line breaks.
  m.CheckListText(list);
  CheckItems(m.WriteList, list, "\";,\r\n");

  // CreateISO's list, split at line breaks first as the command does.
  m.ImageListText.clear();
  m.ImageListText.push_back(list);
  m.ImageNameParam = imageName;
  m.PrepareImageList(TServiceModule::ImageJob::CreateImage);
  if (!list.empty() && !imageName.empty()) {
    CheckItems(m.WriteList, list, "\",\r\n");
    if (!m.ParamError) {
      FUZZ_CHECK(m.ImageFileName == Without(imageName, "\","));
    }
  } else {
    FUZZ_CHECK(m.ParamError);
  }

  for (uint16_t discType : {uint16_t(2), uint16_t(5), uint16_t(10)}) {
    try {
      (void)recording::WriteSpeedFromText(speed, discType);
    } catch (const recording::BadSpeedText&) {
    }
  }
  // A speed text the drive queries offer names the speed it came from, in
  // every regional form ("8.0X (11,080 KB/s)", "8,0X (11 080 KB/s)").
  if (size >= 3) {
    static const platform::RegionalSettings kSettings[] = {
        {".", ",", ":"}, {",", " ", ":"}, {",", "\xC2\xA0", ":"}, {".", "'", ":"}, {",", ".", ":"}};
    platform::OverrideRegionalSettings(kSettings[data[2] % 5]);
    const uint16_t kBs = uint16_t(data[0] << 8 | data[1]);
    const bool cd = data[2] & 0x80;
    const std::string offered = platform::FormatFloat(cd ? "0X " : "0.0X ", kBs / (cd ? 176.4 : 1385.0)) +
                                platform::FormatFloat("(#,##0 KB/s)", kBs);
    FUZZ_CHECK(recording::WriteSpeedFromText(offered, cd ? 2 : 5) == kBs);
    FUZZ_CHECK(recording::WriteSpeedFromText(recording::WriteStartSpeedText(cd ? 2 : 5, kBs), cd ? 2 : 5) == kBs);
    platform::ResetRegionalSettings();
  }
  // The fixed parameter lists' builders put each field where its byte table says.
  if (size >= 20) {
    const uint32_t v[5] = {mmc::Be32(data), mmc::Be32(data + 4), mmc::Be32(data + 8), mmc::Be32(data + 12),
                           mmc::Be32(data + 16)};
    const recording::PerformanceDescriptor p = recording::MakePerformance(v[0], v[1], v[2], v[3], v[4]);
    FUZZ_CHECK(mmc::Be32(p.EndLba) == v[0] && mmc::Be32(p.ReadSize) == v[1] && mmc::Be32(p.ReadTime) == v[2] &&
               mmc::Be32(p.WriteSize) == v[3] && mmc::Be32(p.WriteTime) == v[4] && mmc::Be32(p.StartLba) == 0);
    const recording::FormatList f = recording::MakeFormatList(data[0], v[1], data[1] & 0x3F, v[2] & 0xFFFFFF);
    FUZZ_CHECK(f.Flags == data[0] && mmc::Be16(f.DescriptorLength) == 8 && mmc::Be32(f.Blocks) == v[1] &&
               f.Type >> 2 == (data[1] & 0x3F) &&
               (uint32_t(f.Parameter[0]) << 16 | uint32_t(f.Parameter[1]) << 8 | f.Parameter[2]) == (v[2] & 0xFFFFFF));
  }
  m.OperationLog.clear();
  standin::ClearBoxes();
  return 0;
}
