// What the selected drive can do: the capabilities mode page (2Ah), two
// GET CONFIGURATION features, the speeds and the buffer fill level.
#include <algorithm>
#include <cstring>

#include "device/mmc_replies.h"
#include "device/scsi_device.h"

namespace {

constexpr uint8_t kCapabilitiesPage = 0x2A;
constexpr uint8_t kVendorPage30 = 0x30;
// Each code here is below 100h, because GetConfiguration sends just the low byte of the feature
// number.
constexpr uint16_t kFeatureDvdPlusRw = 0x002A;
constexpr uint16_t kFeatureDvdRw = 0x002F;
constexpr uint16_t kFeatureDvdPlusRDoubleLayer = 0x003B;
constexpr uint16_t kFeatureBdRead = 0x0040;
constexpr uint16_t kFeatureBdWrite = 0x0041;
// Feature 002Fh byte 4: the drive writes DVD-R dual layer.
constexpr uint8_t kDvdRDualLayerBit = 0x08;

// Whether any of the four class bitmaps (16 bits each) that start at
// feature byte `from` names a version: the BD read and write features give
// BD-RE from byte 8 and BD-R from byte 16. The reply holds the feature
// header (8 bytes) before the descriptor.
bool AnyClassBitmap(const uint8_t* reply, size_t from) {
  for (size_t i = 8 + from; i < 8 + from + 8; ++i)
    if (reply[i] != 0) return true;
  return false;
}
// In kilobytes per second, the unit of the page's speed fields. It replaces a write speed the
// drive reports as zero.
constexpr uint16_t kDvdSingleSpeed = 1385;
constexpr size_t kPageBuffer = 256;  // 255 asked, ClearLen + 1 cleared
// Has to stay at or below 255, since GetConfiguration passes the length to the drive in one byte.
constexpr uint32_t kConfigurationLen = 114;

// Page offsets in the mode sense reply: after the 8-byte header, with or
// without an 8-byte block descriptor; a few drives answer one byte short.
int FindPage(const uint8_t* reply, uint8_t page, int fallback) {
  // The longest layout is tried first. A caller cannot tell a match from the fallback, so
  // HasVendorPage30 tests the three bytes itself.
  if (reply[16] == page) return 16;
  if (reply[8] == page) return 8;
  if (reply[7] == page) return 7;
  return fallback;
}

// Converts the field in place, so it must run once per field and page load: on a little-endian
// host a second pass would swap the bytes back.
void PageBe16ToHost(uint8_t* page, int offset) {
  uint16_t v = mmc::Be16(page + offset);
  std::memcpy(page + offset, &v, 2);
}

// Valid just for fields that PageBe16ToHost has already converted; others are still big-endian and
// need mmc::Be16.
uint16_t HostWord(const uint8_t* page, int offset) {
  uint16_t v;
  std::memcpy(&v, page + offset, 2);
  return v;
}

}  // namespace

bool TSCSIDevice::HasVendorPage30() {
  alignas(8) uint8_t reply[kPageBuffer];
  if (!ModeSense10(kVendorPage30, reply, 255, 128, false)) return false;
  return reply[16] == kVendorPage30 || reply[8] == kVendorPage30 || reply[7] == kVendorPage30;
}

