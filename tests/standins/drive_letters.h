#pragma once
// Drive letters of the native tree: the pass-through device calls of
// platform/passthrough.h are answered by one provider of fake letters.
// One lock guards the provider pointer and the handle table; the provider
// itself is called outside it.
#include <cstdint>

#include "platform/passthrough.h"

namespace standin {

// Kind answers GetDriveKind for a letter ('C'..'Z'); Open says whether the
// letter opens in that mode; Control answers DeviceControl for it.
class FakeDriveProvider {
 public:
  virtual ~FakeDriveProvider() = default;
  virtual platform::DriveKind Kind(char letter) = 0;
  virtual bool Open(char letter, platform::DeviceOpen mode) = 0;
  virtual bool Control(char letter, uint32_t controlCode, void* in, uint32_t inLen,
                       void* out, uint32_t outLen, uint32_t* returned) = 0;
};
void SetFakeDriveProvider(FakeDriveProvider* provider);  // nullptr: no drives
// How many device handles are open now.
int OpenDeviceCount();

}  // namespace standin
