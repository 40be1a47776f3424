#pragma once
// Driver records (ASPI SRBs, the pass-through block) carry addresses and
// handles in 32-bit fields. On 32-bit Windows the field is the address
// itself. A 64-bit native build keeps the records byte for byte and puts a
// slot number of a process-wide table there instead; the low four bits of
// the address are kept, so alignment checks still see the real alignment.
#include <cstdint>

namespace platform {

#if UINTPTR_MAX == 0xFFFFFFFFu
inline uint32_t PackPointer(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
inline void* UnpackPointer(uint32_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }
#else
uint32_t PackPointer(const void* p);  // 0 for nullptr
void* UnpackPointer(uint32_t v);      // nullptr for 0 or an unknown value
#endif

}  // namespace platform