// Asks for the page twice. The default values give the capability mask and a first pair of maximum
// speeds; the current values then replace capsPage_ and can raise those speeds. The result
// reflects the second query alone.
bool TSCSIDevice::ReadCapabilities() {
  capabilityMask_ = 0;
  DeviceMaxWriteSpeed = 0;
  DeviceMaxReadSpeed = 0;
  capsPage_.fill(0);
  alignas(8) uint8_t buf[kPageBuffer] = {};
  int offset = 15;

  if (!ModeSense10(kCapabilitiesPage, buf, 255, 255, true)) {
    DeviceMaxWriteSpeed = 0;
    DeviceMaxReadSpeed = 0;
  } else {
    offset = FindPage(buf, kCapabilitiesPage, 8);
    // Copies everything after the header, 240 bytes at offset 16 and 249 at offset 7, so capsPage_
    // needs room for the larger amount.
    std::memcpy(capsPage_.data(), buf + offset, sizeof buf - offset);
    const uint8_t* p = capsPage_.data();
    uint32_t mask = 0;
    if (p[2] & 0x01) mask |= cap::ReadCDR;
    if (p[2] & 0x02) mask |= cap::ReadCDRW;
    if (p[2] & 0x04) mask |= cap::ReadMethod2;
    if (p[2] & 0x08) mask |= cap::ReadDVDROM;
    if (p[2] & 0x10) mask |= cap::ReadDVDR;
    if (p[2] & 0x20) mask |= cap::ReadDVDRAM;
    if (p[3] & 0x01) mask |= cap::WriteCDR;
    if (p[3] & 0x02) mask |= cap::WriteCDRW;
    if (p[3] & 0x04) mask |= cap::TestWrite;
    if (p[3] & 0x10) mask |= cap::WriteDVDR;
    if (p[3] & 0x20) mask |= cap::WriteDVDRAM;
    if (p[4] & 0x80) mask |= cap::UnderrunProtection;
    capabilityMask_ = mask;
    // HasVendorPage30 sends its own MODE SENSE and overwrites the shared data area. That does no
    // harm here, because the page was already copied to capsPage_.
    if (HasVendorPage30() || UnderrunQuirk) capabilityMask_ |= cap::UnderrunProtection;

    // A drive that writes DVD-RAM but reports no speed gets 1 instead of 0, so its speed still
    // reads as nonzero.
    const uint16_t ramFallback = (capsPage_[3] & 0x20) ? 1 : 0;
    uint16_t maxWrite = mmc::Be16(&capsPage_[18]);
    uint16_t maxRead = mmc::Be16(&capsPage_[8]);
    DeviceMaxWriteSpeed = maxWrite ? maxWrite : ramFallback;
    DeviceMaxReadSpeed = maxRead ? maxRead : ramFallback;

    alignas(8) uint8_t config[kConfigurationLen] = {};
    // Request type 2 asks for the one named feature. A drive without it can answer with the header
    // alone, which leaves zeros at byte 8, so the feature code is compared before any descriptor
    // byte is believed.
    if (GetConfiguration(2, kFeatureDvdPlusRw, config, sizeof config) &&
        mmc::Be16(&config[8]) == kFeatureDvdPlusRw) {
      capabilityMask_ |= cap::ReadDVDPlusRW;
      if (config[12] == 1) capabilityMask_ |= cap::WriteDVDPlusRW;
    }
    // Cleared before each query so that a short reply cannot be read together with bytes of the
    // previous feature.
    std::memset(config, 0, sizeof config);
    if (GetConfiguration(2, kFeatureDvdRw, config, sizeof config) && mmc::Be16(&config[8]) == kFeatureDvdRw) {
      capabilityMask_ |= cap::ReadDVDR;
      if (config[12] == 1) capabilityMask_ |= cap::WriteDVDR;
      if (config[12] & kDvdRDualLayerBit) capabilityMask_ |= cap::WriteDVDRDL;
    }
    std::memset(config, 0, sizeof config);
    if (GetConfiguration(2, kFeatureDvdPlusRDoubleLayer, config, sizeof config) &&
        mmc::Be16(&config[8]) == kFeatureDvdPlusRDoubleLayer) {
      capabilityMask_ |= cap::ReadDVDPlusRDL;
      if (config[12] & 0x01) capabilityMask_ |= cap::WriteDVDPlusRDL;
    }
    std::memset(config, 0, sizeof config);
    if (GetConfiguration(2, kFeatureBdRead, config, sizeof config) && mmc::Be16(&config[8]) == kFeatureBdRead) {
      // With the 8-byte feature header, offset 8 covers reply bytes 16 to 23 and offset 16 covers
      // bytes 24 to 31.
      if (AnyClassBitmap(config, 8)) capabilityMask_ |= cap::ReadBDRE;
      if (AnyClassBitmap(config, 16)) capabilityMask_ |= cap::ReadBDR;
    }
    std::memset(config, 0, sizeof config);
    if (GetConfiguration(2, kFeatureBdWrite, config, sizeof config) && mmc::Be16(&config[8]) == kFeatureBdWrite) {
      if (AnyClassBitmap(config, 8)) capabilityMask_ |= cap::WriteBDRE;
      if (AnyClassBitmap(config, 16)) capabilityMask_ |= cap::WriteBDR;
    }
  }

  std::memset(buf, 0, sizeof buf);
  if (!ModeSense10(kCapabilitiesPage, buf, 255, 128, false)) return false;
  // If the page code is in none of the known places, the offset left by the first query is used
  // again.
  offset = FindPage(buf, kCapabilitiesPage, offset);
  capsPage_.fill(0);
  std::memcpy(capsPage_.data(), buf + offset, sizeof buf - offset);
  uint8_t* p = capsPage_.data();
  // The substitute is stored big-endian because the loop below converts the field: 1385 is written
  // as 05 69 and reads back as 1385 through HostWord.
  if (mmc::Be16(p + 20) == 0) mmc::PutBe16(p + 20, kDvdSingleSpeed);
  if (mmc::Be16(p + 18) == 0) mmc::PutBe16(p + 18, kDvdSingleSpeed);
  for (int field : {20, 18, 14, 8, 12}) PageBe16ToHost(p, field);
  // Takes the larger of the default and current values, so a drive that currently reports a lower
  // maximum does not reduce the figure.
  DeviceMaxWriteSpeed = std::max(DeviceMaxWriteSpeed, HostWord(p, 18));
  DeviceMaxReadSpeed = std::max(DeviceMaxReadSpeed, HostWord(p, 8));
  return true;
}

// Sends the whole series of queries on each call. Since a zero field was replaced by 1385, a
// result of 0 means that the current page could not be read.
uint16_t TSCSIDevice::GetMaxWriteSpeed() { return ReadCapabilities() ? HostWord(capsPage_.data(), 18) : 0; }
// Unlike the write speeds, this field has no substitute, so 0 can also be what the drive reported.
uint16_t TSCSIDevice::GetMaxReadSpeed() { return ReadCapabilities() ? HostWord(capsPage_.data(), 8) : 0; }
uint16_t TSCSIDevice::GetCurrentWriteSpeed() { return ReadCapabilities() ? HostWord(capsPage_.data(), 20) : 0; }

// The command sets both speeds at once, so the read speed is passed along unchanged. A value of 0
// goes out as FFFFh, while writeSpeed_ keeps the 0.
void TSCSIDevice::SetWriteSpeed(uint16_t value) {
  SetCDSpeed(ReadSpeed, value);
  writeSpeed_ = value;
}
