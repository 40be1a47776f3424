// The device object's life, its debug messages, its lock and the
// module-wide values of the device unit.
#include "device/scsi_device.h"

#include <exception>

#include "device/transport.h"

std::atomic<bool> TraceAllCommands{false};
std::atomic<uint16_t> CurrentDiscType{0};
std::atomic<bool> SlowReadyFamily{false};
std::atomic<bool> ImmediateSessionClose{true};

const std::string& DiscTypeName(uint16_t index) {
  // A text's position is its TDiscTypeIndex value, so the order must follow that enum. Indexes 7,
  // 8 and 9 share one text, so a name does not lead back to a single index.
  static const std::string names[kDiscTypeCount] = {
      "UNKNOWN", "CD-ROM", "CD-R",   "CD-RW",  "DVD-ROM",  "DVD-R",  "DVD-RAM", "DVD-RW",
      "DVD-RW",  "DVD-RW", "DVD+RW", "DVD+R", "DDCD-ROM", "DDCD-R", "DDCD-RW", "DVD+R DL",
      "DVD-R DL", "BD-R", "BD-RE"};
  return index < kDiscTypeCount ? names[index] : names[0];
}

TSCSIDevice::TSCSIDevice(void* owner) : owner_(owner), dataArea_(kDataAreaSize, 0) {
  Deselect();
  DoDebug = false;
  Erasing = false;
  // Another device object may have loaded the transport already.
  if (ASPIInitialized()) {
    HostAdapterInquiry(0);
    ScanDevices();
  }
}

TSCSIDevice::~TSCSIDevice() = default;

void TSCSIDevice::DebugMsg(const std::string& msg, uint8_t type) {
  // The handler runs in the calling thread, and the caller waits until it returns.
  if (OnDebugMessage) OnDebugMessage(this, msg, type);
}

void TSCSIDevice::Lock() { lock_.Enter(); }
void TSCSIDevice::Unlock() { lock_.Leave(); }

bool TSCSIDevice::ASPIInitialized() const { return aspi::Loaded(); }

bool TSCSIDevice::InitASPI(bool useSPTI, const std::string& dllPath) {
  bool loaded = false;
  try {
    // An exception from the loader becomes false here, and the inquiry and scan below are then
    // skipped.
    loaded = aspi::LoadASPI(useSPTI, dllPath);
  } catch (const std::exception&) {
    loaded = false;
  } catch (...) {
    loaded = false;
  }
  if (loaded) {
    HostAdapterInquiry(0);
    ScanDevices();
  }
  return loaded;
}

bool TSCSIDevice::DoneASPI() { return aspi::UnloadASPI(); }

uint32_t TSCSIDevice::MSFToBlocks(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames) {
  // 75 frames make a second, so 4500 a minute and 270000 an hour: 0:02:00 gives 150. No lead-in
  // offset is subtracted.
  return hours * 270000u + minutes * 4500u + seconds * 75u + frames;
}
