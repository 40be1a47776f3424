#include "platform/ptr32.h"

#if UINTPTR_MAX != 0xFFFFFFFFu
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

// Slot numbers start at 1; the field is slot << 4 | (address & 15). Slots
// are never reused, so a stale field never names a newer buffer.
struct PointerTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, uint32_t> slotOf;
  std::vector<uintptr_t> addressOf{0};
};

PointerTable& Table() {
  static PointerTable* table = new PointerTable;  // lives until exit, used by any thread
  return *table;
}

}  // namespace

uint32_t PackPointer(const void* p) {
  if (p == nullptr) return 0;
  const uintptr_t address = reinterpret_cast<uintptr_t>(p);
  PointerTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.slotOf.find(address);
  uint32_t slot;
  if (found != t.slotOf.end()) {
    slot = found->second;
  } else {
    slot = static_cast<uint32_t>(t.addressOf.size());
    t.addressOf.push_back(address);
    t.slotOf.emplace(address, slot);
  }
  return (slot << 4) | static_cast<uint32_t>(address & 15u);
}

void* UnpackPointer(uint32_t v) {
  if (v == 0) return nullptr;
  PointerTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  const uint32_t slot = v >> 4;
  if (slot == 0 || slot >= t.addressOf.size()) return nullptr;
  return reinterpret_cast<void*>(t.addressOf[slot]);
}

}  // namespace platform
#endif
